// The patch list: line rules, the ordered table, strict UTF-8, taking out control entries, and
// fetching a copy from a real loopback server.
#include "engine/base/log.h"
#include "engine/formats/patchList.h"
#include "engine/run/patcher.h"
#include "logRecords.h"
#include "patcherProbe.h"
#include "scratch.h"
#include "testServer.h"

#include <QtTest>

using Entries = QList<QPair<QString, QString>>;
// The alias keeps the comma of the pair type out of the macro's argument, where it would split it
// in two; the declaration lets addColumn and QFETCH carry the list.
Q_DECLARE_METATYPE(Entries)

namespace {

// Copies the table into a plain list that QCOMPARE can compare, so one comparison checks keys,
// values and order at once.
Entries entriesOf(const PatchList &table)
{
    Entries entries;
    for (const PatchList::Entry &entry : table.entries())
        entries << qMakePair(entry.first, entry.second);
    return entries;
}

} // namespace

class PatchListTest : public QObject {
    Q_OBJECT

private slots:
    void lineRules_data();
    void lineRules();
    void tableKeepsFirstPlaces();
    void strictUtf8_data();
    void strictUtf8();
    void getRemove_data();
    void getRemove();
    void fetchingACopy_data();
    void fetchingACopy();
};

void PatchListTest::lineRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Entries>("entries");
    const QString bom = QString(QChar(0xFEFF));
    QTest::newRow("LF lines, last without line end")
        << "Version\t8\nPatchUrl\thttp://m/\na.dll\t0000abcd"
        << Entries { { "Version", "8" }, { "PatchUrl", "http://m/" }, { "a.dll", "0000abcd" } };
    // Only LF ends a line, so "8\r\n" leaves "8\r" as the value; getRemove takes the CR off later.
    QTest::newRow("CR LF keeps the CR in the value")
        << "Version\t8\r\nreadme\t12345678\r\n"
        << Entries { { "Version", "8\r" }, { "readme", "12345678\r" } };
    // The value ends at the second tab, so whatever follows it, here "comment" and the CR, is
    // dropped.
    QTest::newRow("CR lands in an ignored third field") << "a.dll\t0000abcd\tcomment\r\n"
                                                        << Entries { { "a.dll", "0000abcd" } };
    QTest::newRow("empty value and lone CR value")
        << "NewScriptUrl\t\nNewPatchUrl\t\r\n"
        << Entries { { "NewScriptUrl", "" }, { "NewPatchUrl", "\r" } };
    QTest::newRow("two tabs give an empty field") << "k\t\tv\n" << Entries { { "k", "" } };
    // A line of white space alone is skipped even when it holds a tab, whereas the "empty key" row
    // shows that a leading tab followed by text still makes an entry.
    QTest::newRow("skipped: blank, spaces, tab only, no tab")
        << "\n   \n\t\n \t \r\nno tab here\nkey\tvalue\n"
        << Entries { { "key", "value" } };
    // The parser gives the mark no special treatment: it is one more character of the first key,
    // so a lookup of "Version" would not find that entry.
    QTest::newRow("byte-order mark joins the first key")
        << bom + "Version\t8\nx\t1" << Entries { { bom + "Version", "8" }, { "x", "1" } };
    QTest::newRow("keys are verbatim and case-sensitive")
        << " Version\t1\nversion\t2\nVersion\t 3 \n"
        << Entries { { " Version", "1" }, { "version", "2" }, { "Version", " 3 " } };
    QTest::newRow("repeated key: first place, last value")
        << "a\t1\nb\t2\na\t3\n"
        << Entries { { "a", "3" }, { "b", "2" } };
    QTest::newRow("only blank and tab-less lines") << "\n\nnothing\r\n  \n" << Entries {};
    QTest::newRow("empty key") << "\tvalue\n" << Entries { { "", "value" } };
}

void PatchListTest::lineRules()
{
    QFETCH(QString, text);
    QFETCH(Entries, entries);
    QCOMPARE(entriesOf(parsePatchList(text)), entries);
}

// Replacing an entry keeps its place, removing it gives the place up: a, b, c loses a, changes c
// where it stands, then gains a again behind it.
void PatchListTest::tableKeepsFirstPlaces()
{
    PatchList table;
    table.insertOrReplace(QStringLiteral("a"), QStringLiteral("1"));
    table.insertOrReplace(QStringLiteral("b"), QStringLiteral("2"));
    table.insertOrReplace(QStringLiteral("c"), QStringLiteral("3"));
    QVERIFY(table.remove(QStringLiteral("a")));
    QVERIFY(!table.remove(QStringLiteral("a")));
    table.insertOrReplace(QStringLiteral("c"), QStringLiteral("4"));
    table.insertOrReplace(QStringLiteral("a"), QStringLiteral("5")); // comes back at the end
    QCOMPARE(entriesOf(table), (Entries { { "b", "2" }, { "c", "4" }, { "a", "5" } }));
    QCOMPARE(table.value(QStringLiteral("c")), std::optional<QString>(QStringLiteral("4")));
    QVERIFY(!table.value(QStringLiteral("d")));
    // With b, the first of three, gone, the entries behind it move up by one; a lookup of "a" must
    // still find its value.
    QVERIFY(table.remove(QStringLiteral("b")));
    QCOMPARE(table.value(QStringLiteral("a")), std::optional<QString>(QStringLiteral("5")));
    QCOMPARE(table.size(), 2);
}

void PatchListTest::strictUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ASCII") << QByteArray("Version\t8\n") << true;
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << true;
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfx") << true;
    // 0xE9 opens a three-byte sequence in UTF-8, and nothing follows it.
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9") << false;
    QTest::newRow("truncated at the end") << QByteArray("ok\xe2\x82") << false;
    // The two bytes would give 0x2F, which fits in one byte; UTF-8 allows only the shortest form.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    // The bytes would give U+D800, half of a UTF-16 pair and no character by itself.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false;
    // The bytes would give U+110000, one past the highest code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << false;
}

void PatchListTest::strictUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    const std::optional<QString> text = decodeUtf8Strictly(bytes);
    QCOMPARE(bool(text), valid);
    // Only a present result may be dereferenced, so the round trip is checked for the valid rows
    // alone.
    if (valid)
        QCOMPARE(text->toUtf8(), bytes); // nothing dropped, the mark included
}

void PatchListTest::getRemove_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("result"); // "<absent>" for absent
    QTest::addColumn<bool>("staysInTable");
    QTest::newRow("CR LF value cleaned") << "Version\t8\r\n"
                                         << "Version"
                                         << "8" << false;
    QTest::newRow("spaces kept") << "Version\t 8 \n"
                                 << "Version"
                                 << " 8 " << false;
    // The stored value is "\r", which is not empty, so the entry counts as present and is taken
    // out; removing the CR afterwards leaves empty text.
    QTest::newRow("lone CR is empty text, not absent") << "NewPatchUrl\t\r\n"
                                                       << "NewPatchUrl"
                                                       << "" << false;
    // An entry with nothing after the tab is treated as absent but not removed, so the later file
    // check sees its key as a file name.
    QTest::newRow("empty value is absent and stays") << "NewScriptUrl\t\n"
                                                     << "NewScriptUrl"
                                                     << "<absent>" << true;
    QTest::newRow("CR inside removed too") << "PatchUrl\thttp://m\r/x\r\n"
                                           << "PatchUrl"
                                           << "http://m/x" << false;
    QTest::newRow("missing key is absent") << "Other\t1\n"
                                           << "Version"
                                           << "<absent>" << false;
}

void PatchListTest::getRemove()
{
    QFETCH(QString, list);
    QFETCH(QString, key);
    QFETCH(QString, result);
    QFETCH(bool, staysInTable);
    PatcherCommunication comm;
    Patcher patcher(&comm, RunSettings::builtIn());
    // The table is set directly and the worker is never started, so getRemove runs here on the
    // test's own thread.
    patcher.patchList() = parsePatchList(list);
    const std::optional<QString> value = patcher.getRemove(key);
    QCOMPARE(value ? *value : QStringLiteral("<absent>"), result);
    QCOMPARE(patcher.patchList()->contains(key), staysInTable);
}

void PatchListTest::fetchingACopy_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("entries"); // -1: absent
    QTest::addColumn<bool>("errorRecord");
    QTest::newRow("good list") << QByteArray("Version\t7\r\na\t1\r\n") << 200 << 2 << false;
    QTest::newRow("list with a byte-order mark")
        << QByteArray("\xef\xbb\xbfVersion\t7\n") << 200 << 1 << false;
    // No bytes at all give no table, yet no error record either; the next row has bytes but no
    // usable line and gives a table of size 0.
    QTest::newRow("empty body") << QByteArray() << 200 << -1 << false;
    QTest::newRow("blank lines only") << QByteArray("\r\n \r\nnothing\r\n") << 200 << 0 << false;
    // The body would parse as a list, so only the status can make this fetch fail.
    QTest::newRow("error status with a list-like body")
        << QByteArray("Version\t9\n") << 404 << -1 << true;
    QTest::newRow("not UTF-8") << QByteArray("Version\t7\nfile\xe9\t1\n") << 200 << -1 << true;
}

void PatchListTest::fetchingACopy()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, entries);
    QFETCH(bool, errorRecord);
    TestServer server;
    server.serve(QStringLiteral("/vantor-patch/patchlist"), body, status);
    QVERIFY(server.start());
    ScratchFolder folder;
    Logger log;
    log.open(folder.file(QStringLiteral("patch.log")));
    PatcherCommunication comm;
    EmissionRecorder recorder(&comm);
    {
        // The worker lives in an inner scope and is gone before the recorder is checked, while
        // comm and the log outlive it.
        Patcher patcher(&comm, RunSettings::builtIn());
        patcher.setLogger(log);
        const QString url = server.url(QStringLiteral("/vantor-patch/patchlist"));
        const std::optional<PatchList> table = patcher.getPatchFile(url);
        QCOMPARE(table ? table->size() : -1, entries);
        const QStringList records = summarizeLog(folder.file(QStringLiteral("patch.log")));
        // setLogger writes a record itself, so it comes first even when the fetch records nothing.
        QStringList expected { QStringLiteral("INFO setLogger Logger -> Patcher") };
        if (errorRecord)
            expected << QStringLiteral("ERROR downloadString Unable to download %1").arg(url);
        QCOMPARE(records, expected);
        if (errorRecord) // the trace tells why
            QVERIFY(
                !readLogRecords(folder.file(QStringLiteral("patch.log"))).last().trace.isEmpty());
    }
    QCOMPARE(recorder.events, QStringList()); // fetching the list reports nothing
}

// The guiless main makes a QCoreApplication, which needs no display. The moc file is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PatchListTest)
#include "test_patchList.moc"
