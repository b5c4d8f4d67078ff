// The client settings file: number conversion and text forms, reading with
// its echo and early end, writing back (with what could not be read), and
// Get/Set against the file on disk.
#include "engine/base/failure.h"
#include "fileHold.h"
#include "scratch.h"
#include "settings/configManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextCodec>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#elif defined(Q_OS_WIN)
#include <io.h> // the C runtime's dup, dup2 and close
#ifndef STDOUT_FILENO
#define STDOUT_FILENO 1
#endif
#endif

// QTest keeps the cells of a data table as meta-type values, so ConfigValue has to be declared
// here before numberForms_data can use it as a column.
Q_DECLARE_METATYPE(ConfigValue)

namespace {

// Encodes at run time with the locale's codec, so the expected bytes follow the machine's code
// page and not the encoding of this source file.
QByteArray ansi(const QString &text)
{
    return QTextCodec::codecForLocale()->fromUnicode(text);
}

// Turns a value into text that names its kind as well, so that whole 1 and floating 1.0 compare as
// different and a failed comparison prints something readable.
QString describe(const ConfigValue &value)
{
    if (const long long *whole = std::get_if<long long>(&value))
        return QStringLiteral("whole %1").arg(*whole);
    const double floating = std::get<double>(value);
    // NaN is not equal to itself; one fixed text lets two of them compare as the same.
    if (std::isnan(floating))
        return QStringLiteral("floating nan");
    // 17 significant digits tell any two different doubles apart. The literal expectations below
    // therefore use values that are exact in binary, such as 1.5 or 1.25; 0.1 would show its
    // rounding error.
    return QStringLiteral("floating %1").arg(floating, 0, 'g', 17);
}

// Joins the entries in table order, so a wrong order or a key held twice shows up as well as a
// wrong value. An empty table gives an empty text.
QString describeTable()
{
    QStringList entries;
    for (const ConfigEntry &entry : configData)
        entries << entry.key + QLatin1Char('=') + describe(entry.value);
    return entries.join(QLatin1String(", "));
}

// A chattr that is not installed also gives false: execute then returns a negative code, not 0.
bool setImmutable(const QString &path, bool on)
{
    return QProcess::execute(
               QStringLiteral("chattr"), { on ? QStringLiteral("+i") : QStringLiteral("-i"), path })
        == 0;
}

// Takes away the right to write a file, or to create and rename files in a
// folder, while it lives: the path is made immutable where the file system
// allows it (root passes over plain permissions), else read-only. On Windows
// another program holds the file open for reading, as a running game client
// holds its settings; a folder cannot be closed to new files there.
class WriteBlocker {
public:
    // The path must exist already, since whether it is a folder is decided here, once. Blocking
    // may not succeed, so callers ask active() and skip the test if it is false.
    explicit WriteBlocker(const QString &path)
        : path_(path)
        , folder_(QFileInfo(path).isDir())
    {
#ifdef Q_OS_WIN
        active_ = !folder_ && hold_.hold(path_, FileHold::Sharing::ReadOnly);
        return;
#endif
        if (setImmutable(path_, true)) {
            immutable_ = true;
            active_ = true;
            return;
        }
        // A folder keeps its execute right, without which the files in it could not be reached at
        // all, not even for reading.
        QFile(path_).setPermissions(
            folder_ ? QFileDevice::ReadOwner | QFileDevice::ExeOwner : QFileDevice::ReadOwner);
        // Permission bits do not bind root, so the effect is tried out instead of assumed: if a
        // write still works, the blocker reports itself inactive.
        active_ = !canWrite();
    }
    // Gives the rights back also when a failed check leaves the test early. Tests declare the
    // blocker after the scratch folder, so it is destroyed first and the folder can be cleaned up.
    ~WriteBlocker()
    {
        release();
    }
    bool active() const
    {
        return active_;
    }
    // Runs a second time from the destructor when a test has called it already. After an immutable
    // path was freed, that second run takes the permission branch and merely sets the owner's
    // rights.
    void release()
    {
#ifdef Q_OS_WIN
        hold_.release();
        active_ = false;
        return;
#endif
        if (immutable_)
            setImmutable(path_, false);
        else
            QFile(path_).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                | (folder_ ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
        immutable_ = false;
        active_ = false;
    }

private:
    bool canWrite() const
    {
        if (!folder_)
            return QFile(path_).open(QIODevice::Append); // Append: nothing is truncated
        // Creating a file is the very right a locked folder should refuse, so that is what is
        // tried. A probe that does get created is removed at once.
        QFile probe(path_ + QStringLiteral("/probe"));
        const bool created = probe.open(QIODevice::WriteOnly);
        if (created)
            probe.remove();
        return created;
    }

    QString path_;
    bool folder_;
    // Remembers which of the two ways took effect, so that release() undoes that one.
    bool immutable_ = false;
    bool active_ = false;
#ifdef Q_OS_WIN
    FileHold hold_;
#endif
};

#ifdef Q_OS_UNIX
// Makes every write that would take a file of this process beyond the given
// size fail (EFBIG, root included), as a full disk does, while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        // Only the soft limit is lowered. The hard limit stays as it was, because a process
        // without privileges may raise its soft limit again only up to the hard one.
        const rlimit limit { bytes, saved_.rlim_max };
        active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Restores the limit before the signal handler. The other way round there would be a moment in
    // which a write that is too long could kill the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }
    bool active() const { return active_; }

private:
    rlimit saved_ {};
    void (*savedHandler_)(int) = nullptr;
    bool active_ = false;
};
#endif

#if defined(Q_OS_UNIX) || defined(Q_OS_WIN)
// What the reading writes to standard output, caught through a scratch file.
class StdoutCapture {
public:
    // Redirects the descriptor itself, not a stream object, so whatever reaches descriptor 1 is
    // caught. Only finish() puts standard output back, so it has to be called once for each
    // capture.
    explicit StdoutCapture(const QString &path)
        : path_(path)
    {
        // Text still buffered from before, such as the test log, would otherwise end up in the
        // scratch file.
        std::fflush(stdout);
        // A second descriptor for the real standard output; without it there would be no way back
        // after dup2.
        saved_ = ::dup(STDOUT_FILENO);
        FILE *target = std::fopen(QFile::encodeName(path).constData(), "w");
        ::dup2(::fileno(target), STDOUT_FILENO);
        // Descriptor 1 now refers to the same open file by itself, so closing the stream does not
        // end the capture.
        std::fclose(target);
    }
    QByteArray finish()
    {
        // Must come before the descriptor is switched back, or the last captured text would go to
        // the real standard output and be absent from the result.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        QFile in(path_);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

private:
    QString path_;
    int saved_ = -1;
};
#endif

} // namespace

// ReadConfig, SaveConfig, Get and Set take neither a table nor a path: they share the global
// configData and the file at CONFIG_PATH. Each test that touches the file therefore makes its own
// ScratchFolder first.
class ConfigManagerTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before each test function and each data row; entries left in the global
    // table by one row would otherwise show up in the next.
    void init() { configData.clear(); }

    void num_data();
    void num();
    void numberForms_data();
    void numberForms();

    void readAndWriteBack_data();
    void readAndWriteBack();
    void echo_data();
    void echo();

    void noFileGivesEmptyTableAndFirstSetCreatesIt();
    void getAndSetKeepTheOrder();
    void setReplacesAStaleLineOfTheUnreadTail();
    void failedSaveReachesTheCallerAndKeepsTheOldFile();
    void saveWritesInPlaceWhereItCannotReplace_data();
    void saveWritesInPlaceWhereItCannotReplace();
    void unreadableFileIsNotOverwritten();

    void languageTable();
};

void ConfigManagerTest::num_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: num fails

    const double inf = std::numeric_limits<double>::infinity();
    // The parameter types of these two helpers choose the kind: floating(1000.0) expects a double
    // even though the number is whole.
    auto floating = [](double v) { return describe(ConfigValue(v)); };
    auto whole = [](long long v) { return describe(ConfigValue(v)); };

    QTest::newRow("leading zeros") << "007" << whole(7);
    QTest::newRow("plus sign") << "+5" << whole(5);
    // Without a point or an exponent the text is a whole number, which has no negative zero, so
    // the sign is lost. The floating -0.0 in numberForms_data keeps its sign.
    QTest::newRow("minus zero is whole") << "-0" << whole(0);
    QTest::newRow("largest whole") << "9223372036854775807" << whole(9223372036854775807LL);
    // Taken from numeric_limits because C++ has no negative literals: 9223372036854775808 would
    // have to fit before the minus is applied, and it is one too large for long long.
    QTest::newRow("smallest whole")
        << "-9223372036854775808" << whole(std::numeric_limits<long long>::min());
    QTest::newRow("point") << "1.50" << floating(1.5);
    QTest::newRow("leading point") << ".5" << floating(0.5);
    QTest::newRow("trailing point") << "-1." << floating(-1.0);
    // The exponent alone makes the value floating, although 1000 has no fraction.
    QTest::newRow("exponent only") << "1e3" << floating(1000.0);
    QTest::newRow("exponent capital, signed") << "+2.5E-3" << floating(0.0025);
    QTest::newRow("inf") << "inf" << floating(inf);
    QTest::newRow("-Infinity") << "-Infinity" << floating(-inf);
    QTest::newRow("NaN") << "NaN" << QStringLiteral("floating nan");
    // Floating text out of range is accepted and becomes infinity or zero, whereas a whole number
    // out of range fails, as the last row shows.
    QTest::newRow("overflow to infinity") << "-1e999" << floating(-inf);
    QTest::newRow("underflow to zero") << "1e-999" << floating(0.0);

    QTest::newRow("word") << "word" << QString();
    // The comma is refused whatever the locale, so a file reads the same on each machine.
    QTest::newRow("comma as separator") << "1,5" << QString();
    QTest::newRow("hexadecimal") << "0x1F" << QString();
    QTest::newRow("exponent without digits") << "1e" << QString();
    QTest::newRow("exponent without mantissa") << "e5" << QString();
    QTest::newRow("point alone") << "." << QString();
    QTest::newRow("sign alone") << "-" << QString();
    QTest::newRow("two signs") << "+-1" << QString();
    QTest::newRow("digit separators") << "1_000" << QString();
    // The whole text has to be a number; a valid start such as 12 is not enough.
    QTest::newRow("word after a number") << "12abc" << QString();
    QTest::newRow("infinity misspelt") << "infinit" << QString();
    // U+0661 is the Arabic-Indic digit one. Unicode counts it as a decimal digit, so a check built
    // on QChar::isDigit would let it pass.
    QTest::newRow("non-ASCII digit") << QStringLiteral("\u0661") << QString();
    // It must not fall back to a floating value, which would silently lose digits.
    QTest::newRow("whole beyond 64 bits") << "99999999999999999999" << QString();
}

void ConfigManagerTest::num()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    if (expected.isEmpty()) {
        // The leading :: is needed: inside this class, num alone means the test slot.
        QVERIFY_EXCEPTION_THROWN(::num(text), Failure);
        return;
    }
    QCOMPARE(describe(::num(text)), expected);
}

void ConfigManagerTest::numberForms_data()
{
    QTest::addColumn<ConfigValue>("value");
    QTest::addColumn<QString>("text");

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("whole") << ConfigValue(7LL) << "7";
    QTest::newRow("negative whole") << ConfigValue(-12LL) << "-12";
    QTest::newRow("smallest whole")
        << ConfigValue(std::numeric_limits<long long>::min()) << "-9223372036854775808";
    // The .0 keeps the kind: written as 1, the value would be read back as a whole number.
    QTest::newRow("1.0") << ConfigValue(1.0) << "1.0";
    QTest::newRow("0.5") << ConfigValue(0.5) << "0.5";
    QTest::newRow("-2.5") << ConfigValue(-2.5) << "-2.5";
    QTest::newRow("-0.0") << ConfigValue(-0.0) << "-0.0";
    // The fewest digits that still read back as the same double. The sum is not exactly 0.3, so
    // all 17 are needed here.
    QTest::newRow("shortest digits") << ConfigValue(0.1 + 0.2) << "0.30000000000000004";
    // Marks the lower edge of plain notation: 0.0001 is still written out, while 1e-05 below takes
    // an exponent of at least two digits.
    QTest::newRow("0.0001 plain") << ConfigValue(0.0001) << "0.0001";
    QTest::newRow("0.00015 plain") << ConfigValue(0.00015) << "0.00015";
    QTest::newRow("1e15 plain") << ConfigValue(1e15) << "1000000000000000.0";
    // Doubles of this size lie 0.25 apart, so .7 is stored as .75. One decimal is enough to find
    // that value again, and the text ends in .8.
    QTest::newRow("digits past the point of 1e15")
        << ConfigValue(1234567890123456.7) << "1234567890123456.8";
    // Marks the upper edge of plain notation: 1e15 is written out, 1e16 is not, and a positive
    // exponent carries its plus sign.
    QTest::newRow("1e16 exponent") << ConfigValue(1e16) << "1e+16";
    QTest::newRow("1e-05 exponent") << ConfigValue(1e-05) << "1e-05";
    QTest::newRow("1.2345e-05") << ConfigValue(1.2345e-05) << "1.2345e-05";
    QTest::newRow("1.5e+20") << ConfigValue(1.5e20) << "1.5e+20";
    QTest::newRow("three exponent digits") << ConfigValue(-1e100) << "-1e+100";
    QTest::newRow("smallest subnormal") << ConfigValue(5e-324) << "5e-324";
    QTest::newRow("inf") << ConfigValue(inf) << "inf";
    QTest::newRow("-inf") << ConfigValue(-inf) << "-inf";
    QTest::newRow("nan") << ConfigValue(std::nan("")) << "nan";
}

void ConfigManagerTest::numberForms()
{
    QFETCH(ConfigValue, value);
    QFETCH(QString, text);
    QCOMPARE(formatConfigValue(value), text);
    // What is written reads back as the same value.
    QCOMPARE(describe(::num(text)), describe(value));
}

// Each row: a file as the game client may leave it, and the file as the
// launcher writes it back after reading it.
void ConfigManagerTest::readAndWriteBack_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArray>("after");

    // Values are written from the table, not copied from the old text: 007 becomes 7 and 1e3
    // becomes 1000.0, with a tab between key and value and CR LF at the end of each line.
    QTest::newRow("numbers in their own forms")
        << QByteArray("A 007\nB +5\nC 1.50\nD 1e3\nE -0\n")
        << "A=whole 7, B=whole 5, C=floating 1.5, D=floating 1000, E=whole 0"
        << QByteArray("A\t7\r\nB\t5\r\nC\t1.5\r\nD\t1000.0\r\nE\t0\r\n");
    QTest::newRow("duplicate key: first place, last value") << QByteArray(
        "A 1\nB 2\nA 3\n") << "A=whole 3, B=whole 2" << QByteArray("A\t3\r\nB\t2\r\n");
    // Runs of blanks and tabs separate the parts, and parts after the second are ignored. Lines
    // with fewer than two parts are skipped and so are gone after the save.
    QTest::newRow("empty, blank and one-part lines, extra parts")
        << QByteArray("\n   \nKEYONLY\nA 1 more parts here\n\t B \t\t 2  \n")
        << "A=whole 1, B=whole 2" << QByteArray("A\t1\r\nB\t2\r\n");
    QTest::newRow("LF, CR LF, CR and no final line end")
        << QByteArray("A 1\r\nB 2\rC 3\nD 4") << "A=whole 1, B=whole 2, C=whole 3, D=whole 4"
        << QByteArray("A\t1\r\nB\t2\r\nC\t3\r\nD\t4\r\n");
    // The second CR closes an empty line, which is skipped like other empty lines.
    QTest::newRow("CR CR is two line ends")
        << QByteArray("A 1\r\rB 2\r") << "A=whole 1, B=whole 2" << QByteArray("A\t1\r\nB\t2\r\n");
    // The tail starts with the failing line itself and is copied byte for byte: LF ends, double
    // blanks and the absent final line end stay. Even A 5 stays, although A is in the table.
    QTest::newRow("a word ends the reading, the rest kept as it stood")
        << QByteArray("A 1\nRES 1920x1080\nLOCALE  2\n\nB 7 # x\nA 5") << "A=whole 1"
        << QByteArray("A\t1\r\nRES 1920x1080\nLOCALE  2\n\nB 7 # x\nA 5");
    QTest::newRow("comma as decimal separator ends it")
        << QByteArray("X 1,5\r\nY 2\r\n") << "" << QByteArray("X 1,5\r\nY 2\r\n");
    QTest::newRow("hexadecimal ends it") << QByteArray("A 2\nCOLOR 0xFF00FF\nB 3\n") << "A=whole 2"
                                         << QByteArray("A\t2\r\nCOLOR 0xFF00FF\nB 3\n");
    // The order matters here: the entry goes into the table first and the reading ends after it. A
    // is therefore rewritten with a tab and CR LF, while B 007 belongs to the tail and keeps its
    // zeros.
    QTest::newRow("infinity is stored, then the reading ends")
        << QByteArray("A inf\nB 007\n") << "A=floating inf" << QByteArray("A\tinf\r\nB 007\n");
    QTest::newRow("not-a-number likewise")
        << QByteArray("A 1\nN nan\nB 2\n") << "A=whole 1, N=floating nan"
        << QByteArray("A\t1\r\nN\tnan\r\nB 2\n");
    QTest::newRow("whole number beyond 64 bits ends it")
        << QByteArray("A 1\nBIG 99999999999999999999\n") << "A=whole 1"
        << QByteArray("A\t1\r\nBIG 99999999999999999999\n");
    QTest::newRow("key in the ANSI code page")
        << ansi(QStringLiteral("Türkçe 3\n")) << QStringLiteral("Türkçe=whole 3")
        << ansi(QStringLiteral("Türkçe\t3\r\n"));
    QTest::newRow("empty file") << QByteArray() << "" << QByteArray();
}

void ConfigManagerTest::readAndWriteBack()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, table);
    QFETCH(QByteArray, after);

    ScratchFolder folder;
    folder.write(CONFIG_PATH, before);
    ReadConfig();
    QCOMPARE(describeTable(), table);
    SaveConfig();
    QCOMPARE(folder.read(CONFIG_PATH), after);
    // Read again, the written file gives the same table and the same file.
    ReadConfig();
    QCOMPARE(describeTable(), table);
    SaveConfig();
    // The second round catches what a single one cannot: a table that is added to instead of
    // replaced, or a tail that is kept twice.
    QCOMPARE(folder.read(CONFIG_PATH), after);
}

void ConfigManagerTest::echo_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("output");

    // The echo prints the whole part only, cut towards zero: 2.9 gives 2, -2.9 gives -2, and -0.5
    // gives 0 without a sign. 1e20 is printed in full although it does not fit into 64 bits. The
    // empty line and the lone KEY each give one Wtf?.
    QTest::newRow("entries and skipped lines")
        << QByteArray("A 007\n\nKEY\nB 2.9\nC -2.9\nD -0.5\nBIG 1e20\n")
        << QByteArray("Read: A | 7\nWtf?\nWtf?\nRead: B | 2\nRead: C | -2\nRead: D | 0\n"
                      "Read: BIG | 100000000000000000000\n");
    // The blank line at the end would give a Wtf? if the lines after the failing one were still
    // looked at.
    QTest::newRow("a word ends the echo quietly")
        << QByteArray("A 1\nB word\nC 2\n\n") << QByteArray("Read: A | 1\n");
    // Infinity has no whole part to print. The entry is stored all the same, as readAndWriteBack
    // shows, and B is not reached.
    QTest::newRow("infinity stored without an echo") << QByteArray("A inf\nB 2\n") << QByteArray();
}

void ConfigManagerTest::echo()
{
#if defined(Q_OS_UNIX) || defined(Q_OS_WIN)
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, output);
#ifdef Q_OS_WIN
    output.replace("\n", "\r\n"); // standard output is in text mode
#endif
    ScratchFolder folder;
    folder.write(CONFIG_PATH, content);
    StdoutCapture capture(folder.file(QStringLiteral("stdout.txt")));
    ReadConfig();
    // finish() is evaluated as an argument, so standard output is back in place before QCOMPARE
    // reports a mismatch.
    QCOMPARE(capture.finish(), output);
#else
    QSKIP("standard output is caught through POSIX descriptors");
#endif
}

void ConfigManagerTest::noFileGivesEmptyTableAndFirstSetCreatesIt()
{
    ScratchFolder folder;
    // Shows that ReadConfig empties the table even when there is no file to fill it from.
    configData.push_back({ QStringLiteral("STALE"), 1LL });
    ReadConfig();
    QVERIFY(configData.empty());
    QVERIFY(!QFile::exists(folder.file(CONFIG_PATH)));
    Set(QStringLiteral("LOCALE"), 2LL);
    QCOMPARE(folder.read(CONFIG_PATH), QByteArray("LOCALE\t2\r\n"));
}

void ConfigManagerTest::getAndSetKeepTheOrder()
{
    ScratchFolder folder;
    folder.write(CONFIG_PATH, "WIDTH 800\nLOCALE 1\nGAMMA 1.25\n");
    ReadConfig();

    QCOMPARE(describe(Get(QStringLiteral("MISSING"), 5LL)), QStringLiteral("whole 5"));
    QCOMPARE(
        describe(Get(QStringLiteral("locale"), 0LL)), QStringLiteral("whole 0")); // case counts
    // Neither Get above has added its missing key or its default to the table.
    QCOMPARE(
        describeTable(), QStringLiteral("WIDTH=whole 800, LOCALE=whole 1, GAMMA=floating 1.25"));
    // The file was written with blanks, while a save separates with tabs; a tab would therefore
    // betray a save.
    QVERIFY(!folder.read(CONFIG_PATH).contains('\t')); // Get never writes

    Set(QStringLiteral("LOCALE"), 3LL);
    // A known key keeps its place and a new one, as NEW below, goes to the end. Each Set has
    // already saved by the time it returns.
    QCOMPARE(folder.read(CONFIG_PATH), QByteArray("WIDTH\t800\r\nLOCALE\t3\r\nGAMMA\t1.25\r\n"));
    Set(QStringLiteral("NEW"), 0.5);
    QCOMPARE(folder.read(CONFIG_PATH),
        QByteArray("WIDTH\t800\r\nLOCALE\t3\r\nGAMMA\t1.25\r\nNEW\t0.5\r\n"));
    // The stored value comes back with its own kind; the whole default does not turn it into a
    // whole number.
    QCOMPARE(describe(Get(QStringLiteral("NEW"), 0LL)), QStringLiteral("floating 0.5"));
}

void ConfigManagerTest::setReplacesAStaleLineOfTheUnreadTail()
{
    // LOCALE lies after the line that ended the reading: the new value must be
    // the file's only LOCALE, and the rest of the tail stays as it was.
    ScratchFolder folder;
    folder.write(CONFIG_PATH, "A 1\nRES 1920x1080\nLOCALE 2\nB x\n");
    ReadConfig();
    // An entry in the unread tail is unknown to Get, which gives the default and not the 2 in the
    // file.
    QCOMPARE(describe(Get(QStringLiteral("LOCALE"), 0LL)), QStringLiteral("whole 0"));
    Set(QStringLiteral("LOCALE"), 1LL);
    // Table entries are written before the tail, and only the tail's LOCALE line is dropped. A
    // copy left there would be a second, outdated value for the same key.
    QCOMPARE(folder.read(CONFIG_PATH), QByteArray("A\t1\r\nLOCALE\t1\r\nRES 1920x1080\nB x\n"));
    ReadConfig(); // now LOCALE stands before the failing line
    QCOMPARE(describe(Get(QStringLiteral("LOCALE"), 0LL)), QStringLiteral("whole 1"));
}

void ConfigManagerTest::failedSaveReachesTheCallerAndKeepsTheOldFile()
{
    ScratchFolder folder;
    const QByteArray old("LOCALE 1\nOTHER 5\n");
    folder.write(CONFIG_PATH, old);
    ReadConfig();
    WriteBlocker blocker(folder.file(CONFIG_PATH));
    if (!blocker.active())
        QSKIP("writes cannot be made to fail here");
    // The outcome is only noted here and is checked once the blocker has been released.
    bool failed = false;
    try {
        Set(QStringLiteral("LOCALE"), 3LL);
    } catch (const Failure &) {
        failed = true;
    }
    blocker.release();
    QVERIFY(failed);
    QCOMPARE(folder.read(CONFIG_PATH), old);
    // The table keeps the new value although the save failed: Set does not roll it back, which is
    // why the later SaveConfig can write it.
    QCOMPARE(describe(Get(QStringLiteral("LOCALE"), 0LL)), QStringLiteral("whole 3"));
    // Nothing half-written is left beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList { CONFIG_PATH });

    // Once the file can be written again, the next save carries the value.
    SaveConfig();
    QCOMPARE(folder.read(CONFIG_PATH), QByteArray("LOCALE\t3\r\nOTHER\t5\r\n"));
}

void ConfigManagerTest::saveWritesInPlaceWhereItCannotReplace_data()
{
    QTest::addColumn<bool>("folderLocked"); // no file may be created or renamed in the folder
    QTest::addColumn<bool>("writeFails"); // writes beyond a few bytes fail, as on a full disk
    QTest::newRow("replaced through a temporary file") << false << false;
    QTest::newRow("read-only folder: written in place") << true << false;
    QTest::newRow("failing write beside the file: nothing replaced") << false << true;
    QTest::newRow("failing write in place: the previous bytes put back") << true << true;
}

void ConfigManagerTest::saveWritesInPlaceWhereItCannotReplace()
{
    QFETCH(bool, folderLocked);
    QFETCH(bool, writeFails);
    ScratchFolder folder;
    const QByteArray old("LOCALE 1\nOTHER 5\n");
    folder.write(CONFIG_PATH, old);
    ReadConfig();
    std::optional<WriteBlocker> lock;
    if (folderLocked) {
        // Locked only after the file has been written and read, since nothing can be created in
        // the folder from here on.
        lock.emplace(folder.path());
        if (!lock->active())
            QSKIP("files can be created in a read-only folder here");
    }
    // Declared outside the block below, whose end lifts the size limit before the checks run. The
    // limit holds for each file this process writes, a test log included.
    bool failed = false;
    {
#ifdef Q_OS_UNIX
        // The new content is longer than the limit, the old one shorter.
        std::optional<FileSizeLimit> limit;
        if (writeFails) {
            // The old content has 17 bytes, so the limit is 21. The new content needs 57 and
            // fails, while the old bytes still fit when they have to be put back in place.
            limit.emplace(rlim_t(old.size() + 4));
            QVERIFY(limit->active());
        }
#else
        if (writeFails)
            QSKIP("writes are made to fail through a POSIX file size limit");
#endif
        try {
            Set(QStringLiteral("A_KEY_THAT_MAKES_THE_FILE_GROW"), 12345LL);
        } catch (const Failure &) {
            failed = true;
        }
    }
    if (lock)
        lock->release();
    // A locked folder alone must not make Set fail, because the file itself can still be written
    // in place.
    QCOMPARE(failed, writeFails);
    QCOMPARE(folder.read(CONFIG_PATH),
        writeFails
            ? old
            : QByteArray("LOCALE\t1\r\nOTHER\t5\r\nA_KEY_THAT_MAKES_THE_FILE_GROW\t12345\r\n"));
    // Nothing half-written is left beside it.
    QCOMPARE(
        QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList { CONFIG_PATH });
}

void ConfigManagerTest::unreadableFileIsNotOverwritten()
{
    ScratchFolder folder;
    folder.write(CONFIG_PATH, "LOCALE 1\nOTHER 5\n");
    QFile file(folder.file(CONFIG_PATH));
#ifdef Q_OS_WIN
    // No read permission to take away: another program holds it without sharing it.
    FileHold hold;
    QVERIFY(hold.hold(file.fileName(), FileHold::Sharing::Nothing));
#else
    // The file stays writable, so a plain write would succeed and destroy content that was never
    // read.
    QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
#endif
    // Root reads the file whatever its permissions say, and then the case cannot be set up.
    if (file.open(QIODevice::ReadOnly))
        QSKIP("the file stays readable for this user");
    ReadConfig();
    QVERIFY(configData.empty());
    // The empty table looks the same as with no file at all, where the first Set creates one. Here
    // the file exists but could not be read, so Set has to throw instead.
    QVERIFY_EXCEPTION_THROWN(Set(QStringLiteral("LOCALE"), 2LL), Failure);
#ifdef Q_OS_WIN
    hold.release();
#endif
    // The read right has to come back before the content can be compared.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(folder.read(CONFIG_PATH), QByteArray("LOCALE 1\nOTHER 5\n"));
}

// The two lists belong together by position, the icon at an index being that of the language at
// the same index, so a change to one needs the same change in the other.
void ConfigManagerTest::languageTable()
{
    QCOMPARE(languages,
        (QStringList { QStringLiteral("English"), QStringLiteral("Italian"),
            QStringLiteral("Limba rom\u00e2n\u0103"), QStringLiteral("T\u00fcrk\u00e7e") }));
    QCOMPARE(languageIcons,
        (QStringList { QStringLiteral("resources/lang/en.png"),
            QStringLiteral("resources/lang/it.png"), QStringLiteral("resources/lang/ro.png"),
            QStringLiteral("resources/lang/tr.png") }));
}

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ConfigManagerTest)

#include "test_configManager.moc"
