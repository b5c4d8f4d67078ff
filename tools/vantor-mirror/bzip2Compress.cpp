#include "bzip2Compress.h"

#include <QFile>
#include <QSaveFile>

#include <bzlib.h>

#include <vector>

namespace {

const int kBlockSize = 1 << 20;

class Compressor {
public:
    Compressor() { ok_ = BZ2_bzCompressInit(&stream_, 9, 0, 0) == BZ_OK; }
    ~Compressor() { BZ2_bzCompressEnd(&stream_); }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;

    bool ok() const { return ok_; }

    // Feeds input (all of it) and writes what comes out; finish ends the stream.
    bool feed(const char *data, int size, bool finish, QSaveFile &out)
    {
        stream_.next_in = const_cast<char *>(data);
        stream_.avail_in = static_cast<unsigned>(size);
        for (;;) {
            stream_.next_out = output_.data();
            stream_.avail_out = static_cast<unsigned>(output_.size());
            const int result = BZ2_bzCompress(&stream_, finish ? BZ_FINISH : BZ_RUN);
            const qint64 produced = qint64(output_.size()) - stream_.avail_out;
            if (produced > 0 && out.write(output_.data(), produced) != produced)
                return false;
            if (finish ? result == BZ_STREAM_END : (result == BZ_RUN_OK && stream_.avail_in == 0))
                return true;
            if (result != BZ_RUN_OK && result != BZ_FINISH_OK)
                return false;
        }
    }

private:
    bz_stream stream_ = {};
    bool ok_ = false;
    std::vector<char> output_ = std::vector<char>(kBlockSize);
};

} // namespace

QString compressFile(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    Compressor compressor;
    if (!compressor.ok())
        return QStringLiteral("cannot start the bzip2 compressor");
    std::vector<char> block(kBlockSize);
    for (;;) {
        const qint64 got = in.read(block.data(), kBlockSize);
        if (got < 0)
            return QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
        const bool last = got == 0;
        if (!compressor.feed(block.data(), int(got), last, out))
            return QStringLiteral("cannot compress into %1: %2").arg(target, out.errorString());
        if (last)
            break;
    }
    if (!out.flush() || !out.commit()) // flush: a failed last write must fail here
        return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    return QString();
}
