/*
 * Streams a bzip2 file through libbz2 into a replacing output file. Control runs open(), unpack(),
 * commit(), and extractFile() chains them, skipping the later steps once an outcome is not ok. In
 * unpack() each input chunk is decompressed into a 64 KiB buffer, and each piece passes the output
 * limit, the space guard and the observer before it is written. The decompressor and the inStream
 * flag outlive a chunk, because streams may begin and end anywhere in one.
 */
#include "engine/files/bzip2File.h"

#include <bzlib.h>

#include <QFileInfo>

#include <cstring>
#include <vector>

namespace bzip2File {

namespace {

// One libbz2 decompressor; a new one is started for every concatenated stream.
class Decompressor {
public:
    // A zeroed struct has null allocator pointers, which makes libbz2 use malloc and free.
    Decompressor() { std::memset(&stream_, 0, sizeof stream_); }
    ~Decompressor() { end(); }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;

    bool begin()
    {
        // The previous stream's state has to be released before the memset wipes the pointer to
        // it, or it would leak.
        end();
        std::memset(&stream_, 0, sizeof stream_);
        active_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
        return active_;
    }
    void end()
    {
        // Ends only what was successfully started, so unpack() can call this at an end mark and
        // the destructor can call it again.
        if (active_)
            BZ2_bzDecompressEnd(&stream_);
        active_ = false;
    }
    bz_stream &stream() { return stream_; }

private:
    bz_stream stream_;
    bool active_ = false;
};

// Compares only the bytes at hand, since a chunk may end inside the header: a lone "B" passes, and
// libbz2 checks the rest when it arrives.
bool looksLikeStreamStart(const char *data, size_t size)
{
    static const char magic[] = { 'B', 'Z', 'h' };
    return std::memcmp(data, magic, size < sizeof magic ? size : sizeof magic) == 0;
}

} // namespace

Extraction::Extraction(const QString &compressedPath, const QString &targetPath)
    : compressedPath_(compressedPath)
    , input_(compressedPath)
    , output_(targetPath)
{
}

Extraction::~Extraction()
{
    cancel();
}

Outcome Extraction::open()
{
    const QFileInfo target(output_.targetPath());
    // Checked before the output is opened. Both paths are made absolute, so a relative and a full
    // spelling of one path are seen as equal.
    if (target.absoluteFilePath() == QFileInfo(compressedPath_).absoluteFilePath())
        return Outcome::failure(QStringLiteral("target is the compressed file itself"));
    if (target.isDir())
        return Outcome::failure(QStringLiteral("target is a folder"));
    const Outcome opened = output_.open();
    if (!opened.ok())
        return Outcome::failure(QStringLiteral("cannot write target: ") + opened.reason());
    if (!input_.open(QIODevice::ReadOnly))
        return Outcome::failure(
            QStringLiteral("cannot read compressed file: ") + input_.errorString());
    return Outcome::success();
}

Outcome Extraction::unpack(const std::function<bool()> &stop, int chunkSize)
{
    // chunkSize must be above 0, since a read of 0 bytes is taken below for the end of the file.
    std::vector<char> in(static_cast<size_t>(chunkSize));
    std::vector<char> out(64 * 1024);
    Decompressor decompressor;
    bool inStream = false; // a stream has begun and not yet reached its end mark
    int streams = 0;
    for (;;) {
        if (stop && stop())
            return Outcome::stop();
        const qint64 got = input_.read(in.data(), chunkSize);
        if (got < 0)
            return Outcome::failure(
                QStringLiteral("cannot read compressed file: ") + input_.errorString());
        if (got == 0)
            break;
        char *next = in.data();
        unsigned int left = static_cast<unsigned int>(got);
        while (left > 0) {
            if (!inStream) {
                // What follows a complete stream must be another one. A file that does
                // not start as one at all is another kind of file (often a server's HTML
                // error page stored under the .bz name).
                if (!looksLikeStreamStart(next, left))
                    return Outcome::failure(streams == 0
                            ? QStringLiteral("no bzip2 stream found (the file does not start with "
                                             "\"BZh\")")
                            : QStringLiteral("data after the end of the bzip2 stream"));
                if (!decompressor.begin())
                    return Outcome::failure(QStringLiteral("cannot start the bzip2 decompressor"));
                inStream = true;
                ++streams;
            }
            bz_stream &stream = decompressor.stream();
            stream.next_in = next;
            stream.avail_in = left;
            int status = BZ_OK;
            // One chunk can fill the output buffer many times. A full buffer means libbz2 may hold
            // more output even with no input left, so the loop goes on. If a chunk yields 150000
            // bytes, the rounds give 65536, 65536 and 18928; the last leaves space in the buffer
            // and ends the loop.
            do {
                stream.next_out = out.data();
                stream.avail_out = static_cast<unsigned int>(out.size());
                status = BZ2_bzDecompress(&stream);
                if (status != BZ_OK && status != BZ_STREAM_END)
                    return Outcome::failure(
                        QStringLiteral("invalid bzip2 data (libbz2 status %1)").arg(status));
                // Can be 0, for instance while libbz2 is still collecting a block, hence the
                // checks for produced > 0 below.
                const qint64 produced = static_cast<qint64>(out.size() - stream.avail_out);
                // Checked before the piece is handed on, and written_ counts across concatenated
                // streams. With a limit of 100000 the first 65536 bytes pass, and a second full
                // buffer fails without being written.
                if (limit_ >= 0 && written_ + produced > limit_)
                    return Outcome::failure(
                        QStringLiteral("unpacks to more than the %1 bytes announced").arg(limit_));
                if (produced > 0 && space_ && !space_->allows(produced))
                    return Outcome::failure(space_->reason());
                if (produced > 0 && observer_)
                    observer_(out.data(), size_t(produced));
                if (produced > 0) {
                    const Outcome wrote = output_.write(out.data(), produced);
                    // A failed write is reported as lack of space when a new reading shows the
                    // disk to be full, otherwise with the output's own reason.
                    if (!wrote.ok() && space_ && space_->ranOut())
                        return Outcome::failure(space_->reason());
                    if (!wrote.ok())
                        return Outcome::failure(
                            QStringLiteral("cannot write target: ") + wrote.reason());
                }
                written_ += produced;
            } while (status == BZ_OK && (stream.avail_in > 0 || stream.avail_out == 0));
            // After an end mark the unread bytes belong to the next stream. If it lies 700 bytes
            // into a 1024-byte chunk, the remaining 324 go round the loop again and must start
            // with a stream header.
            next = stream.next_in;
            left = stream.avail_in;
            if (status == BZ_STREAM_END) {
                decompressor.end();
                inStream = false;
            }
        }
    }
    if (inStream)
        return Outcome::failure(QStringLiteral("bzip2 stream ends before its end mark"));
    // Only an empty file gets here with no streams, as the first byte of any other either starts
    // one or fails above.
    if (streams == 0)
        return Outcome::failure(QStringLiteral("no bzip2 stream found (the file is empty)"));
    return Outcome::success();
}

Outcome Extraction::commit()
{
    input_.close();
    const Outcome committed = output_.commit();
    if (!committed.ok())
        return Outcome::failure(
            QStringLiteral("cannot put target in place: ") + committed.reason());
    return Outcome::success();
}

void Extraction::cancel()
{
    input_.close();
    output_.cancel();
}

Outcome extractFile(
    const QString &compressedPath, const QString &targetPath, const std::function<bool()> &stop)
{
    // Its destructor cancels the extraction, so a failure or a stop needs no cleanup here.
    Extraction extraction(compressedPath, targetPath);
    Outcome outcome = extraction.open();
    if (outcome.ok())
        outcome = extraction.unpack(stop);
    if (outcome.ok())
        outcome = extraction.commit();
    return outcome;
}

} // namespace bzip2File
