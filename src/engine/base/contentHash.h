#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <array>
#include <memory>
#include <optional>

// The strong hash of the mirror manifest: BLAKE2b-256 (libsodium's generic hash). It runs
// about three times as fast as libsodium's SHA-256 here, and as fast as the disk on a thread
// of its own, so a fetch can hash what it receives without waiting for the hash.
namespace contentHash {

constexpr size_t kDigestSize = 32;
using Digest = std::array<unsigned char, kDigestSize>;

QByteArray toHex(const Digest &digest); // 64 lower-case hex digits
std::optional<Digest> fromHex(const QByteArray &text); // exactly 64 lower-case hex digits

Digest ofBytes(const QByteArray &bytes);
// BLAKE2b with a digest of outSize bytes (up to 64) of what is left to read of an open file;
// false when it cannot be read. Also what minisign's prehashed signatures sign.
bool blake2bOfOpenFile(QFile &file, unsigned char *out, size_t outSize);
// nullopt when the file cannot be read.
std::optional<Digest> ofFile(const QString &path);

// Hashes what it is given on a thread of its own: add() copies the data into blocks that the
// thread takes in order; a few blocks wait at most, so a fast sender waits for the hash rather
// than filling memory. Used from one thread.
class BackgroundHasher {
public:
    BackgroundHasher();
    ~BackgroundHasher();
    BackgroundHasher(const BackgroundHasher &) = delete;
    BackgroundHasher &operator=(const BackgroundHasher &) = delete;

    void add(const char *data, size_t size);
    // Waits for the thread and gives the digest of everything added; call once.
    Digest finish();
    qint64 bytesAdded() const { return added_; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    qint64 added_ = 0;
};

} // namespace contentHash
