// The rules for listed names that the launcher and the mirror tool share: how a name stands in
// a URL, which names are one file on Windows, and which are the launcher's and player's own.
#include "engine/formats/listedNames.h"

#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <iterator>

// Each rule has a table slot and a checking slot. Where checkName applies the rule, the checking
// slot tests both the bare predicate and checkName, so the two cannot drift apart.
class ListedNamesTest : public QObject {
    Q_OBJECT

private slots:
    void urlPath_data();
    void urlPath();
    void oneFileOnWindows_data();
    void oneFileOnWindows();
    void ownFiles_data();
    void ownFiles();
    void controlCharacters_data();
    void controlCharacters();
    void namesWindowsCannotHold_data();
    void namesWindowsCannotHold();
    void launcherProgramFiles_data();
    void launcherProgramFiles();
};

void ListedNamesTest::urlPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("plain") << "pack/ui.vnx" << QByteArray("pack/ui.vnx");
    // Letters, digits and the marks - . _ ~ mean the same encoded or not, so they stay readable;
    // the rows below show what else is escaped.
    QTest::newRow("unreserved kept") << "a-b_c.d~e" << QByteArray("a-b_c.d~e");
    QTest::newRow("space") << "Game Data/a b.txt" << QByteArray("Game%20Data/a%20b.txt");
    QTest::newRow("percent") << "100%.txt" << QByteArray("100%25.txt");
    // The percent sign is escaped even where it looks like an escape already. %2541 decodes back
    // to the listed %41, whereas an unescaped %41 would reach the server as "A".
    QTest::newRow("already encoded-looking") << "%41.txt" << QByteArray("%2541.txt");
    // Left raw, # would start a fragment and ? a query, and the server would be asked for "h"
    // alone.
    QTest::newRow("fragment and query") << "h#x?y=1" << QByteArray("h%23x%3Fy%3D1");
    // A URL path may hold these characters unescaped, but the rule escapes them all the same.
    QTest::newRow("sub-delimiters")
        << "a+b&c=d;e,f!'()*$" << QByteArray("a%2Bb%26c%3Dd%3Be%2Cf%21%27%28%29%2A%24");
    QTest::newRow("colon and at") << "x:y@z" << QByteArray("x%3Ay%40z");
    // A backslash in a listed name is a folder separator, so it turns into a slash and not into
    // %5C.
    QTest::newRow("backslash separates folders")
        << "data\\maps\\a.txt" << QByteArray("data/maps/a.txt");
    QTest::newRow("accents as UTF-8") << QStringLiteral("caf\u00e9") << QByteArray("caf%C3%A9");
    QTest::newRow("CJK as UTF-8") << QStringLiteral("\u6f22\u5b57")
                                  << QByteArray("%E6%BC%A2%E5%AD%97");
    // This character takes two UTF-16 units in a QString but is one character of four UTF-8 bytes.
    // Encoding the units one by one would not give valid UTF-8.
    QTest::newRow("beyond the BMP") << QStringLiteral("\U0001F600") << QByteArray("%F0%9F%98%80");
    QTest::newRow("controls") << QStringLiteral("a\x01\x7f") << QByteArray("a%01%7F");
}

void ListedNamesTest::urlPath()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, path);
    QCOMPARE(listedNames::urlPathOf(name), path);
    // Decoded, as a server decodes the path, it gives the name's UTF-8 with "/" separators.
    QString slashed = name;
    // The backslash is the one character that does not survive the round trip, so it is replaced
    // before the comparison.
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QCOMPARE(QByteArray::fromPercentEncoding(path), slashed.toUtf8());
    // A URL parser takes all of it as the path.
    const QUrl url(QStringLiteral("http://127.0.0.1/m/") + QString::fromLatin1(path));
    // A raw ? or # left in the path would show up here as a query or a fragment.
    QVERIFY(!url.hasQuery() && !url.hasFragment());
}

void ListedNamesTest::oneFileOnWindows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("same");
    QTest::newRow("letter case") << "Data/Map.txt"
                                 << "data/MAP.TXT" << true;
    QTest::newRow("separators") << "data\\map.txt"
                                << "data/map.txt" << true;
    // Dots and blanks at the end are dropped in any mixture, not just a run of one kind: "map.txt.
    // . " loses four characters.
    QTest::newRow("trailing dots and spaces") << "map.txt. . "
                                              << "map.txt" << true;
    // The trimming applies to each part of the path, not only to the file name at its end.
    QTest::newRow("trailing dots of a folder") << "data../map.txt"
                                               << "data/map.txt" << true;
    QTest::newRow("non-ASCII case")
        << QStringLiteral("\u00c9t\u00e9") << QStringLiteral("\u00e9T\u00c9") << true;
    // Only the end of a part is trimmed. Dropping the leading blank too would merge two files that
    // can exist side by side.
    QTest::newRow("leading space counts") << " map.txt"
                                          << "map.txt" << false;
    QTest::newRow("inner dot counts") << "map.t.xt"
                                      << "map.txt" << false;
    // Full Unicode case folding turns the sharp s into "ss" and would make these two names equal;
    // the key must keep them apart.
    QTest::newRow("sharp s is not ss") << QStringLiteral("stra\u00dfe") << "strasse" << false;
}

void ListedNamesTest::oneFileOnWindows()
{
    QFETCH(QString, name);
    QFETCH(QString, other);
    QFETCH(bool, same);
    // Only the equality of two keys is tested, not their text, so the form of the key may change
    // as long as the same names fall together.
    QCOMPARE(listedNames::windowsKey(name) == listedNames::windowsKey(other), same);
}

void ListedNamesTest::ownFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("own");
    // The names match in any letter case, with trailing dots or blanks, and with ".bz" added. The
    // screenshot folder counts itself along with everything below it.
    for (const char *name : { "patch.log", "VantorZerith.lock", "VantorZerith.run.lock",
             "zerith.cfg", "syserr.txt", "newpatch.exe", "newpatch.bat", "screenshot/a.jpg",
             "Patch.Log", "ZERITH.CFG ", "syserr.txt...", "SCREENSHOT\\x\\y.bmp", "screenshot",
             "patch.log.bz", "newpatch.exe.bz" })
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // These are near misses. A folder in front or a longer ending makes a different file, and the
    // ".bz" ending is matched in lower case only, unlike the name before it.
    for (const char *name : { "data/patch.log", "patch.log.old", "screenshots/a.jpg",
             "patch.log.BZ", "zerithclient.exe", "newpatch.exe2" })
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void ListedNamesTest::ownFiles()
{
    QFETCH(QString, name);
    QFETCH(bool, own);
    QCOMPARE(listedNames::namesOwnFile(name), own);
    // checkName must accept the rows marked false, so a name added to that list must not break any
    // of its other rules either.
    QCOMPARE(listedNames::checkName(name).ok(), !own);
}

// Each range's first and last character, and its neighbours outside.
void ListedNamesTest::controlCharacters_data()
{
    // One UTF-16 unit, kept as an int so that the neighbours below can be computed without
    // wrapping.
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("control");
    const struct {
        const char *what;
        int first;
        int last;
    } ranges[] = {
        { "C0", 0x00, 0x1F },
        { "DEL and C1", 0x7F, 0x9F },
        { "Arabic letter mark", 0x061C, 0x061C },
        { "left-to-right and right-to-left marks", 0x200E, 0x200F },
        { "line and paragraph separators", 0x2028, 0x2029 },
        { "embeddings and overrides", 0x202A, 0x202E },
        { "isolates", 0x2066, 0x2069 },
    };
    // A neighbour of one range can belong to another: 0x2029 + 1 is 0x202A, the first of the
    // embeddings. Such a value is a control character after all, so its "outside" row is left out.
    const auto inARange = [&ranges](int unit) {
        return std::any_of(std::begin(ranges), std::end(ranges),
            [unit](const auto &range) { return unit >= range.first && unit <= range.last; });
    };
    for (const auto &range : ranges) {
        QTest::addRow("%s, first", range.what) << range.first << true;
        QTest::addRow("%s, last", range.what) << range.last << true;
        // The first range starts at 0, and -1 is no character, so that range has no row before it.
        if (range.first > 0 && !inARange(range.first - 1))
            QTest::addRow("%s, before", range.what) << range.first - 1 << false;
        if (!inARange(range.last + 1))
            QTest::addRow("%s, after", range.what) << range.last + 1 << false;
    }
    QTest::newRow("no-break space") << 0xA0 << false;
    // This one sits directly before 0x200E. It binds emoji sequences together, so refusing it
    // would refuse ordinary names.
    QTest::newRow("zero-width joiner of emoji") << 0x200D << false;
    QTest::newRow("letter") << 0xE9 << false;
}

void ListedNamesTest::controlCharacters()
{
    QFETCH(int, unit);
    QFETCH(bool, control);
    // The unit goes in the middle of the name, so a search that looks only at the ends would miss
    // it. For unit 0 the QString keeps the text after the NUL, as it stores its length.
    const QString name = QStringLiteral("a") + QChar(unit) + QStringLiteral("b.txt");
    QCOMPARE(listedNames::holdsControlCharacter(name), control);
    // The exact reason is compared, because a refusal under another rule would not show that the
    // control character was found.
    QCOMPARE(listedNames::checkName(name).reason()
            == QLatin1String("the name holds a control character"),
        control);
}

void ListedNamesTest::namesWindowsCannotHold_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unholdable");
    // The characters are refused in folder parts as well as in file names, and a closing dot or
    // blank counts for each part, with either separator. In "a/b./" the last slash does not hide
    // the part "b.".
    for (const char *name : { "q<x.txt", "a>b", "ab:c.txt", "a.txt::$DATA", "a.txt:x:$DATA", "p|q",
             "say\"hi\"", "what?", "all*", "dir|x/a.txt", "dir?/a.txt", "readme.", "readme. .",
             "ends ", "dir./a.txt", "dir /a.txt", "a\\dir.\\b", "a/b./" })
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // A part that is just "." names the current folder and is not taken for a name ending in a
    // dot. Leading blanks, leading dots and a closing slash are fine too.
    for (const char *name : { "a.txt", "./a.txt", "a/./b.txt", ".hidden", "x/.hidden",
             " leading blank.txt", "inner . dot.txt", "a/b/", "Game Data/intro movie.txt",
             "100%.txt", "h#frag.txt", "a+b&c=d;e,f.txt", "[x]{y}.txt", "tilde~.txt" })
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void ListedNamesTest::namesWindowsCannotHold()
{
    QFETCH(QString, name);
    QFETCH(bool, unholdable);
    QCOMPARE(listedNames::windowsCannotHold(name), unholdable);
    // Refused where names are Windows', kept elsewhere.
    const QString windowsRefusal = QStringLiteral(
        "Windows cannot hold this name (< > : \" | ? * or a dot or blank ending a part)");
    // Both naming rules are passed explicitly, so they are tested on whatever system the tests
    // run.
    QCOMPARE(listedNames::checkName(name, listedNames::Naming::Windows).reason() == windowsRefusal,
        unholdable);
    // An empty reason means accepted. The names in both lists must therefore also stay clear of
    // the own-file, program-file and control-character rules.
    QCOMPARE(listedNames::checkName(name, listedNames::Naming::Posix).reason(), QString());
}

void ListedNamesTest::launcherProgramFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("launchers");
    // The match ignores letter case, a trailing dot and an added ".bz". In the plugin folders it
    // covers any file, as "platforms/any.txt" shows, not just libraries.
    for (const char *name : { "vantor-patcher.exe", "Vantor-Patcher.EXE", "vantor-patcher.exe.",
             "vantor-patcher.exe.bz", "Qt5Core.dll", "Qt5Gui.dll", "Qt5Widgets.dll",
             "qt5widgets.DLL", "Qt5Network.dll.bz", "libgcc_s_seh-1.dll", "libstdc++-6.dll",
             "libwinpthread-1.dll", "platforms/qwindows.dll", "PLATFORMS\\qwindows.dll",
             "platforms/any.txt", "imageformats/qico.dll", "styles/qwindowsvistastyle.dll",
             "styles./x.dll" })
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // The libraries count only at the top of the folder and only with the exact pattern, so
    // "data/Qt5Core.dll" and "Qt5Core.txt" are ordinary files. Unlike "screenshot" among the own
    // files, the bare folder name "platforms" does not match.
    for (const char *name : { "zerithclient.exe", "vantor-patcher.exe2", "data/Qt5Core.dll",
             "Qt5Core.txt", "Qt6Core.dll", "Qt5", "libstdc++-7.dll", "platforms",
             "myplatforms/a.dll", "data/platforms/a.dll", "resources/style.css", "lib/engine.dll" })
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void ListedNamesTest::launcherProgramFiles()
{
    QFETCH(QString, name);
    QFETCH(bool, launchers);
    QCOMPARE(listedNames::namesLauncherProgramFile(name), launchers);
    // Posix naming is used because "vantor-patcher.exe." and "styles./x.dll" also break the
    // Windows naming rule, and that refusal could otherwise be the one reported.
    QCOMPARE(listedNames::checkName(name, listedNames::Naming::Posix).reason()
            == QLatin1String(
                "the launcher's own program files change only through its self-update"),
        launchers);
}

QTEST_GUILESS_MAIN(ListedNamesTest)
#include "test_listedNames.moc"
