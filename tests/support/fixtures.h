#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The data the tests feed the program: sample contents, files compressed and signed by the real
// tools, and the CRC-32 texts to compare with.

// data compressed by the real bzip2, lbzip2 or pbzip2 (extra arguments allowed, e.g. "-b1" for
// many streams). Empty when the tool failed.
QByteArray compressWith(
    const QString &tool, const QByteArray &data, const QStringList &arguments = {});
// Repetitive but not trivial data of the given size, the same for the same seed: words from a
// small alphabet.
QByteArray sampleData(int size, unsigned seed = 1);
// Letters of a fixed phrase, the same for the same seed: repetitive enough to compress, varied
// enough to need many bzip2 blocks.
QByteArray sample(int size, unsigned seed);
// data compressed by the bzip2 tool; empty when it failed.
QByteArray bzip2(const QByteArray &data);
// A bzip2 bomb made by the real tool: that many zero bytes, compressed (200 MiB give about 150
// bytes). Empty when bzip2 failed.
QByteArray bzip2Bomb(qint64 unpackedBytes);
// A minisign key pair made at test time (no password), and signatures made with it by the real
// minisign tool.
class MinisignKey {
public:
    MinisignKey();
    bool valid() const { return !publicKeyLine_.isEmpty(); }
    QString publicKeyLine() const { return publicKeyLine_; } // the second line of the .pub file
    QString secretKeyFile() const { return dir_.filePath(QStringLiteral("key.sec")); }
    // The signature file for content with the trusted comment; empty when minisign failed.
    QByteArray sign(const QByteArray &content, const QString &trustedComment) const;

private:
    QTemporaryDir dir_;
    QString publicKeyLine_;
};

// Computed here with libdeflate, not by the program's own code, so that a CRC-32 fault shared by
// the launcher and the mirror tool still shows.
QString crcText(const QByteArray &data);
// The file version the program itself gives a file of this content (clientFiles' hashing).
QString crcOf(const QByteArray &data);

// A pack of assets of 16 to 128 KiB, every other one incompressible (random bytes), the
// others sampleData: the same for the same seed.
QByteArray assetPack(int bytes, unsigned seed);
// The next release of a pack of at least 4.5 MiB: three places changed in place, an asset of
// 20 KiB inserted at 1.2 MiB, so that later offsets shift.
QByteArray nextRelease(const QByteArray &pack);
