// The file-name rules of the client file check and the CRC-32 texts of files on disk.
#include "engine/files/clientFiles.h"
#include "engine/formats/listedNames.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/run/config.h"
#include "fileHold.h"
#include "scratch.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <atomic>

using clientFiles::kNotFound;

class ClientFilesTest : public QObject {
    Q_OBJECT

private slots:
    void extensionAndBaseName_data();
    void extensionAndBaseName();
    void checkPassRulesForAName_data();
    void checkPassRulesForAName();
    void checkRulesComeFromTheCaller();
    void namesLeadingOutOfTheFolder_data();
    void namesLeadingOutOfTheFolder();
    void fileVersionCleaning_data();
    void fileVersionCleaning();
    void crc32TextIsEightLowerCaseDigits();
    void fileCrc32MatchesTheStandardCrc_data();
    void fileCrc32MatchesTheStandardCrc();
    void fileCrc32OfWhatCannotBeHashed();
    void localVersionsKeepTheInputOrder();
    void localVersionsOfAnUnreadableFile();
    void localVersionsStopPromptly();
};

namespace {

// The rules as the worker hands them over with the built-in settings.
clientFiles::CheckRules builtInRules(bool repair)
{
    return { Config::ePackExtension, Config::eIndexExtension, repair };
}

// Bit by bit, straight from the definition (reflected 0xEDB88320, start and final XOR all ones),
// so the block-wise library path is checked against something independent of it.
quint32 referenceCrc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

QByteArray patterned(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = quint32(seed) * 2654435761u + 1u;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

constexpr int MiB = 1 << 20;

} // namespace

void ClientFilesTest::extensionAndBaseName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("baseName");
    QTest::newRow("index file") << "pack/ui.vnx"
                                << ".vnx"
                                << "pack/ui";
    QTest::newRow("dots in the base name") << "a/b.c.vnx"
                                           << ".vnx"
                                           << "a/b.c";
    QTest::newRow("case kept") << "Game.EXE"
                               << ".EXE"
                               << "Game";
    QTest::newRow("no dot") << "readme"
                            << ""
                            << "readme";
    QTest::newRow("only dot in a folder") << "data.old/readme"
                                          << ""
                                          << "data.old/readme";
    QTest::newRow("only dot in a folder, backslash") << "data.old\\readme"
                                                     << ""
                                                     << "data.old\\readme";
    QTest::newRow("component only an extension") << "pack/.vnx"
                                                 << ""
                                                 << "pack/.vnx";
    QTest::newRow("whole name only an extension") << ".vnx"
                                                  << ""
                                                  << ".vnx";
    QTest::newRow("only dots before the last") << "pack/..vnx"
                                               << ""
                                               << "pack/..vnx";
    QTest::newRow("a letter before the dots") << "a..vnx"
                                              << ".vnx"
                                              << "a.";
    QTest::newRow("trailing dot") << "file."
                                  << "."
                                  << "file";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void ClientFilesTest::extensionAndBaseName()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(QString, baseName);
    QCOMPARE(mirrorFormat::extensionOf(name), extension);
    QCOMPARE(mirrorFormat::baseNameOf(name), baseName);
}

// One row per listed name: is it passed over, and what does it queue when it differs.
void ClientFilesTest::checkPassRulesForAName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("repair");
    QTest::addColumn<bool>("passedOver");
    QTest::addColumn<QStringList>("queued");
    const QStringList none;
    QTest::newRow("index brings its pack first")
        << "pack/ui.vnx" << false << false << QStringList { "pack/ui.vnp.bz", "pack/ui.vnx" };
    QTest::newRow("dots in the base name")
        << "a/b.c.vnx" << false << false << QStringList { "a/b.c.vnp.bz", "a/b.c.vnx" };
    QTest::newRow("backslash folder")
        << "pack\\ui.vnx" << false << false << QStringList { "pack\\ui.vnp.bz", "pack\\ui.vnx" };
    QTest::newRow("index in repair mode comes alone")
        << "pack/ui.vnx" << true << false << QStringList { "pack/ui.vnx" };
    QTest::newRow("pack passed over outside repair") << "pack/ui.vnp" << false << true << none;
    QTest::newRow("pack compressed in repair")
        << "pack/ui.vnp" << true << false << QStringList { "pack/ui.vnp.bz" };
    QTest::newRow("name only .vnp passed over") << ".vnp" << false << true << none;
    QTest::newRow("name only .vnp in repair") << ".vnp" << true << false << QStringList { ".vnp" };
    QTest::newRow("upper-case VNP compared and uncompressed")
        << "pack/UI.VNP" << false << false << QStringList { "pack/UI.VNP" };
    QTest::newRow("upper-case VNX brings no pack")
        << "pack/ui.VNX" << false << false << QStringList { "pack/ui.VNX" };
    QTest::newRow("dll") << "bin/a.dll" << false << false << QStringList { "bin/a.dll.bz" };
    QTest::newRow("exe") << "zerithclient.exe" << false << false
                         << QStringList { "zerithclient.exe.bz" };
    QTest::newRow("bat") << "repairclient.bat" << true << false
                         << QStringList { "repairclient.bat.bz" };
    QTest::newRow("upper-case EXE uncompressed")
        << "Game.EXE" << false << false << QStringList { "Game.EXE" };
    QTest::newRow("other extension")
        << "syserr.txt" << false << false << QStringList { "syserr.txt" };
    QTest::newRow("no extension") << "readme" << false << false << QStringList { "readme" };
    QTest::newRow("last component only .vnx")
        << "pack/.vnx" << false << false << QStringList { "pack/.vnx" };
    QTest::newRow("dot only in a folder")
        << "data.old/readme" << false << false << QStringList { "data.old/readme" };
    QTest::newRow("exe folder, plain file")
        << "tools.exe/readme" << false << false << QStringList { "tools.exe/readme" };
    QTest::newRow("control entry left behind")
        << "NewScriptUrl" << false << false << QStringList { "NewScriptUrl" };
    QTest::newRow("empty name") << "" << false << false << QStringList { "" };
    QTest::newRow("leads out, never queued") << "../x.vnx" << false << true << none;
}

void ClientFilesTest::checkPassRulesForAName()
{
    QFETCH(QString, name);
    QFETCH(bool, repair);
    QFETCH(bool, passedOver);
    QFETCH(QStringList, queued);
    const clientFiles::CheckRules rules = builtInRules(repair);
    QCOMPARE(clientFiles::isPassedOver(name, rules), passedOver);
    if (!passedOver)
        QCOMPARE(clientFiles::queuedNamesFor(name, rules), queued);
}

// The extensions are the caller's: other ones give other pack files, the built-in ones nothing.
void ClientFilesTest::checkRulesComeFromTheCaller()
{
    const clientFiles::CheckRules rules { QStringLiteral(".pak"), QStringLiteral(".idx"), false };
    QVERIFY(clientFiles::isPassedOver(QStringLiteral("data/ui.pak"), rules));
    QVERIFY(!clientFiles::isPassedOver(QStringLiteral("data/ui.vnp"), rules));
    QCOMPARE(clientFiles::queuedNamesFor(QStringLiteral("data/ui.idx"), rules),
        (QStringList { QStringLiteral("data/ui.pak.bz"), QStringLiteral("data/ui.idx") }));
    QCOMPARE(clientFiles::queuedNamesFor(QStringLiteral("data/ui.vnx"), rules),
        QStringList { QStringLiteral("data/ui.vnx") });
    QCOMPARE(clientFiles::queuedNamesFor(QStringLiteral("data/ui.vnp"), rules),
        QStringList { QStringLiteral("data/ui.vnp") });
}

void ClientFilesTest::namesLeadingOutOfTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("leadsOut");
    QTest::newRow("parent") << "../x.dll" << true;
    QTest::newRow("drive") << "C:/x.exe" << true;
    QTest::newRow("drive-relative") << "c:x.exe" << true;
    QTest::newRow("backslash root") << "\\x.dll" << true;
    QTest::newRow("slash root") << "/x.dll" << true;
    QTest::newRow("parent inside") << "a/../b" << true;
    QTest::newRow("parent inside, backslashes") << "a\\..\\b" << true;
    QTest::newRow("parent at the end") << "a/.." << true;
    QTest::newRow("only a parent") << ".." << true;
    QTest::newRow("dots in names") << "a..b/..c/d.." << false;
    QTest::newRow("current folder") << "./x.dll" << false;
    QTest::newRow("colon later") << "ab:c" << false;
    QTest::newRow("plain") << "pack/ui.vnx" << false;
    QTest::newRow("empty") << "" << false;
    // Windows forms. Rooted and prefixed paths all begin with a separator.
    QTest::newRow("extended-length prefix") << "\\\\?\\C:\\x.dll" << true;
    QTest::newRow("device namespace") << "\\\\.\\C:\\x.dll" << true;
    QTest::newRow("UNC share") << "\\\\host\\share\\x.dll" << true;
    QTest::newRow("UNC with slashes") << "//host/share/x.dll" << true;
    QTest::newRow("drive with backslash") << "D:\\x.exe" << true;
    // Windows drops trailing dots and spaces of a component, and reads ':' as a stream.
    QTest::newRow("parent with a trailing space") << "a/.. /x" << true;
    QTest::newRow("parent with a trailing dot") << "a\\...\\x" << true;
    QTest::newRow("three dots first") << ".../x" << true;
    QTest::newRow("dots and spaces") << ". ./x" << true;
    QTest::newRow("parent with a stream type") << "..::$INDEX_ALLOCATION/x" << true;
    QTest::newRow("last component three dots") << "a/..." << true;
    QTest::newRow("current folder with a space") << ". /x.dll" << false;
    QTest::newRow("dots with a letter") << "a/..a/x" << false;
    QTest::newRow("stream of a client file") << "pack/ui.vnx:extra" << false;
    // Reserved device names, in any folder, any case, with or without extension.
    QTest::newRow("NUL") << "NUL" << true;
    QTest::newRow("con lower case") << "con" << true;
    QTest::newRow("AUX with extension") << "data/Aux.txt" << true;
    QTest::newRow("PRN in a folder") << "prn/readme" << true;
    QTest::newRow("COM1") << "COM1.dll" << true;
    QTest::newRow("lpt9") << "bin\\lpt9" << true;
    QTest::newRow("COM superscript one") << QStringLiteral("COM\u00B9.txt") << true;
    QTest::newRow("device before spaces") << "nul .txt" << true;
    QTest::newRow("device with a stream") << "CON:x" << true;
    QTest::newRow("console input") << "CONIN$" << true;
    QTest::newRow("device name inside a longer name") << "console.dll" << false;
    QTest::newRow("COM0 is no port") << "COM0" << false;
    QTest::newRow("COM10 is no device") << "COM10.txt" << false;
    QTest::newRow("device name as extension") << "readme.nul" << false;
}

void ClientFilesTest::namesLeadingOutOfTheFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, leadsOut);
    QCOMPARE(listedNames::leadsOutOfWorkingFolder(name), leadsOut);
    // Passed over in both modes: such a name is neither compared nor fetched.
    if (leadsOut) {
        QVERIFY(clientFiles::isPassedOver(name, builtInRules(false)));
        QVERIFY(clientFiles::isPassedOver(name, builtInRules(true)));
    }
}

void ClientFilesTest::fileVersionCleaning_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("CR LF list") << "cbf43926\r"
                                << "cbf43926";
    QTest::newRow("blanks and tabs") << " \tcbf43926 \t\r\n"
                                     << "cbf43926";
    QTest::newRow("unicode spaces") << QStringLiteral("\u00a0cbf43926\u2003") << "cbf43926";
    QTest::newRow("CR and LF inside") << "cbf4\r39\n26"
                                      << "cbf43926";
    QTest::newRow("inner blank kept") << "cbf4 3926"
                                      << "cbf4 3926";
    QTest::newRow("upper case kept") << "CBF43926"
                                     << "CBF43926";
    QTest::newRow("only white space") << " \r\n "
                                      << "";
}

void ClientFilesTest::fileVersionCleaning()
{
    QFETCH(QString, raw);
    QFETCH(QString, cleaned);
    QCOMPARE(clientFiles::cleanFileVersion(raw), cleaned);
}

void ClientFilesTest::crc32TextIsEightLowerCaseDigits()
{
    QCOMPARE(clientFiles::crc32Text(0), QStringLiteral("00000000"));
    QCOMPARE(clientFiles::crc32Text(0x1234), QStringLiteral("00001234"));
    QCOMPARE(clientFiles::crc32Text(0xABCDEF01u), QStringLiteral("abcdef01"));
}

void ClientFilesTest::fileCrc32MatchesTheStandardCrc_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected"); // empty: compare with the bitwise reference
    QTest::newRow("empty file") << QByteArray() << "00000000";
    QTest::newRow("check value") << QByteArray("123456789") << "cbf43926";
    QTest::newRow("exactly one block") << patterned(MiB, 1) << "";
    QTest::newRow("block and a bit") << patterned(MiB + 3, 2) << "";
    QTest::newRow("several blocks") << patterned(3 * MiB - 1, 3) << "";
}

void ClientFilesTest::fileCrc32MatchesTheStandardCrc()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    if (expected.isEmpty())
        expected = clientFiles::crc32Text(referenceCrc32(content));
    ScratchFolder folder;
    folder.write(QStringLiteral("f.dat"), content);
    const std::optional<quint32> crc = clientFiles::fileCrc32(QStringLiteral("f.dat"));
    QVERIFY(crc.has_value());
    QCOMPARE(clientFiles::crc32Text(*crc), expected);
    const auto local = clientFiles::localVersions({ QStringLiteral("f.dat") });
    QCOMPARE(local.size(), size_t(1));
    QCOMPARE(local[0], std::optional<QString>(expected));
}

void ClientFilesTest::fileCrc32OfWhatCannotBeHashed()
{
    ScratchFolder folder;
    QVERIFY(!clientFiles::fileCrc32(QStringLiteral("missing")).has_value());
    QVERIFY(QDir().mkdir(QStringLiteral("folder")));
    QVERIFY(!clientFiles::fileCrc32(QStringLiteral("folder")).has_value());

    // A stop request between blocks ends the hashing of a large file early.
    folder.write(QStringLiteral("big.vnp"), patterned(5 * MiB, 4));
    int asked = 0;
    const auto stopOnSecondBlock = [&asked] { return ++asked >= 2; };
    QVERIFY(!clientFiles::fileCrc32(QStringLiteral("big.vnp"), stopOnSecondBlock).has_value());
    QCOMPARE(asked, 2);
    QVERIFY(clientFiles::fileCrc32(QStringLiteral("big.vnp"), [] { return false; }).has_value());
}

void ClientFilesTest::localVersionsKeepTheInputOrder()
{
    ScratchFolder folder;
    QStringList names;
    QList<std::optional<QString>> expected;
    // Sizes vary so that threads finish out of order; missing names, folders under a name, a
    // broken link, duplicates and the empty name are mixed in.
    for (int i = 0; i < 240; ++i) {
        const QString name = QStringLiteral("d%1/f%2.vnx").arg(i % 7).arg(i);
        switch (i % 6) {
        case 0:
            expected << kNotFound; // never written
            break;
        case 1:
            QVERIFY(QDir().mkpath(name)); // a folder under the name counts as missing
            expected << kNotFound;
            break;
        default: {
            const QByteArray content = patterned(i % 5 == 0 ? MiB + i : i * 97, i);
            folder.write(name, content);
            expected << clientFiles::crc32Text(referenceCrc32(content));
        }
        }
        names << name;
    }
#ifndef Q_OS_WIN
    // A broken symbolic link; Windows makes a shortcut file of QFile::link, a regular file.
    QVERIFY(QFile::link(QStringLiteral("nowhere"), QStringLiteral("dangling")));
    names << QStringLiteral("dangling");
    expected << kNotFound;
#endif
    names << QString() << names[2] << names[0];
    expected << kNotFound << expected[2] << expected[0];

    for (int threads : { 1, 3, 8 }) {
        const auto local = clientFiles::localVersions(names, {}, threads);
        QCOMPARE(local.size(), size_t(names.size()));
        for (int i = 0; i < names.size(); ++i)
            QVERIFY2(local[size_t(i)] == expected[i], qPrintable(names[i]));
    }
    QCOMPARE(clientFiles::localVersions(names).size(), size_t(names.size()));
    QVERIFY(clientFiles::localVersions({}).empty());
}

void ClientFilesTest::localVersionsOfAnUnreadableFile()
{
    ScratchFolder folder;
    folder.write(QStringLiteral("locked.dll"), "x");
    folder.write(QStringLiteral("open.dll"), "123456789");
#ifdef Q_OS_WIN
    // Windows has no read permission to take away; a program that holds the file open without
    // sharing it keeps everyone else from reading it.
    FileHold hold;
    QVERIFY(hold.hold(folder.file(QStringLiteral("locked.dll")), FileHold::Sharing::Nothing));
#else
    QVERIFY(QFile::setPermissions(QStringLiteral("locked.dll"), QFileDevice::Permissions()));
#endif
    QFile probe(QStringLiteral("locked.dll"));
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("this user reads files without read permission (root)");
    const auto local = clientFiles::localVersions(
        { QStringLiteral("open.dll"), QStringLiteral("locked.dll"), QStringLiteral("gone.dll") });
    QCOMPARE(local[0], std::optional<QString>(QStringLiteral("cbf43926")));
    QVERIFY(!local[1].has_value()); // exists but cannot be read: not "Not found"
    QCOMPARE(local[2], std::optional<QString>(kNotFound));
}

void ClientFilesTest::localVersionsStopPromptly()
{
    ScratchFolder folder;
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        names << QStringLiteral("f%1.vnp").arg(i);
        folder.write(names.last(), patterned(2 * MiB, i));
    }

    // Stop asked from the first moment: nothing is hashed, not even looked up.
    const auto stoppedAtOnce = clientFiles::localVersions(
        names, [] { return true; }, 4);
    QCOMPARE(stoppedAtOnce.size(), size_t(names.size()));
    for (const auto &version : stoppedAtOnce)
        QVERIFY(!version.has_value());

    // Stop answered later: a plain counter (no atomics) also shows that the hashing threads
    // never ask at the same time, and none asks again after the first yes.
    for (int threads : { 1, 4 }) {
        int asked = 0;
        const int yesAt = 25;
        const auto local = clientFiles::localVersions(
            names, [&asked] { return ++asked >= yesAt; }, threads);
        QCOMPARE(asked, yesAt);
        int unfinished = 0;
        for (const auto &version : local)
            unfinished += version.has_value() ? 0 : 1;
        QVERIFY(unfinished >= names.size() - yesAt);
    }
}

QTEST_GUILESS_MAIN(ClientFilesTest)
#include "test_clientFiles.moc"
