// The launcher built with a mirror key, as a player runs it, against nginx and `vantor-mirror
// serve` holding a mirror that `vantor-mirror build --sign` made: it patches from a signed
// mirror; a forged file (same CRC-32), a swapped list, an older signed release, a manifest
// signed by another key or missing a name, a file bigger than its manifest, and a mirror
// without a manifest are each refused with the previous files intact; the unsigned build
// patches from the same mirror as before.
#include "childProcess.h"
#include "launcherProcess.h"
#include "loopbackMirrors.h"
#include "releaseMirror.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <libdeflate.h>

#include <memory>

namespace {

const int kPort = VANTOR_E2E_PORT;
const QString kMirrorKey = QStringLiteral(VANTOR_E2E_MIRROR_KEY);
const QString kSigned = QStringLiteral(VANTOR_SIGNED_PATCHER);
const QString kUnsigned = QStringLiteral(VANTOR_E2E_PATCHER);

// Runs a program to its end (bounded); its output goes to the test's log when it fails.
bool succeeds(const QString &program, const QStringList &arguments)
{
    const ProcessResult result = runProcess(program, arguments, 60000);
    const bool ok = result.ended && result.exitCode == 0;
    if (!ok)
        qWarning().noquote() << program << arguments << result.out << result.err;
    return ok;
}

quint32 crc32Of(const QByteArray &data)
{
    return quint32(libdeflate_crc32(0, data.constData(), size_t(data.size())));
}

// data followed by the 4 bytes that give it the CRC-32 target: the CRC-32 of data + x is
// affine in the 32 bits of x, so the bits are found by elimination over GF(2).
QByteArray withCrc(const QByteArray &data, quint32 target)
{
    const auto crcWith = [&](quint32 x) {
        QByteArray bytes = data;
        for (int i = 0; i < 4; ++i)
            bytes += char((x >> (8 * i)) & 0xff);
        return crc32Of(bytes);
    };
    const quint32 base = crcWith(0);
    quint32 rows[32]; // column i: the change that bit i of x makes
    quint32 picks[32];
    for (int i = 0; i < 32; ++i) {
        rows[i] = crcWith(1u << i) ^ base;
        picks[i] = 1u << i;
    }
    quint32 want = target ^ base;
    quint32 x = 0;
    for (int bit = 0; bit < 32; ++bit) {
        int pivot = -1;
        for (int i = bit; i < 32 && pivot < 0; ++i)
            if (rows[i] & (1u << bit))
                pivot = i;
        if (pivot < 0)
            continue;
        std::swap(rows[bit], rows[pivot]);
        std::swap(picks[bit], picks[pivot]);
        for (int i = 0; i < 32; ++i)
            if (i != bit && (rows[i] & (1u << bit))) {
                rows[i] ^= rows[bit];
                picks[i] ^= picks[bit];
            }
    }
    for (int bit = 0; bit < 32; ++bit)
        if (want & (1u << bit))
            x ^= picks[bit];
    QByteArray forged = data;
    for (int i = 0; i < 4; ++i)
        forged += char((x >> (8 * i)) & 0xff);
    return forged;
}

// The two releases: A is patched first, B changes every kind of file.
QHash<QString, QByteArray> release(char which)
{
    const QByteArray tag(1, which);
    return {
        { QStringLiteral("readme"), "Welcome to release " + tag + "\r\n" },
        { QStringLiteral("zerithclient.exe"), QByteArray(150000, which) + tag },
        { QStringLiteral("pack/ui.vnp"), QByteArray(90000, char(which + 1)) },
        { QStringLiteral("pack/ui.vnx"), "index of " + tag },
        { QStringLiteral("data/intro.txt"), QByteArray(3000, 'i') },
    };
}

enum class Tamper {
    ForgedFile,
    SwappedList,
    OlderRelease,
    OtherKey,
    MissingName,
    BiggerFile,
    NoManifest
};

} // namespace

Q_DECLARE_METATYPE(Tamper)

class SignedMirrorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void signedMirrorPatches_data();
    void signedMirrorPatches();
    void releaseFileIsNeverReadThroughALink();
    void tamperedMirrorIsRefused_data();
    void tamperedMirrorIsRefused();
    void unsignedBuildTakesSignedMirrorAsBefore();

private:
    QString mirror(const QString &name = {}) const
    {
        return scratch_->file(QStringLiteral("mirror/") + name);
    }
    QString client(const QString &name = {}) const
    {
        return scratch_->file(QStringLiteral("client/") + name);
    }
    bool build(char which, qint64 releaseNumber, const QString &key = kMirrorKey + ".sec") const;
    // The manifest made for the mirror's list, named after the BLAKE2b-256 of its bytes.
    QString listsManifest() const;
    // Runs the launcher until its run has ended in patch.log, then closes its window.
    QList<LogRecord> runLauncher(const QString &program, QString *problem) const;
    void expectClientAt(char which, const QStringList &except = {}, char other = 0) const;

    VirtualDisplay display_;
    void *displayHeld_ = nullptr;
    std::unique_ptr<ScratchFolder> scratch_;
    std::unique_ptr<NginxMirror> nginx_;
};

void SignedMirrorTest::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: runs the Linux launcher on Xvfb against nginx; the Windows launcher's "
          "end-to-end run is tests/wine, under Wine");
#endif
    for (const QString &program :
        { QStringLiteral("Xvfb"), QStringLiteral("nginx"), QStringLiteral("minisign") })
        if (!haveProgram(program))
            QFAIL(qPrintable(program + QStringLiteral(" is needed (scripts/deps.sh installs it)")));
    QVERIFY2(QFileInfo(kMirrorKey + QStringLiteral(".sec")).isFile(),
        "the build made no mirror key: minisign was missing at configure time");
    QString error;
    QVERIFY2(display_.start(&error), qPrintable(error));
    displayHeld_ = holdDisplayOpen(display_.name());
    QVERIFY2(displayHeld_, "cannot connect to the virtual display");
}

void SignedMirrorTest::cleanupTestCase()
{
    releaseDisplay(displayHeld_);
}

void SignedMirrorTest::init()
{
    nginx_.reset();
    scratch_ = std::make_unique<ScratchFolder>();
    // nginx's workers may run as another user: the mirror must be readable to them.
    QFile::setPermissions(scratch_->path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    copyLauncherResources(client());
}

bool SignedMirrorTest::build(char which, qint64 releaseNumber, const QString &key) const
{
    const QString source = scratch_->file(QStringLiteral("release-") + QLatin1Char(which));
    const QHash<QString, QByteArray> files = release(which);
    for (auto it = files.begin(); it != files.end(); ++it)
        if (!writeFile(QDir(source).filePath(it.key()), it.value()))
            return false;
    QStringList arguments { QStringLiteral("build"), source, mirror(), QStringLiteral("--version"),
        QStringLiteral("7"), QStringLiteral("--patch-url"), mirrorPrefix(kPort) };
    if (!key.isEmpty())
        arguments << QStringLiteral("--sign") << key << QStringLiteral("--release")
                  << QString::number(releaseNumber);
    return succeeds(QStringLiteral(VANTOR_MIRROR_TOOL), arguments);
}

QString SignedMirrorTest::listsManifest() const
{
    const ProcessResult sum = runProcess(QStringLiteral("b2sum"),
        { QStringLiteral("-l"), QStringLiteral("256"), mirror(QStringLiteral("patchlist")) },
        10000);
    return mirror(
        QStringLiteral("manifest/") + sum.out.section(QLatin1Char(' '), 0, 0) + ".manifest");
}

QList<LogRecord> SignedMirrorTest::runLauncher(const QString &program, QString *problem) const
{
    LauncherProcess launcher(display_, client(), program);
    launcher.launch();
    if (!launcher.waitForStarted(5000)) {
        *problem = QStringLiteral("the launcher did not start");
        return {};
    }
    const auto ended = [&] {
        return runHasEnded(readLogRecords(launcher.logPath())) && display_.hasWindow(kWindowTitle);
    };
    if (launcher.endedWhileWaiting(ended, 60000, 50))
        *problem = QStringLiteral("the launcher ended before its window was closed");
    else if (!runHasEnded(readLogRecords(launcher.logPath())))
        *problem = QStringLiteral("the run did not end within 60 s");
    else {
        QThread::msleep(300);
        if (!display_.closeWindow(kWindowTitle) || !launcher.waitForFinished(10000))
            *problem = QStringLiteral("the launcher did not end after its window was closed");
    }
    launcher.finish(*problem);
    return readLogRecords(launcher.logPath());
}

void SignedMirrorTest::expectClientAt(char which, const QStringList &except, char other) const
{
    const QHash<QString, QByteArray> files = release(which);
    const QHash<QString, QByteArray> previous = release(other);
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QByteArray expected
            = except.contains(it.key()) ? previous.value(it.key()) : it.value();
        QVERIFY2(readFile(client(it.key())) == expected, qPrintable(it.key() + " differs"));
    }
    QVERIFY2(
        QDir(client())
            .entryList({ QStringLiteral("*.bz"), QStringLiteral("*.vantor-part") }, QDir::Files)
            .isEmpty(),
        "a transfer was left behind");
}

namespace {

QStringList messages(const QList<LogRecord> &records, const QString &level)
{
    QStringList found;
    for (const LogRecord &record : records)
        if (record.level == level)
            found << record.function + QLatin1Char(' ') + record.message;
    return found;
}

QString problemText(const QList<LogRecord> &records)
{
    QStringList lines;
    for (const LogRecord &record : records)
        if (record.level != QLatin1String("DEBUG"))
            lines << record.level + ' ' + record.function + ' ' + record.message + ' '
                    + record.trace.join(QLatin1Char(' '));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void SignedMirrorTest::signedMirrorPatches_data()
{
    QTest::addColumn<bool>("toolServer");
    QTest::newRow("nginx") << false;
    QTest::newRow("vantor-mirror serve") << true;
}

void SignedMirrorTest::signedMirrorPatches()
{
    QFETCH(bool, toolServer);
    QVERIFY(build('A', 100));
    // The real minisign accepts what the tool signed.
    QVERIFY(succeeds(QStringLiteral("minisign"),
        { QStringLiteral("-V"), QStringLiteral("-p"), kMirrorKey + QStringLiteral(".pub"),
            QStringLiteral("-m"), mirror(QStringLiteral("patchlist.manifest")) }));
    ToolMirror tool(kPort);
    QString error;
    nginx_ = std::make_unique<NginxMirror>(mirror(), kPort);
    QVERIFY2(toolServer ? tool.start(mirror(), &error) : nginx_->start(&error), qPrintable(error));

    const QList<LogRecord> records = runLauncher(kSigned, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(
        messages(records, QStringLiteral("CRITICAL")).isEmpty(), qPrintable(problemText(records)));
    QVERIFY(
        messages(records, QStringLiteral("INFO"))
            .contains(QStringLiteral("verifyManifest Manifest release 100 of version 7 verified")));
    expectClientAt('A');
    QCOMPARE(readFile(client(QStringLiteral("VantorZerith.release"))), QByteArray("100\r\n"));

    // The next release patches over it and is kept as the highest accepted, also while a cache
    // still serves the fixed-name manifest of release A: launchers take the one made for B's list.
    const QString fixedA = scratch_->file(QStringLiteral("patchlist.manifest-A"));
    QVERIFY(QFile::copy(mirror(QStringLiteral("patchlist.manifest")), fixedA));
    QVERIFY(QFile::copy(mirror(QStringLiteral("patchlist.manifest.minisig")), fixedA + ".minisig"));
    QVERIFY(build('B', 200));
    QVERIFY(QFile::exists(listsManifest()));
    for (const QString &suffix : { QString(), QStringLiteral(".minisig") }) {
        QFile::remove(mirror(QStringLiteral("patchlist.manifest") + suffix));
        QVERIFY(
            QFile::copy(fixedA + suffix, mirror(QStringLiteral("patchlist.manifest") + suffix)));
    }
    const QList<LogRecord> second = runLauncher(kSigned, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(
        messages(second, QStringLiteral("CRITICAL")).isEmpty(), qPrintable(problemText(second)));
    expectClientAt('B');
    QCOMPARE(readFile(client(QStringLiteral("VantorZerith.release"))), QByteArray("200\r\n"));
}

// VantorZerith.release that is a link to a file elsewhere (here one that would refuse every
// release to come) is not read through: the release is taken and kept in a file of the
// folder's own, and the file elsewhere stays as it was.
void SignedMirrorTest::releaseFileIsNeverReadThroughALink()
{
    QVERIFY(build('A', 100));
    nginx_ = std::make_unique<NginxMirror>(mirror(), kPort);
    QString error;
    QVERIFY2(nginx_->start(&error), qPrintable(error));
    const QString elsewhere = scratch_->file(QStringLiteral("elsewhere.txt"));
    QVERIFY(writeFile(elsewhere, "999999\r\n"));
    QVERIFY(QFile::link(elsewhere, client(QStringLiteral("VantorZerith.release"))));

    const QList<LogRecord> records = runLauncher(kSigned, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(
        messages(records, QStringLiteral("CRITICAL")).isEmpty(), qPrintable(problemText(records)));
    expectClientAt('A');
    QCOMPARE(readFile(elsewhere), QByteArray("999999\r\n"));
    QVERIFY(!QFileInfo(client(QStringLiteral("VantorZerith.release"))).isSymLink());
    QCOMPARE(readFile(client(QStringLiteral("VantorZerith.release"))), QByteArray("100\r\n"));
}

void SignedMirrorTest::tamperedMirrorIsRefused_data()
{
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<QString>("expected"); // in a CRITICAL or ERROR record of the second run
    QTest::addColumn<QStringList>("keptAtA"); // files that stay as release A left them
    QTest::addColumn<QString>("because"); // in the records' traces
    const QStringList all = release('A').keys();
    // The run stops at readme: the files queued after it are not fetched either.
    const QStringList stopped = { QStringLiteral("readme"), QStringLiteral("zerithclient.exe") };
    const QString listRefused = QStringLiteral("abort Unable to download patchlist: patchlist from "
                                               "%1patchlist refused (%2)")
                                    .arg(mirrorPrefix(kPort));
    QTest::newRow("forged file, same CRC-32")
        << Tamper::ForgedFile
        << QStringLiteral("abort Unable to download: %1readme").arg(mirrorPrefix(kPort)) << stopped
        << QStringLiteral("readme does not match the signed manifest: another hash");
    QTest::newRow("swapped list") << Tamper::SwappedList
                                  << listRefused.arg(QStringLiteral(
                                         "the patchlist does not match its manifest"))
                                  << all << QString();
    QTest::newRow("older signed release")
        << Tamper::OlderRelease
        << listRefused.arg(
               QStringLiteral("manifest release 100 is older than release 200 accepted before"))
        << QStringList() << QString();
    QTest::newRow("manifest signed by another key")
        << Tamper::OtherKey
        << listRefused.arg(QStringLiteral("manifest signature: key id mismatch")) << all
        << QString();
    QTest::newRow("manifest missing a name")
        << Tamper::MissingName
        << QStringLiteral("updateFiles readme is not in the signed manifest: not fetched")
        << QStringList { QStringLiteral("readme") }
        << QStringLiteral("readme has no entry in manifest release 200");
    QTest::newRow("file bigger than its manifest")
        << Tamper::BiggerFile
        << QStringLiteral("abort Unable to download: %1readme").arg(mirrorPrefix(kPort)) << stopped
        << QStringLiteral("readme does not match the signed manifest: the mirror announces");
    QTest::newRow("mirror without a manifest")
        << Tamper::NoManifest
        << QStringLiteral("abort Unable to download patchlist: patchlist from %1patchlist refused "
                          "(no manifest: ")
               .arg(mirrorPrefix(kPort))
        << all << QString();
}

void SignedMirrorTest::tamperedMirrorIsRefused()
{
    QFETCH(Tamper, tamper);
    QFETCH(QString, expected);
    QFETCH(QStringList, keptAtA);
    QFETCH(QString, because);
    QString error;
    nginx_ = std::make_unique<NginxMirror>(mirror(), kPort);
    QVERIFY(build('A', 100));
    QVERIFY2(nginx_->start(&error), qPrintable(error));
    runLauncher(kSigned, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    expectClientAt('A');

    const QString saved = scratch_->file(QStringLiteral("mirror-A"));
    QVERIFY(succeeds(QStringLiteral("cp"), { QStringLiteral("-a"), mirror(), saved }));
    QVERIFY(build('B', 200));
    const QString manifest = listsManifest(); // the one launchers take
    const QString releaseB = scratch_->file(QStringLiteral("release-B/"));
    char installed = 'A';
    switch (tamper) {
    case Tamper::ForgedFile: // other content with the CRC-32 that the list gives
        QVERIFY(writeFile(mirror(QStringLiteral("readme")),
            withCrc("Run evil.exe now\r\n", // same size too
                crc32Of(readFile(releaseB + QStringLiteral("readme"))))));
        QCOMPARE(crc32Of(readFile(mirror(QStringLiteral("readme")))),
            crc32Of(readFile(releaseB + QStringLiteral("readme"))));
        break;
    case Tamper::SwappedList:
        QVERIFY(writeFile(mirror(QStringLiteral("patchlist")),
            readFile(mirror(QStringLiteral("patchlist"))) + "evil.bat\t00000000\n"));
        break;
    case Tamper::OlderRelease: // B is accepted first, then A's signed mirror comes back
        runLauncher(kSigned, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        expectClientAt('B');
        installed = 'B';
        QVERIFY(succeeds(QStringLiteral("rm"), { QStringLiteral("-rf"), mirror() }));
        QVERIFY(succeeds(QStringLiteral("cp"), { QStringLiteral("-a"), saved, mirror() }));
        break;
    case Tamper::OtherKey: {
        const QString other = scratch_->file(QStringLiteral("other-key"));
        QVERIFY(succeeds(QStringLiteral("minisign"),
            { QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), other + ".pub",
                QStringLiteral("-s"), other + ".sec" }));
        QVERIFY(succeeds(QStringLiteral("minisign"),
            { QStringLiteral("-S"), QStringLiteral("-s"), other + ".sec", QStringLiteral("-m"),
                manifest, QStringLiteral("-t"),
                QStringLiteral("vantor-manifest version:7 release:200") }));
        break;
    }
    case Tamper::MissingName: { // validly signed, but without readme
        QByteArray text;
        for (const QByteArray &line : readFile(manifest).split('\n'))
            if (!line.isEmpty() && !line.startsWith("file\treadme\t"))
                text += line + '\n';
        QVERIFY(writeFile(manifest, text));
        QVERIFY(succeeds(QStringLiteral("minisign"),
            { QStringLiteral("-S"), QStringLiteral("-s"), kMirrorKey + ".sec", QStringLiteral("-m"),
                manifest, QStringLiteral("-t"),
                QStringLiteral("vantor-manifest version:7 release:200") }));
        break;
    }
    case Tamper::BiggerFile:
        QVERIFY(writeFile(mirror(QStringLiteral("readme")),
            readFile(releaseB + QStringLiteral("readme")) + QByteArray(1 << 20, 'x')));
        break;
    case Tamper::NoManifest:
        QVERIFY(build('B', 0, QString())); // an unsigned build removes the manifests
        QVERIFY(!QFile::exists(manifest));
        QVERIFY(!QFile::exists(mirror(QStringLiteral("patchlist.manifest"))));
        break;
    }

    const QList<LogRecord> records = runLauncher(kSigned, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList refusals = messages(records, QStringLiteral("CRITICAL"))
        + messages(records, QStringLiteral("ERROR"));
    bool found = false;
    for (const QString &line : refusals)
        found = found || line.startsWith(expected);
    QVERIFY2(found, qPrintable(expected + QStringLiteral("\nnot in:\n") + problemText(records)));
    QVERIFY2(problemText(records).contains(because),
        qPrintable(because + QStringLiteral("\nnot in:\n") + problemText(records).right(900)));
    if (installed == 'B')
        expectClientAt('B');
    else
        expectClientAt('B', keptAtA, 'A');
}

void SignedMirrorTest::unsignedBuildTakesSignedMirrorAsBefore()
{
    QString error;
    nginx_ = std::make_unique<NginxMirror>(mirror(), kPort);
    QVERIFY(build('A', 100));
    QVERIFY2(nginx_->start(&error), qPrintable(error));
    const QList<LogRecord> records = runLauncher(kUnsigned, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(
        messages(records, QStringLiteral("CRITICAL")).isEmpty(), qPrintable(problemText(records)));
    for (const LogRecord &record : records)
        QVERIFY2(!record.message.contains(QLatin1String("anifest")), qPrintable(record.message));
    expectClientAt('A');
    QVERIFY(!QFile::exists(client(QStringLiteral("VantorZerith.release"))));
}

QTEST_GUILESS_MAIN(SignedMirrorTest)
#include "test_signedMirror.moc"
