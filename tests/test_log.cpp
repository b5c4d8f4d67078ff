// The log file's record format and its behaviour with two writing threads.
#include "engine/base/failure.h"
#include "engine/base/log.h"
#include "logRecords.h"
#include "scratch.h"

#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <vector>

// Each case works in its own ScratchFolder and reads the file back, either as raw bytes where line
// ends matter or through readLogRecords, which gathers a record's trace lines under that record.
class LogTest : public QObject {
    Q_OBJECT

private slots:
    void recordsHaveFourTabSeparatedFieldsAndCrLf();
    void errorRecordCarriesTheTrace();
    void errorRecordFromAReasonReadsLikeARaisedOne();
    void openingEmptiesTheOldLog();
    void twoLaunchersSharingTheLogKeepWholeRecords();
    void recordsFromSeveralThreadsNeverInterleave();
    void messagesAreBounded_data();
    void messagesAreBounded();
    void aRunWritesAtMostTheBudget();
};

void LogTest::recordsHaveFourTabSeparatedFieldsAndCrLf()
{
    // The log is opened by its bare name but read back through the folder, so ScratchFolder has to
    // be the working folder while it lives. It is therefore declared before the logger.
    ScratchFolder folder;
    {
        // The inner scope destroys the logger before the file is read, so the content is final.
        Logger log;
        QVERIFY(log.open(QStringLiteral("patch.log")));
        LOG_DEBUG(log, "run", QStringLiteral("first"));
        // Percent signs in a message are plain text. If it were used as a format string, %s and %d
        // would read arguments that do not exist.
        LOG_INFO(log, "updateFiles", QStringLiteral("100% done, %s %d kept"));
        LOG_CRITICAL(log, "abort", QStringLiteral("last"));
    }
    const QByteArray content = folder.read(QStringLiteral("patch.log"));
    const QList<QByteArray> lines = content.split('\n');
    QCOMPARE(lines.size(), 4); // three records, then nothing after the last CR LF
    QVERIFY(lines.last().isEmpty());

    // The split on LF leaves the CR at the end of each line, and the pattern requires it there.
    // The milliseconds follow a comma, not a dot.
    const QRegularExpression record(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} "
                       "\\d{2}:\\d{2}:\\d{2},\\d{3}\\t(DEBUG|INFO|CRITICAL)\\t(\\w+)\\t(.*)\\r$"));
    const QStringList expected[] = {
        { QStringLiteral("DEBUG"), QStringLiteral("run"), QStringLiteral("first") },
        { QStringLiteral("INFO"), QStringLiteral("updateFiles"),
            QStringLiteral("100% done, %s %d kept") },
        { QStringLiteral("CRITICAL"), QStringLiteral("abort"), QStringLiteral("last") },
    };
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch match = record.match(QString::fromLocal8Bit(lines[i]));
        QVERIFY2(match.hasMatch(), lines[i].constData());
        QCOMPARE(
            QStringList({ match.captured(1), match.captured(2), match.captured(3) }), expected[i]);
    }
}

void LogTest::errorRecordCarriesTheTrace()
{
    ScratchFolder folder;
    Logger log;
    QVERIFY(log.open(QStringLiteral("patch.log")));
    try {
        VANTOR_FAIL(QStringLiteral("disk on fire"));
    } catch (...) {
        // The macro is given no exception, so it has to stand inside a catch block, where the
        // exception being handled can still be reached.
        LOG_ERROR_TRACE(log, "bz2Decompress", QStringLiteral("Unable to extract x.bz"));
    }
    LOG_INFO(log, "test", QStringLiteral("after"));

    const QList<LogRecord> records = readLogRecords(folder.file(QStringLiteral("patch.log")));
    // The trace lines belong to the record above them and are not counted as records of their own.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].level, QStringLiteral("ERROR"));
    QCOMPARE(records[0].message, QStringLiteral("Unable to extract x.bz"));
    const QString trace = records[0].trace.join(QLatin1Char('\n'));
    QVERIFY2(trace.contains(QStringLiteral("Failure")), qPrintable(trace));
    QVERIFY2(trace.contains(QStringLiteral("disk on fire")), qPrintable(trace));
    // The trace names the source file of the place that raised the failure, and the colon shows
    // that a line number follows.
    QVERIFY2(trace.contains(QStringLiteral("test_log.cpp:")), qPrintable(trace));
    // The trace must not stick to the logger and turn up under the next record.
    QVERIFY(records[1].trace.isEmpty());
    // Trace lines end in CR LF like records do.
    QVERIFY(!folder.read(QStringLiteral("patch.log")).replace("\r\n", "").contains('\n'));
}

// The same failure logged through a raised Failure and straight from its reason: the lines
// differ only in their time stamps and in the line number of the place named.
void LogTest::errorRecordFromAReasonReadsLikeARaisedOne()
{
    ScratchFolder folder;
    Logger log;
    QVERIFY(log.open(QStringLiteral("patch.log")));
    const QString reason = QStringLiteral("HTTP status 503");
    try {
        VANTOR_FAIL(reason);
    } catch (const Failure &) {
        LOG_ERROR_TRACE(log, "downloadFile", QStringLiteral("Unable to download: x"));
    }
    // No exception is in flight here, so the trace has to be built from the reason and the place
    // of this call alone.
    LOG_ERROR_REASON(log, "downloadFile", QStringLiteral("Unable to download: x"), reason);

    // Each record takes three lines: the record, "Traceback: ..." and "  raised in ...".
    const QList<QByteArray> lines = folder.read(QStringLiteral("patch.log")).split('\n');
    // Two records of three lines each make six pieces, and the empty one after the last line end
    // makes seven.
    QCOMPARE(lines.size(), 7);
    // A record line has tabs, so cutting at the first removes the time stamp. Trace lines have
    // none and stay whole. A place such as "test_log.cpp:12)" becomes "test_log.cpp:N)", as the
    // two calls stand on different lines.
    const auto comparable = [](QByteArray line) {
        const int tab = line.indexOf('\t');
        if (tab >= 0)
            line = line.mid(tab);
        return QString::fromLocal8Bit(line).replace(
            QRegularExpression(QStringLiteral(":\\d+\\)")), QStringLiteral(":N)"));
    };
    for (int i = 0; i < 3; ++i)
        QCOMPARE(comparable(lines[i + 3]), comparable(lines[i]));
    // The second record is also checked against fixed text, since two records that are wrong in
    // the same way would still equal each other.
    QCOMPARE(lines[4], QByteArray("Traceback: Failure: HTTP status 503\r"));
    QVERIFY2(
        lines[5].startsWith("  raised in errorRecordFromAReasonReadsLikeARaisedOne (test_log.cpp:"),
        lines[5].constData());
}

void LogTest::openingEmptiesTheOldLog()
{
    ScratchFolder folder;
    folder.write(QStringLiteral("patch.log"), "old run\r\n");
    Logger log;
    QVERIFY(log.open(QStringLiteral("patch.log")));
    // Opening writes nothing by itself, so the file stays empty until the first record.
    QCOMPARE(folder.read(QStringLiteral("patch.log")), QByteArray());
    // Records are flushed as they are written: readable while the log is open.
    LOG_INFO(log, "run", QStringLiteral("now"));
    QVERIFY(folder.read(QStringLiteral("patch.log")).endsWith("\tINFO\trun\tnow\r\n"));
}

// A second launcher started in the same folder empties the log while the first one still
// writes to it: the first one's records must land after the second one's, never over them or
// behind a run of NUL bytes.
void LogTest::twoLaunchersSharingTheLogKeepWholeRecords()
{
    ScratchFolder folder;
    Logger first;
    QVERIFY(first.open(QStringLiteral("patch.log")));
    // These records move the first logger's write position well into the file. A logger that kept
    // writing at that offset after the file was emptied would leave a gap, which reads back as NUL
    // bytes.
    for (int i = 0; i < 20; ++i)
        LOG_INFO(first, "test",
            QStringLiteral("first launcher, before the second one started: %1").arg(i));
    Logger second;
    // Opening empties the file under the first logger, so its twenty records are gone and only the
    // three below remain.
    QVERIFY(second.open(QStringLiteral("patch.log")));
    LOG_INFO(second, "test", QStringLiteral("second"));
    LOG_INFO(first, "test", QStringLiteral("first"));
    LOG_INFO(second, "test", QStringLiteral("second again"));

    const QByteArray log = folder.read(QStringLiteral("patch.log"));
    QVERIFY2(!log.contains('\0'), "the log holds NUL bytes");
    const QList<QByteArray> lines = log.split('\n');
    QCOMPARE(lines.size(), 4); // three records and what follows the last line end
    // The lines stand in the order in which they were issued, although two loggers took turns
    // writing them.
    QVERIFY(lines[0].endsWith("\tsecond\r"));
    QVERIFY(lines[1].endsWith("\tfirst\r"));
    QVERIFY(lines[2].endsWith("\tsecond again\r"));
}

void LogTest::recordsFromSeveralThreadsNeverInterleave()
{
    ScratchFolder folder;
    Logger log;
    QVERIFY(log.open(QStringLiteral("patch.log")));
    const int threads = 4;
    const int recordsPerThread = 2000;
    // The long filler makes a torn or mixed record visible, because the pattern below accepts
    // exactly 300 of these characters up to the end of the message.
    const QString filler(300, QLatin1Char('x'));
    std::vector<std::unique_ptr<QThread>> writers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is copied because the loop changes it while the threads run; the
        // logger is shared by reference, which is the point of the test. recordsPerThread needs no
        // capture, being a constant integer.
        writers.emplace_back(QThread::create([&log, t, filler] {
            for (int i = 0; i < recordsPerThread; ++i)
                LOG_INFO(log, "test", QStringLiteral("t%1 r%2 %3").arg(t).arg(i).arg(filler));
        }));
        writers.back()->start();
    }
    // The writers have to finish before the file is read, or the count would depend on timing.
    for (auto &writer : writers)
        QVERIFY(writer->wait(30000));

    const QList<LogRecord> records = readLogRecords(folder.file(QStringLiteral("patch.log")));
    // The 8000 records of roughly 350 bytes come to under 3 MB. The total has to stay within
    // Logger::kMaxLogBytes, because INFO records beyond that budget are left out and the count
    // would fall short.
    QCOMPARE(records.size(), threads * recordsPerThread);
    // For each thread, the number its next record must carry.
    std::vector<int> next(threads, 0);
    const QRegularExpression message(QStringLiteral("^t(\\d) r(\\d+) x{300}$"));
    for (const LogRecord &record : records) {
        QVERIFY(record.trace.isEmpty());
        const QRegularExpressionMatch match = message.match(record.message);
        QVERIFY2(match.hasMatch(), qPrintable(record.message));
        // Each thread's records appear whole and in the order it issued them.
        const int t = match.captured(1).toInt();
        // The numbers 0, 1, 2 and so on are expected per thread, while the threads may alternate
        // in any way between whole records.
        QCOMPARE(match.captured(2).toInt(), next[t]++);
    }
}

// The rows cover two rules: cutting what is too long, and replacing control characters by visible
// escapes. Lengths count UTF-16 units, so in the surrogate row the cut falls one unit early and
// removes three units: both halves of the emoji and the z.
void LogTest::messagesAreBounded_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("written"); // the message field as read back
    const QString longest(Logger::kMaxMessageLength, QLatin1Char('m'));
    QTest::newRow("longest kept whole") << longest << longest;
    // The note about the cut comes on top of the permitted length, so a shortened message is
    // longer in the file than the longest one kept whole.
    QTest::newRow("one more is cut")
        << longest + QLatin1Char('!') << longest + QStringLiteral(" [... 1 more characters cut]");
    // 60 << 20 is 62914560 characters; the note has to give that number less the length kept.
    QTest::newRow("60 MiB line") << QString(60 << 20, QLatin1Char('a'))
                                 << QString(Logger::kMaxMessageLength, QLatin1Char('a'))
            + QStringLiteral(" [... %1 more characters cut]")
                  .arg((60 << 20) - Logger::kMaxMessageLength);
    // A pair of UTF-16 units is never split by the cut.
    QTest::newRow("cut before a surrogate pair")
        << QString(Logger::kMaxMessageLength - 1, QLatin1Char('m')) + QStringLiteral("\U0001F600z")
        << QString(Logger::kMaxMessageLength - 1, QLatin1Char('m'))
            + QStringLiteral(" [... 3 more characters cut]");
    // Line ends and tabs are all escaped. A raw CR LF would end the record early, and a raw tab
    // would add a field, so the text after it could pass for a genuine CRITICAL record.
    QTest::newRow("CR LF cannot start a forged record")
        << QStringLiteral("x.txt\r\n2026-01-01 00:00:00,000\tCRITICAL\tabort\tforged")
        << QStringLiteral(
               "x.txt\\x0d\\x0a2026-01-01 00:00:00,000\\x09CRITICAL\\x09abort\\x09forged");
    // Only the control characters themselves are replaced. The rest of a terminal sequence, such
    // as "[2J", stays as plain text that no longer does anything in a terminal.
    QTest::newRow("terminal escapes, NUL and DEL")
        << QStringLiteral("\x1b]0;owned\x07\x1b[2J") + QChar(0) + QStringLiteral("\x7f")
        << QStringLiteral("\\x1b]0;owned\\x07\\x1b[2J\\x00\\x7f");
    QTest::newRow("C1 controls: NEL and CSI")
        << QStringLiteral("a\u0085b\u009b2Jc") << QStringLiteral("a\\x85b\\x9b2Jc");
    // Unescaped, this character makes a viewer show what follows in reverse order, so the name
    // would appear to end differently from how it really does.
    QTest::newRow("right-to-left override")
        << QStringLiteral("doc\u202etxt.exe") << QStringLiteral("doc\\u202etxt.exe");
    QTest::newRow("isolates, embeddings and marks")
        << QStringLiteral("\u2066a\u2069\u202ab\u202c\u200ec\u200f")
        << QStringLiteral("\\u2066a\\u2069\\u202ab\\u202c\\u200ec\\u200f");
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("one\u2028two\u2029three") << QStringLiteral("one\\u2028two\\u2029three");
    // U+00A0 comes directly after the last C1 control, U+009F, so this row fails if the range
    // reaches one too far.
    QTest::newRow("letters beside the ranges kept")
        << QStringLiteral("caf\u00e9 \u00a0\u00ff") << QStringLiteral("caf\u00e9 \u00a0\u00ff");
    // A backslash already in the message is not doubled, which keeps Windows paths readable. The
    // escaping is therefore not meant to be reversed.
    QTest::newRow("percent and backslash kept") << "100% C:\\x"
                                                << "100% C:\\x";
}

void LogTest::messagesAreBounded()
{
    QFETCH(QString, message);
    QFETCH(QString, written);
    ScratchFolder folder;
    {
        Logger log;
        QVERIFY(log.open(QStringLiteral("patch.log")));
        // The same text goes through the plain record, the traced record and the failure itself,
        // since a limit or an escape missing from one of them would not show in the others.
        LOG_WARNING(log, "test", message);
        try {
            VANTOR_FAIL(message);
        } catch (...) {
            LOG_ERROR_TRACE(log, "test", message);
        }
    }
    const QList<LogRecord> records = readLogRecords(folder.file(QStringLiteral("patch.log")));
    // If a line end got through, the forged text would be read as a record of its own and the
    // count would rise above two.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].level, QStringLiteral("WARNING"));
    QCOMPARE(records[0].message, written);
    QCOMPARE(records[1].message, written);
    // The failure's own text reaches the trace through C strings, so it may end at a NUL.
    QVERIFY(records[1].trace.join(QLatin1Char('\n')).contains(written.left(20)));
    // The file holds the text up to three times: in two messages and in the trace. With 1000 bytes
    // to spare for each, the check fails for the 60 MiB row if the trace repeats the failure's
    // text uncut.
    QVERIFY(folder.read(QStringLiteral("patch.log")).size() < 3 * (written.size() + 1000));
}

// However many records a run issues, the file stays within the budget; the records that end a
// run still get in after it.
void LogTest::aRunWritesAtMostTheBudget()
{
    ScratchFolder folder;
    Logger log;
    QVERIFY(log.open(QStringLiteral("patch.log")));
    const QString line(1000, QLatin1Char('x'));
    // Each record takes more than 1000 bytes with its time stamp and fields, so this many overrun
    // the budget by a wide margin whatever its value.
    const int issued = int(Logger::kMaxLogBytes / 1000) + 1000;
    for (int i = 0; i < issued; ++i)
        LOG_INFO(log, "test", line);
    // The budget is used up by now, yet a CRITICAL record is still written, so the log tells why
    // the run ended.
    LOG_CRITICAL(log, "abort", QStringLiteral("Unable to download patchlist"));
    // Writing the CRITICAL record does not reopen the log for lesser levels.
    LOG_INFO(log, "test", QStringLiteral("left out"));

    const QList<LogRecord> records = readLogRecords(folder.file(QStringLiteral("patch.log")));
    // The size includes the notice and the CRITICAL record, so ordinary records have to stop early
    // enough to leave room for both.
    QVERIFY(QFileInfo(folder.file(QStringLiteral("patch.log"))).size() <= Logger::kMaxLogBytes);
    QVERIFY(records.size() < issued);
    // The second to last record is the notice that replaces everything left out. Having it
    // directly before the CRITICAL one shows that no ordinary record slipped in between.
    QCOMPARE(records[records.size() - 2].level, QStringLiteral("WARNING"));
    // Only the ending is compared, so the text in front of " bytes:" is not fixed by this test.
    QVERIFY2(records[records.size() - 2].message.endsWith(QLatin1String(
                 " bytes: further DEBUG, INFO and WARNING records of this run are left out")),
        qPrintable(records[records.size() - 2].message));
    QCOMPARE(records.last().level, QStringLiteral("CRITICAL"));
    QCOMPARE(records.last().message, QStringLiteral("Unable to download patchlist"));

    // The next start has the whole budget again.
    QVERIFY(log.open(QStringLiteral("patch.log")));
    LOG_INFO(log, "test", QStringLiteral("written"));
    // A single record shows both effects of opening again: the old content is gone, and an INFO
    // record is accepted once more by the same logger.
    QCOMPARE(readLogRecords(folder.file(QStringLiteral("patch.log"))).size(), 1);
}

QTEST_GUILESS_MAIN(LogTest)
#include "test_log.moc"
