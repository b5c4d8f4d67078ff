// The authenticity check of self-update files against signatures made by the real minisign.
#include "engine/formats/mirrorFormat.h"
#include "engine/formats/updateSignature.h"
#include "minisignTool.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class UpdateSignatureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void updateTrustedCommentNamesVersionAndRole();
    void verification_data();
    void verification();

private:
    QString path(const QString &name) const { return dir_.filePath(name); }
    bool makeKeyPair(const QString &name);
    QByteArray sign(
        const QString &key, const QString &file, const QString &comment, bool legacy = false);
    QString publicKeyLine(const QString &name) const;

    QTemporaryDir dir_;
    bool ready_ = false;
};

namespace {

const QString kExe = QStringLiteral("newpatch.exe");
const QString kComment8 = QStringLiteral("vantor-update version:8 file:newpatch.exe");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// Larger than one read block, so that streaming over block edges is part of every check.
QByteArray releaseBytes()
{
    QByteArray bytes((5 << 19) + 7, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) ^ (i >> 9));
    return bytes;
}

QList<QByteArray> linesOf(const QByteArray &signature)
{
    QList<QByteArray> lines = signature.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray joined(const QList<QByteArray> &lines)
{
    QByteArray out;
    for (const QByteArray &line : lines)
        out += line + '\n';
    return out;
}

// The signature line re-encoded with another algorithm tag.
QByteArray withAlgorithm(const QByteArray &signature, const char *algorithm)
{
    QList<QByteArray> lines = linesOf(signature);
    QByteArray blob = QByteArray::fromBase64(lines[1]);
    blob.replace(0, 2, algorithm);
    lines[1] = blob.toBase64();
    return joined(lines);
}

} // namespace

bool UpdateSignatureTest::makeKeyPair(const QString &name)
{
    return runMinisign(
        { QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
            name + QStringLiteral(".pub"), QStringLiteral("-s"), name + QStringLiteral(".key") },
        dir_.path(), 20000);
}

QByteArray UpdateSignatureTest::sign(
    const QString &key, const QString &file, const QString &comment, bool legacy)
{
    static int counter = 0;
    const QString output = QStringLiteral("sig%1.minisig").arg(++counter);
    QStringList args { QStringLiteral("-S"), QStringLiteral("-s"), key + QStringLiteral(".key"),
        QStringLiteral("-m"), file, QStringLiteral("-x"), output, QStringLiteral("-t"), comment };
    if (legacy)
        args << QStringLiteral("-l");
    if (!runMinisign(args, dir_.path(), 20000))
        return QByteArray();
    return readAll(path(output));
}

QString UpdateSignatureTest::publicKeyLine(const QString &name) const
{
    return QString::fromLatin1(linesOf(readAll(path(name + QStringLiteral(".pub")))).value(1));
}

void UpdateSignatureTest::initTestCase()
{
    if (!haveMinisign())
        QSKIP("minisign is not installed");
    QVERIFY(dir_.isValid());
    QVERIFY(makeKeyPair(QStringLiteral("release")));
    QVERIFY(makeKeyPair(QStringLiteral("stranger")));
    QVERIFY(writeAll(path(kExe), releaseBytes()));
    QVERIFY(writeAll(path(QStringLiteral("empty.exe")), QByteArray()));
    QByteArray tampered = releaseBytes();
    tampered[tampered.size() - 1] = char(tampered.at(tampered.size() - 1) ^ 1);
    QVERIFY(writeAll(path(QStringLiteral("tampered.exe")), tampered));
    ready_ = true;
}

void UpdateSignatureTest::updateTrustedCommentNamesVersionAndRole()
{
    QCOMPARE(mirrorFormat::updateTrustedComment(kExe, 8), kComment8);
    QCOMPARE(mirrorFormat::updateTrustedComment(QStringLiteral("newpatch.bat"), 12),
        QStringLiteral("vantor-update version:12 file:newpatch.bat"));
}

void UpdateSignatureTest::verification_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("reason");
    if (!ready_)
        QSKIP("no fixtures");

    const QString release = QStringLiteral("release");
    const QString key = publicKeyLine(release);
    const QByteArray good = sign(release, kExe, kComment8);
    const QByteArray legacy = sign(release, kExe, kComment8, true);
    const QByteArray oldVersion
        = sign(release, kExe, QStringLiteral("vantor-update version:7 file:newpatch.exe"));
    const QByteArray otherRole
        = sign(release, kExe, QStringLiteral("vantor-update version:8 file:newpatch.bat"));
    const QByteArray byStranger = sign(QStringLiteral("stranger"), kExe, kComment8);
    QVERIFY(!good.isEmpty() && !legacy.isEmpty() && !oldVersion.isEmpty() && !otherRole.isEmpty()
        && !byStranger.isEmpty());
    // Both forms are covered: the tool's default is prehashed ("ED"), -l gives legacy ("Ed").
    QCOMPARE(QByteArray::fromBase64(linesOf(good).value(1)).left(2), QByteArray("ED"));
    QCOMPARE(QByteArray::fromBase64(linesOf(legacy).value(1)).left(2), QByteArray("Ed"));

    // The release key's id with the stranger's key bytes.
    QByteArray forgedKey = QByteArray::fromBase64(key.toLatin1());
    forgedKey.replace(10, 32, QByteArray::fromBase64(publicKeyLine("stranger").toLatin1()).mid(10));
    const QString sameIdOtherKey = QString::fromLatin1(forgedKey.toBase64());

    QList<QByteArray> replayed = linesOf(oldVersion);
    replayed[2].replace("version:7", "version:8");
    QList<QByteArray> foreignGlobal = linesOf(good);
    foreignGlobal[3] = linesOf(oldVersion)[3];
    QList<QByteArray> extraLine = linesOf(good);
    extraLine << "untrusted comment: more";
    QList<QByteArray> spaceInBase64 = linesOf(good);
    spaceInBase64[1].insert(40, ' ');
    QList<QByteArray> shortGlobal = linesOf(good);
    shortGlobal[3] = QByteArray::fromBase64(shortGlobal[3]).left(63).toBase64();
    QList<QByteArray> noSpaceAfterPrefix = linesOf(good);
    noSpaceAfterPrefix[2].replace("trusted comment: ", "trusted comment:");
    QByteArray crlf = good;
    crlf.replace("\n", "\r\n");
    QByteArray bareCrAtEnd = good;
    bareCrAtEnd.chop(1);
    bareCrAtEnd += '\r';
    QByteArray oversize = good + QByteArray(mirrorFormat::kMaxSignatureFileSize, ' ');
    oversize.truncate(mirrorFormat::kMaxSignatureFileSize + 1);

    const QString ok;
    QTest::newRow("prehashed") << kExe << good << key << kComment8 << ok;
    QTest::newRow("legacy") << kExe << legacy << key << kComment8 << ok;
    QTest::newRow("CR LF line ends") << kExe << crlf << key << kComment8 << ok;
    QTest::newRow("no final newline")
        << kExe << good.left(good.size() - 1) << key << kComment8 << ok;
    QTest::newRow("empty file, prehashed")
        << "empty.exe" << sign(release, "empty.exe", kComment8) << key << kComment8 << ok;
    QTest::newRow("empty file, legacy")
        << "empty.exe" << sign(release, "empty.exe", kComment8, true) << key << kComment8 << ok;

    QTest::newRow("tampered file") << "tampered.exe" << good << key << kComment8 << "bad signature";
    QTest::newRow("tampered file, legacy")
        << "tampered.exe" << legacy << key << kComment8 << "bad signature";
    QTest::newRow("prehashed relabelled legacy")
        << kExe << withAlgorithm(good, "Ed") << key << kComment8 << "bad signature";
    QTest::newRow("missing file") << "gone.exe" << good << key << kComment8 << "cannot read file";

    QTest::newRow("another key") << kExe << byStranger << key << kComment8 << "key id mismatch";
    QTest::newRow("key id copied onto another key")
        << kExe << good << sameIdOtherKey << kComment8 << "bad trusted comment signature";
    QTest::newRow("no key") << kExe << good << "" << kComment8 << "no public key";
    QTest::newRow("malformed key")
        << kExe << good << key.left(40) << kComment8 << "malformed public key";

    QTest::newRow("older version signed")
        << kExe << oldVersion << key << kComment8 << "trusted comment mismatch";
    QTest::newRow("other file's signature")
        << kExe << otherRole << key << kComment8 << "trusted comment mismatch";
    QTest::newRow("newer version expected")
        << kExe << good << key << "vantor-update version:9 file:newpatch.exe"
        << "trusted comment mismatch";
    QTest::newRow("trusted comment edited")
        << kExe << joined(replayed) << key << kComment8 << "bad trusted comment signature";
    QTest::newRow("global signature of another comment")
        << kExe << joined(foreignGlobal) << key << kComment8 << "bad trusted comment signature";

    const QString malformed = QStringLiteral("malformed signature");
    QTest::newRow("three lines") << kExe << joined(linesOf(good).mid(0, 3)) << key << kComment8
                                 << malformed;
    QTest::newRow("cut inside line 2") << kExe << good.left(80) << key << kComment8 << malformed;
    QTest::newRow("garbage") << kExe << QByteArray("not a signature\n") << key << kComment8
                             << malformed;
    QTest::newRow("empty signature file") << kExe << QByteArray() << key << kComment8 << malformed;
    QTest::newRow("line after the fourth")
        << kExe << joined(extraLine) << key << kComment8 << malformed;
    QTest::newRow("blank line at the end") << kExe << good + '\n' << key << kComment8 << malformed;
    QTest::newRow("bare CR as the last line end")
        << kExe << bareCrAtEnd << key << kComment8 << malformed;
    QTest::newRow("space inside base64")
        << kExe << joined(spaceInBase64) << key << kComment8 << malformed;
    QTest::newRow("global signature too short")
        << kExe << joined(shortGlobal) << key << kComment8 << malformed;
    QTest::newRow("unknown algorithm")
        << kExe << withAlgorithm(good, "EX") << key << kComment8 << malformed;
    QTest::newRow("trusted prefix without its blank")
        << kExe << joined(noSpaceAfterPrefix) << key << kComment8 << malformed;
    QTest::newRow("over 16 KiB") << kExe << oversize << key << kComment8
                                 << "signature file too large";
    QTest::newRow("exactly 16 KiB is read")
        << kExe << oversize.left(oversize.size() - 1) << key << kComment8 << malformed;
}

void UpdateSignatureTest::verification()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, signature);
    QFETCH(QString, key);
    QFETCH(QString, comment);
    QFETCH(QString, reason);
    QCOMPARE(updateSignature::verifyFile(path(file), signature, key, comment).reason(), reason);
}

QTEST_GUILESS_MAIN(UpdateSignatureTest)
#include "test_updateSignature.moc"
