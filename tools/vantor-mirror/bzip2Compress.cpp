#include "bzip2Compress.h"

#include <QFile>
#include <QSaveFile>

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

void SliceBudget::acquire()
{
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [this] { return free_ > 0; });
    --free_;
}

void SliceBudget::release()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++free_;
    }
    freed_.notify_one();
}

namespace {

// One slice as a complete bzip2 stream, the way `bzip2 -9` writes it.
bool compressSlice(const std::vector<char> &input, std::vector<char> &output)
{
    // libbz2's documented bound: 1 % more than the input and 600 bytes.
    output.resize(input.size() + input.size() / 100 + 601);
    unsigned int size = static_cast<unsigned int>(output.size());
    const int result = BZ2_bzBuffToBuffCompress(output.data(), &size,
        const_cast<char *>(input.data()), static_cast<unsigned int>(input.size()), 9, 0, 0);
    output.resize(size);
    return result == BZ_OK;
}

// The slices of one file, shared by the threads that compress them. Each thread takes the
// next slice only once the budget lets it hold one, so the lowest slice not yet written is
// always held by a thread that can go on: the writes in order never wait for ever.
class SlicedCompression {
public:
    SlicedCompression(QFile &in, QSaveFile &out, const CompressionSettings &settings)
        : in_(in)
        , out_(out)
        , settings_(settings)
        , total_(in.size())
        , slices_(total_ == 0 ? 1 : (total_ + kCompressionSliceBytes - 1) / kCompressionSliceBytes)
    {
    }

    qint64 slices() const { return slices_; }

    void work()
    {
        std::vector<char> input, output;
        for (;;) {
            if (settings_.budget)
                settings_.budget->acquire();
            const qint64 slice = failed_ ? -1 : taken_++;
            const bool mine = slice < slices_;
            if (mine)
                compressAndWrite(slice, input, output);
            if (settings_.budget)
                settings_.budget->release();
            if (!mine)
                return;
        }
    }

    QString error() const { return error_; }

private:
    void compressAndWrite(qint64 slice, std::vector<char> &input, std::vector<char> &output)
    {
        if (!read(slice, input))
            return fail(
                QStringLiteral("cannot read %1: %2").arg(in_.fileName(), in_.errorString()));
        if (!compressSlice(input, output))
            return fail(QStringLiteral("cannot compress %1").arg(in_.fileName()));
        std::unique_lock<std::mutex> guard(lock_);
        turn_.wait(guard, [&] { return written_ == slice || !error_.isEmpty(); });
        if (!error_.isEmpty())
            return;
        if (out_.write(output.data(), qint64(output.size())) != qint64(output.size())) {
            error_ = QStringLiteral("cannot write %1: %2").arg(out_.fileName(), out_.errorString());
            failed_ = true;
        } else {
            ++written_;
            if (settings_.progress)
                settings_.progress(std::min(total_, written_ * kCompressionSliceBytes), total_);
        }
        turn_.notify_all();
    }

    bool read(qint64 slice, std::vector<char> &input)
    {
        std::lock_guard<std::mutex> guard(readLock_);
        const qint64 offset = slice * kCompressionSliceBytes;
        input.resize(size_t(std::min(kCompressionSliceBytes, total_ - offset)));
        return in_.seek(offset)
            && in_.read(input.data(), qint64(input.size())) == qint64(input.size());
    }

    void fail(const QString &error)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (error_.isEmpty())
            error_ = error;
        failed_ = true;
        turn_.notify_all();
    }

    QFile &in_;
    QSaveFile &out_;
    const CompressionSettings &settings_;
    const qint64 total_;
    const qint64 slices_;
    std::mutex readLock_; // guards the source
    std::mutex lock_; // guards the target, error_ and written_
    std::condition_variable turn_;
    std::atomic<qint64> taken_ { 0 }; // slices handed out; beyond the last: none left
    std::atomic<bool> failed_ { false };
    qint64 written_ = 0;
    QString error_;
};

} // namespace

QString compressFile(
    const QString &source, const QString &target, const CompressionSettings &settings)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    SlicedCompression compression(in, out, settings);
    const qint64 helpers = std::min<qint64>(settings.threads, compression.slices()) - 1;
    std::vector<std::thread> threads;
    for (qint64 i = 0; i < helpers; ++i)
        threads.emplace_back([&compression] { compression.work(); });
    compression.work();
    for (std::thread &thread : threads)
        thread.join();
    if (!compression.error().isEmpty())
        return compression.error();
    if (!out.flush() || !out.commit()) // flush: a failed last write must fail here
        return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    return QString();
}
