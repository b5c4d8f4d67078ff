#pragma once

#include "engine/base/contentHash.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// The chunked form of a large file on a mirror, in one place for the launcher and the
// operators' tool: a launcher that holds an older copy of the file fetches only the chunks it
// lacks, with HTTP range requests, instead of the whole ".bz".
//
// The file is cut into content-defined chunks (a gear rolling hash picks the boundaries, so an
// insertion moves only the boundaries near it) of 16 KiB to 256 KiB, 64 KiB on average; each
// chunk is compressed on its own with zstd into the data file, one frame after the other. The
// index file gives every chunk's size, compressed size and BLAKE2b-128 hash, in order; the
// offsets follow by summing. Both are named by the BLAKE2b-256 of their own bytes
// ("chunks/<hash>.vzi", "chunks/<hash>.vzd"), so a cache can never mix two releases.
//
// The side file, beside the patch list under its name with ".chunks" appended, names the
// chunked form of every file that has one. It is never a list entry: a launcher that does not
// know chunked forms sees the same list and the same ".bz" files. UTF-8, every line ended by
// LF, fields separated by TAB:
//   vantor-chunks 1
//   file <name> <size> <CRC-32 text> <BLAKE2b-256 of the file> <index name> <data name>
//
// Index file, little-endian: "VZI1", the file's size (8 bytes), the chunk count (4 bytes),
// then per chunk its size (4), compressed size (4) and hash (16).
namespace chunkedForm {

constexpr qint64 kMinChunkSize = 16 * 1024;
constexpr qint64 kAverageChunkSize = 64 * 1024;
constexpr qint64 kMaxChunkSize = 256 * 1024;
// A file of this size or more that travels compressed gets a chunked form (every pack in
// practice; below it the whole ".bz" costs little).
constexpr qint64 kMinFileSize = 4 * 1024 * 1024;
// Below zstd's levels 16 and up (Debian's 1.5.4 can damage data there).
constexpr int kCompressionLevel = 12;
// Chunks an index may give: 4 GiB of the smallest chunks, 16 GiB at the average.
constexpr int kMaxChunks = 256 * 1024;
constexpr qint64 kMaxSideFileBytes = 16 * 1024 * 1024;

constexpr size_t kChunkHashSize = 16;
using ChunkHash = std::array<unsigned char, kChunkHashSize>;
ChunkHash chunkHashOf(const char *data, size_t size);

inline const QString kSideFileSuffix = QStringLiteral(".chunks"); // after the list's name
inline const QString kFolder = QStringLiteral("chunks");
inline const QString kIndexExtension = QStringLiteral(".vzi");
inline const QString kDataExtension = QStringLiteral(".vzd");
// The launcher's staging file of a chunked fetch: the target's name with this appended. It
// keeps the chunks received so far, in order, so a later attempt or run goes on from there.
inline const QString kStagingSuffix = QStringLiteral(".vantor-delta");

QString sideFileName(); // "patchlist.chunks"
QString indexNameFor(const contentHash::Digest &hash); // "chunks/<hex>.vzi"
QString dataNameFor(const contentHash::Digest &hash); // "chunks/<hex>.vzd"
// The hash that a chunk file's name carries; absent for a name not of that form.
std::optional<contentHash::Digest> hashInName(const QString &name, const QString &extension);
// Names the mirror keeps for chunked forms (the side file, chunk files): no client file may
// lie under one.
bool isMirrorOwnName(const QString &name);

// Whether a listed file of that size gets a chunked form.
bool offersChunkedForm(const QString &name, qint64 size, const QString &packExtension);

// Worst size of one compressed chunk, which bounds what a launcher buffers.
qint64 maxPackedChunkSize();

struct Chunk {
    quint32 size = 0;
    quint32 packedSize = 0;
    ChunkHash hash {};
};

struct Index {
    qint64 fileSize = 0;
    std::vector<Chunk> chunks;
};

QByteArray serializeIndex(const Index &index);
// Strict: a count above kMaxChunks, a chunk of 0 or more than kMaxChunkSize bytes, a
// compressed size of 0 or above maxPackedChunkSize(), sizes that do not add up to the file's
// size, or bytes left over fail with a reason.
std::optional<Index> parseIndex(const QByteArray &bytes, QString *error);
// The largest index of a file of that size.
qint64 maxIndexBytes(qint64 fileSize);

struct Entry {
    QString name;
    qint64 size = 0;
    QString crc; // CRC-32 text
    contentHash::Digest hash {};
    QString indexName;
    QString dataName;
};

using SideFile = std::map<QString, Entry>; // by listed name

QByteArray serializeSideFile(const SideFile &side);
// Strict like the manifest: a line out of form, chunk file names not of their form, a name that
// leads out of the client folder, a repeated name, more entries than a list may hold or more
// than kMaxSideFileBytes fail with a reason.
std::optional<SideFile> parseSideFile(const QByteArray &bytes, QString *error);

// zstd for one chunk at a time, each a frame of its own; each keeps its context for reuse.
class ChunkPacker {
public:
    ChunkPacker();
    ~ChunkPacker();
    ChunkPacker(const ChunkPacker &) = delete;
    ChunkPacker &operator=(const ChunkPacker &) = delete;
    // At kCompressionLevel; empty when zstd fails.
    QByteArray pack(const char *data, size_t size);

private:
    void *context_;
};

class ChunkUnpacker {
public:
    ChunkUnpacker();
    ~ChunkUnpacker();
    ChunkUnpacker(const ChunkUnpacker &) = delete;
    ChunkUnpacker &operator=(const ChunkUnpacker &) = delete;
    // Unpacks one frame into out, which holds exactly size bytes: true only when the frame is
    // whole, alone and unpacks to exactly size bytes (never more is written).
    bool unpack(const char *packed, size_t packedSize, char *out, size_t size);

private:
    void *context_;
};

// Cuts what is left to read of a device into chunks, handing each to onChunk in order (false
// there ends the cut). stop (may be empty) is asked between reads. False when the device
// cannot be read, onChunk refused or stop answered true.
bool cut(QIODevice &in, const std::function<bool(const char *data, size_t size)> &onChunk,
    const std::function<bool()> &stop = {});
// Where the first chunk of data ends: the content-defined boundary, else all of it up to
// kMaxChunkSize. Give it kMaxChunkSize bytes or all that is left.
size_t boundaryIn(const unsigned char *data, size_t size);

} // namespace chunkedForm
