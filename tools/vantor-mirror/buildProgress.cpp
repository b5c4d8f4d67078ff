#include "buildProgress.h"

#include "bzip2Compress.h"

#include <QElapsedTimer>
#include <QTextStream>

#include <memory>

namespace {

constexpr qint64 kReportIntervalMs = 1000;

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 0);
}

} // namespace

std::function<void(qint64 done, qint64 total)> byteProgress(
    const QString &name, std::mutex &lock, QTextStream &out)
{
    auto sinceReport = std::make_shared<QElapsedTimer>();
    return [name, &lock, &out, sinceReport](qint64 done, qint64 total) {
        if (total <= kCompressionSliceBytes || done >= total)
            return;
        if (sinceReport->isValid() && sinceReport->elapsed() < kReportIntervalMs)
            return;
        sinceReport->start();
        std::lock_guard<std::mutex> guard(lock);
        out << QStringLiteral("compressing %1: %2 of %3 MB\n")
                   .arg(name, megabytes(done), megabytes(total));
        out.flush();
    };
}
