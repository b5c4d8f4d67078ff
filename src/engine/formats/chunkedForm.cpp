/*
 * Cuts a device's bytes into chunks whose boundaries depend on content, packs and hashes single
 * chunks, and writes and reads the two lists that describe them. cut feeds its buffer to
 * boundaryIn and hands out pieces that suit ChunkPacker::pack and chunkHashOf; their sizes and
 * hashes fill an Index, which serializeIndex turns into bytes. Both parsers treat their input as
 * unchecked and return either a complete result or nothing with a reason. The size limits that cut
 * keeps are the ones parseIndex enforces, so the two must change together.
 */
#include "engine/formats/chunkedForm.h"

#include "engine/formats/listedNames.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/formats/patchList.h"

#include <sodium.h>
#include <zstd.h>

#include <QList>

#include <cstring>

namespace chunkedForm {

namespace {

// The gear table: 256 fixed pseudo-random words (splitmix64 from a fixed seed), the same for
// the mirror and every launcher.
constexpr std::array<quint64, 256> makeGear()
{
    std::array<quint64, 256> table {};
    quint64 state = 0x76616e746f72ULL;
    for (size_t i = 0; i < table.size(); ++i) {
        // Unsigned arithmetic wraps by definition, so the table comes out alike on every platform.
        // Changing any constant here moves nearly all boundaries, and newly cut chunks would then
        // hardly match those in existing index files.
        state += 0x9e3779b97f4a7c15ULL;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        table[i] = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<quint64, 256> kGear = makeGear();

// Normalised chunking: before the average size a boundary needs 18 zero bits (rarer), after it
// 14 (likelier), which gathers the sizes near the average. The top bits of the gear hash
// depend on the last 64 bytes.
constexpr quint64 kHardMask = ((quint64(1) << 18) - 1) << 46;
// The masks cover bits 46 to 63 and 50 to 63, so a byte passes with odds of about 1 in 262144
// before the average size and 1 in 16384 after it.
constexpr quint64 kEasyMask = ((quint64(1) << 14) - 1) << 50;

const QByteArray kSideFileFirstLine("vantor-chunks 1");
const QByteArray kIndexMagic("VZI1");
// Magic, file size and chunk count make 16 bytes; each record takes 4 + 4 + 16 = 24.
constexpr int kIndexHeaderSize = 4 + 8 + 4;
constexpr int kIndexRecordSize = 4 + 4 + int(kChunkHashSize);
constexpr int kMaxNumberDigits = 18;

// Lowest byte first, whatever the processor's own order: 10000 in 4 bytes gives 10 27 00 00 in
// hex. Bits beyond the given width are dropped, so the value must fit.
void putLe(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

quint64 getLe(const char *data, int bytes)
{
    quint64 value = 0;
    // Starts at the highest byte and shifts it up. The cast through unsigned char keeps bytes from
    // 0x80 up from being sign-extended over the rest.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | quint64(static_cast<unsigned char>(data[i]));
    return value;
}

std::optional<qint64> parseNumber(const QByteArray &text)
{
    // 18 digits always fit a qint64, so toLongLong below cannot overflow. Signs, blanks and
    // leading zeros are refused too, which leaves each number a single spelling.
    if (text.isEmpty() || text.size() > kMaxNumberDigits)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    if (text.size() > 1 && text[0] == '0')
        return std::nullopt;
    return text.toLongLong();
}

bool isCrcText(const QByteArray &text)
{
    if (text.size() != 8)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

QString chunkFileName(const contentHash::Digest &hash, const QString &extension)
{
    return kFolder + QLatin1Char('/') + QString::fromLatin1(contentHash::toHex(hash)) + extension;
}

// Returns an empty string on success, else the reason. The entry joins side only as the last step,
// so a refused line adds nothing.
QString parseSideLine(const QList<QByteArray> &fields, SideFile &side)
{
    if (fields.size() != 7 || fields[0] != "file")
        return QStringLiteral("not a file line of 7 fields");
    const std::optional<QString> name = decodeUtf8Strictly(fields[1]);
    // The empty name needs its own test, because leadsOutOfWorkingFolder answers false for it.
    if (!name || name->isEmpty() || listedNames::leadsOutOfWorkingFolder(*name))
        return QStringLiteral("a name that is not UTF-8, empty or leads out of the client folder");
    Entry entry;
    entry.name = *name;
    const std::optional<qint64> size = parseNumber(fields[2]);
    const std::optional<contentHash::Digest> hash = contentHash::fromHex(fields[4]);
    if (!size || !isCrcText(fields[3]) || !hash)
        return QStringLiteral("a malformed size, CRC-32 or hash for %1").arg(*name);
    entry.size = *size;
    entry.crc = QString::fromLatin1(fields[3]);
    entry.hash = *hash;
    entry.indexName = QString::fromLatin1(fields[5]);
    entry.dataName = QString::fromLatin1(fields[6]);
    // Only the form of the names is checked here. The hashes they carry belong to the index and
    // data files, not to the listed file, so they are not compared with entry.hash.
    if (!hashInName(entry.indexName, kIndexExtension)
        || !hashInName(entry.dataName, kDataExtension))
        return QStringLiteral("chunk file names not of their form for %1").arg(*name);
    if (!side.emplace(*name, entry).second)
        return QStringLiteral("a repeated name: %1").arg(*name);
    return QString();
}

} // namespace

ChunkHash chunkHashOf(const char *data, size_t size)
{
    // sodium_init picks the fastest BLAKE2b code for this processor.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    ChunkHash hash;
    // Unkeyed, with the 16-byte length passed to BLAKE2b itself. That length is part of its
    // parameters, so the result is not the start of a longer BLAKE2b hash.
    crypto_generichash(
        hash.data(), hash.size(), reinterpret_cast<const unsigned char *>(data), size, nullptr, 0);
    return hash;
}

QString sideFileName()
{
    return mirrorFormat::kPatchListName + kSideFileSuffix;
}

QString indexNameFor(const contentHash::Digest &hash)
{
    return chunkFileName(hash, kIndexExtension);
}

QString dataNameFor(const contentHash::Digest &hash)
{
    return chunkFileName(hash, kDataExtension);
}

std::optional<contentHash::Digest> hashInName(const QString &name, const QString &extension)
{
    const QString prefix = kFolder + QLatin1Char('/');
    // The exact length leaves room for just 64 characters between prefix and extension, and rules
    // out a short name in which the two would overlap.
    if (!name.startsWith(prefix) || !name.endsWith(extension)
        || name.size() != prefix.size() + 64 + extension.size())
        return std::nullopt;
    return contentHash::fromHex(name.mid(prefix.size(), 64).toLatin1());
}

bool isMirrorOwnName(const QString &name)
{
    return name == sideFileName() || hashInName(name, kIndexExtension)
        || hashInName(name, kDataExtension);
}

bool offersChunkedForm(const QString &name, qint64 size, const QString &packExtension)
{
    return size >= kMinFileSize
        && mirrorFormat::travelsCompressed(mirrorFormat::extensionOf(name), packExtension);
}

qint64 maxPackedChunkSize()
{
    // For 262144 bytes this gives 262144 + 1024 = 263168. pack cannot exceed it for a chunk within
    // kMaxChunkSize, so parseIndex accepts whatever it yields for such a chunk.
    return qint64(ZSTD_COMPRESSBOUND(kMaxChunkSize));
}

QByteArray serializeIndex(const Index &index)
{
    QByteArray out = kIndexMagic;
    putLe(out, quint64(index.fileSize), 8);
    putLe(out, quint64(index.chunks.size()), 4);
    for (const Chunk &chunk : index.chunks) {
        putLe(out, chunk.size, 4);
        putLe(out, chunk.packedSize, 4);
        out.append(reinterpret_cast<const char *>(chunk.hash.data()), int(chunk.hash.size()));
    }
    return out;
}

qint64 maxIndexBytes(qint64 fileSize)
{
    // The last chunk alone may be shorter than the minimum, hence the one added. A file of 4 MiB
    // gives 256 + 1 = 257 chunks, so 16 + 257 * 24 = 6184 bytes.
    const qint64 chunks = std::min<qint64>(kMaxChunks, fileSize / kMinChunkSize + 1);
    return kIndexHeaderSize + chunks * kIndexRecordSize;
}

std::optional<Index> parseIndex(const QByteArray &bytes, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (bytes.size() < kIndexHeaderSize || !bytes.startsWith(kIndexMagic))
        return fail(QStringLiteral("not a chunk index of format 1"));
    Index index;
    index.fileSize = qint64(getLe(bytes.constData() + 4, 8));
    const quint64 count = getLe(bytes.constData() + 12, 4);
    // Checked before the count is used for the length or the resize, so a forged count cannot
    // cause a huge allocation.
    if (count > quint64(kMaxChunks))
        return fail(QStringLiteral("more than %1 chunks").arg(kMaxChunks));
    // With the length exact, every record read below lies inside bytes: two chunks need 16 + 2 *
    // 24 = 64.
    if (qint64(bytes.size()) != kIndexHeaderSize + qint64(count) * kIndexRecordSize)
        return fail(QStringLiteral("%1 bytes for %2 chunks").arg(bytes.size()).arg(count));
    index.chunks.resize(size_t(count));
    qint64 total = 0;
    for (size_t i = 0; i < index.chunks.size(); ++i) {
        const char *record = bytes.constData() + kIndexHeaderSize + qint64(i) * kIndexRecordSize;
        Chunk &chunk = index.chunks[i];
        chunk.size = quint32(getLe(record, 4));
        chunk.packedSize = quint32(getLe(record + 4, 4));
        std::memcpy(chunk.hash.data(), record + 8, chunk.hash.size());
        if (chunk.size == 0 || chunk.size > kMaxChunkSize || chunk.packedSize == 0
            || chunk.packedSize > maxPackedChunkSize())
            return fail(QStringLiteral("chunk %1 has a size out of bounds").arg(i));
        total += chunk.size;
    }
    // At most 262144 chunks of 262144 bytes are summed, 2^36 in all, so total cannot overflow. A
    // stored size with its top bit set turns negative in fileSize and fails here as well.
    if (total != index.fileSize)
        return fail(QStringLiteral("the chunks add up to %1 bytes, not the %2 of the file")
                        .arg(total)
                        .arg(index.fileSize));
    return index;
}

QByteArray serializeSideFile(const SideFile &side)
{
    QByteArray text = kSideFileFirstLine + '\n';
    // The map's order makes equal side files serialize to equal bytes. Names are written without
    // escaping, so they must hold no TAB or line end.
    for (const auto &item : side) {
        const Entry &entry = item.second;
        text += "file\t" + entry.name.toUtf8() + '\t' + QByteArray::number(entry.size) + '\t'
            + entry.crc.toLatin1() + '\t' + contentHash::toHex(entry.hash) + '\t'
            + entry.indexName.toLatin1() + '\t' + entry.dataName.toLatin1() + '\n';
    }
    return text;
}

std::optional<SideFile> parseSideFile(const QByteArray &bytes, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (bytes.size() > kMaxSideFileBytes)
        return fail(QStringLiteral("larger than %1 bytes").arg(kMaxSideFileBytes));
    if (!bytes.endsWith('\n'))
        return fail(QStringLiteral("its last line has no line end"));
    QList<QByteArray> lines = bytes.split('\n');
    // The text ends with a line end, so split leaves an empty last element that is no line. An
    // empty line elsewhere stays and fails in parseSideLine.
    lines.removeLast();
    if (lines.isEmpty() || lines[0] != kSideFileFirstLine)
        return fail(QStringLiteral("not a chunk list of format 1"));
    if (lines.size() - 1 > mirrorFormat::kMaxPatchListEntries)
        return fail(QStringLiteral("more than %1 entries").arg(mirrorFormat::kMaxPatchListEntries));
    SideFile side;
    for (int i = 1; i < lines.size(); ++i) {
        const QString problem = parseSideLine(lines[i].split('\t'), side);
        if (!problem.isEmpty())
            return fail(QStringLiteral("line %1: %2").arg(i + 1).arg(problem));
    }
    return side;
}

ChunkPacker::ChunkPacker()
    : context_(ZSTD_createCCtx())
{
}

ChunkPacker::~ChunkPacker()
{
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx *>(context_));
}

QByteArray ChunkPacker::pack(const char *data, size_t size)
{
    // zstd gives a null context when it runs out of memory; every pack then reports failure. Empty
    // is unambiguous, as even zero bytes of input make a frame with a header.
    if (!context_)
        return QByteArray();
    QByteArray out(int(ZSTD_compressBound(size)), Qt::Uninitialized);
    const size_t packed = ZSTD_compressCCtx(static_cast<ZSTD_CCtx *>(context_), out.data(),
        size_t(out.size()), data, size, kCompressionLevel);
    if (ZSTD_isError(packed))
        return QByteArray();
    out.truncate(int(packed));
    return out;
}

ChunkUnpacker::ChunkUnpacker()
    : context_(ZSTD_createDCtx())
{
}

ChunkUnpacker::~ChunkUnpacker()
{
    ZSTD_freeDCtx(static_cast<ZSTD_DCtx *>(context_));
}

bool ChunkUnpacker::unpack(const char *packed, size_t packedSize, char *out, size_t size)
{
    // ZSTD_decompressDCtx would decode several frames in a row, so trailing data must be refused
    // beforehand. For a broken frame the call returns an error code, which does not equal
    // packedSize either.
    if (!context_ || ZSTD_findFrameCompressedSize(packed, packedSize) != packedSize)
        return false; // not exactly one whole frame
    // One pass into a buffer of the index's size: a frame that would give more fails there.
    const size_t got
        = ZSTD_decompressDCtx(static_cast<ZSTD_DCtx *>(context_), out, size, packed, packedSize);
    return !ZSTD_isError(got) && got == size;
}

size_t boundaryIn(const unsigned char *data, size_t size)
{
    if (size <= size_t(kMinChunkSize))
        return size;
    const size_t end = std::min(size, size_t(kMaxChunkSize));
    const size_t normal = std::min(end, size_t(kAverageChunkSize));
    quint64 hash = 0;
    // The first 16 KiB are skipped unhashed, since no boundary may fall there. The hash starts
    // from zero in every chunk, so a boundary depends only on the bytes since the chunk's start.
    size_t i = size_t(kMinChunkSize);
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        // The byte that meets the mask still belongs to this chunk, hence i + 1.
        if (!(hash & kHardMask))
            return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if (!(hash & kEasyMask))
            return i + 1;
    }
    return end;
}

bool cut(QIODevice &in, const std::function<bool(const char *data, size_t size)> &onChunk,
    const std::function<bool()> &stop)
{
    // Refilled whenever less than a largest chunk is left, so every boundary sees the same
    // bytes whatever the reads return.
    constexpr size_t kBufferSize = 4 * 1024 * 1024;
    std::vector<unsigned char> buffer(kBufferSize);
    size_t begin = 0;
    size_t filled = 0;
    bool atEnd = false;
    for (;;) {
        // At the end of the device the rest is cut without refilling, down to a last chunk that
        // may be below the minimum size.
        if (!atEnd && filled - begin < size_t(kMaxChunkSize)) {
            std::memmove(buffer.data(), buffer.data() + begin, filled - begin);
            filled -= begin;
            begin = 0;
            while (!atEnd && filled < buffer.size()) {
                if (stop && stop())
                    return false;
                const qint64 got = in.read(reinterpret_cast<char *>(buffer.data() + filled),
                    qint64(buffer.size() - filled));
                if (got < 0)
                    return false;
                if (got == 0)
                    atEnd = true;
                filled += size_t(got);
            }
        }
        // Reached only at the end of the device, as an empty buffer is refilled before. An empty
        // device gives true without any call of onChunk.
        if (begin == filled)
            return true;
        const size_t length = boundaryIn(buffer.data() + begin, filled - begin);
        // The pointer leads into the buffer, which the next refill moves and overwrites, so
        // onChunk must copy what it wants to keep.
        if (!onChunk(reinterpret_cast<const char *>(buffer.data() + begin), length))
            return false;
        begin += length;
    }
}

} // namespace chunkedForm
