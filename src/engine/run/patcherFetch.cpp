// The patch worker's fetch of one queued file: attempts, the transfer into a temporary file
// beside the target, the checks of what arrives, and the unpacking of a ".bz".
#include "engine/run/patcher.h"

#include "engine/base/log.h"
#include "engine/files/bzip2File.h"
#include "engine/files/replacingFile.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/net/downloadReport.h"
#include "engine/net/http.h"
#include "engine/run/abortStatus.h"
#include "engine/run/logOperations.h"
#include "engine/run/queuedFile.h"
#include "engine/run/signedFormCheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>

namespace {

constexpr int kChunkSize = 1024;

Outcome signedMismatch(const QString &name, const Outcome &check)
{
    return Outcome::failure(
        QStringLiteral("%1 does not match the signed manifest: %2").arg(name, check.reason()));
}

} // namespace

void Patcher::downloadFile(const QueuedFile &file)
{
    for (int attempt = 0;; ++attempt) {
        throwIfInterrupted();
        if (attempt > 0)
            LOG_INFO(logger, logOperation::downloadFile,
                // One pass: a URL's own "%3A" must not be taken for a placeholder.
                QStringLiteral("Downloading %1 from %2, attempt %3")
                    .arg(file.name, file.url, QString::number(attempt)));
        emit comm->progressCurrent(0);
        Outcome fetched;
        try {
            fetched = fetchOnce(file);
        } catch (const OutOfSpace &full) {
            abortOutOfSpace(logOperation::downloadFile, full);
        } catch (const FileInUse &held) {
            abortFileInUse(logOperation::downloadFile, held);
        }
        if (fetched.stopped())
            throw Interrupted {}; // the temporary file goes, the previous file stays
        if (fetched.ok())
            break;
        if (attempt > settings_.maxNetworkRetries) {
            const QString reason = QStringLiteral("Unable to download: %1").arg(file.url);
            LOG_ERROR_REASON(logger, logOperation::downloadFile, reason, fetched.reason());
            abort(AbortKind::DownloadFailed, reason);
        }
    }
    if (file.unpack) {
        emit comm->statusCurrent(QStringLiteral("Extracting %1...").arg(file.name));
        bz2Decompress(file.name, file.unpackedForm());
    }
}

// One attempt: the body goes into a temporary file beside the target, which replaces the
// target only once the whole body has arrived.
Outcome Patcher::fetchOnce(const QueuedFile &queued)
{
    const QString &local = queued.name;
    const mirrorManifest::Form *expected = queued.arrivingForm();
    const QFileInfo info(queued.path);
    if (info.isDir())
        return Outcome::failure(QStringLiteral("a folder stands under the name %1").arg(local));
    ReplacingFile file(queued.path);
    // Most files go into folders that exist: the folder is made only when the file cannot be
    // created without it.
    Outcome opened = file.open();
    if (!opened.ok() && !QDir().mkpath(info.path()))
        return Outcome::failure(QStringLiteral("cannot create the folder %1").arg(info.path()));
    if (!opened.ok())
        opened = file.open();
    if (!opened.ok())
        return Outcome::failure(QStringLiteral("cannot write %1: %2").arg(local, opened.reason()));
    diskSpace::Guard space(info.path(), local, diskSpaceQuery_); // made absolute when read

    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> announced;
    qint64 received = 0;
    Outcome written;
    downloadReport::Throttle throttle;
    const auto emitReport = [&](const downloadReport::Report &report) {
        emit comm->statusCurrent(downloadReport::downloadingText(local, report.speed));
        emit comm->progressCurrent(report.percent);
    };
    // Signed builds: the manifest's size bounds the body, whose hash is taken as it arrives.
    std::optional<SignedFormCheck> signedCheck;
    if (expected)
        signedCheck.emplace(*expected);
    Outcome matched; // what the signed check refused as the body arrived
    const http::HeadersHandler onHeaders = [&](std::optional<qint64> length) {
        announced = length;
        if (signedCheck)
            matched = signedCheck->checkAnnounced(length);
        if (!matched.ok())
            return false;
        return !length || space.admits(*length);
    };
    const http::BodyHandler onBody = [&](const char *data, size_t size) {
        if (signedCheck) {
            matched = signedCheck->add(data, size);
            if (!matched.ok())
                return false;
        }
        // The piece is written whole (fewer, larger writes); its chunks are reported after.
        if (!space.allows(qint64(size)))
            return false;
        written = file.write(data, qint64(size));
        if (!written.ok())
            return false;
        if (!announced)
            return true;
        // With an announced length every 1024-byte chunk has its report computed; reports
        // reach the window at a bounded rate.
        for (size_t done = 0; done < size;) {
            const qint64 chunk = qint64(std::min<size_t>(kChunkSize, size - done));
            done += size_t(chunk);
            received += chunk;
            const qint64 elapsedNs = clock.nsecsElapsed();
            const std::optional<downloadReport::Speed> speed
                = downloadReport::speedOf(received, double(elapsedNs) / 1e9);
            if (!speed)
                continue; // no measurable time yet: this chunk has no report
            const downloadReport::Report report { *speed,
                downloadReport::percentOf(received, *announced) };
            if (throttle.offer(report, elapsedNs / 1000000))
                emitReport(report);
        }
        return true;
    };
    // A report held back stays so only until its time has come, also while nothing arrives.
    const http::TickHandler onTick = [&] {
        if (const auto due = throttle.takeDue(clock.nsecsElapsed() / 1000000))
            emitReport(*due);
    };
    const http::Result result = httpClient().stream(queued.requestUrl, onHeaders, onBody, onTick);
    if (result.outcome.stopped())
        return result.outcome;
    // The last chunk's report always reaches the window, as the attempt ends (the file in
    // place or not): just before the next file's first emission, so that the window takes
    // both at one wake-up.
    const auto lastReport = qScopeGuard([&] {
        if (const std::optional<downloadReport::Report> pending = throttle.takePending())
            emitReport(*pending);
    });
    if (!matched.ok())
        return signedMismatch(local, matched);
    if (space.refused() || (!written.ok() && space.ranOut()))
        throw OutOfSpace { space.reason(), space.detail() }; // the temporary file goes
    if (!written.ok())
        return Outcome::failure(QStringLiteral("cannot write %1: %2").arg(local, written.reason()));
    if (!result.ok())
        return result.outcome;
    if (signedCheck)
        matched = signedCheck->checkWhole();
    if (!matched.ok())
        return signedMismatch(local, matched);
    const Outcome committed = file.commit();
    if (!committed.ok() && file.targetHeld())
        throw FileInUse { local, committed.reason() }; // the temporary file goes
    if (!committed.ok())
        return Outcome::failure(
            QStringLiteral("cannot put %1 in place: %2").arg(local, committed.reason()));
    return Outcome::success();
}

void Patcher::bz2Decompress(const QString &path, const mirrorManifest::Form *expected)
{
    Outcome outcome;
    bool targetHeld = false;
    const QString target = mirrorFormat::targetNameFor(path);
    const QString compressedPath = diskPathOf(path);
    const QString targetPath = diskPathOf(target);
    diskSpace::Guard space(QFileInfo(targetPath).path(), target, diskSpaceQuery_);
    if (target.isEmpty()) {
        outcome = Outcome::failure(
            QStringLiteral("%1 does not end in .bz; it would be unpacked onto itself").arg(path));
    } else {
        bzip2File::Extraction extraction(compressedPath, targetPath);
        extraction.setSpaceGuard(&space);
        outcome = extraction.open();
        if (outcome.ok()) {
            LOG_DEBUG(
                logger, logOperation::bz2Decompress, QStringLiteral("Decompressing %1").arg(path));
            // Signed builds: the unpacked file is the manifest's, bounded and hashed as it is
            // written.
            std::optional<SignedFormCheck> signedCheck;
            if (expected) {
                signedCheck.emplace(*expected);
                extraction.setOutputLimit(signedCheck->expectedSize());
                extraction.setOutputObserver([&signedCheck](const char *data, size_t size) {
                    (void)signedCheck->add(data, size); // beyond the limit unpack fails anyway
                });
            }
            outcome = extraction.unpack([this] { return stopRequested(); }, kChunkSize);
            if (outcome.stopped()) {
                extraction.cancel(); // the previous target stays
                QFile::remove(compressedPath);
                throw Interrupted {};
            }
            if (outcome.ok() && signedCheck && !signedCheck->checkWhole().ok())
                outcome = Outcome::failure(
                    QStringLiteral("%1 does not match the signed manifest").arg(target));
            if (outcome.ok()) {
                outcome = extraction.commit();
                targetHeld = !outcome.ok() && extraction.targetHeld();
            }
            if (outcome.ok() && !QFile::remove(compressedPath))
                outcome = Outcome::failure(QStringLiteral("cannot delete %1").arg(path));
        }
    }
    if (outcome.ok())
        return;
    // A compressed file that cannot be unpacked is of no use; the previous target stays.
    if (!target.isEmpty())
        QFile::remove(compressedPath);
    if (space.refused())
        abortOutOfSpace(logOperation::bz2Decompress, { space.reason(), space.detail() });
    if (targetHeld)
        abortFileInUse(logOperation::bz2Decompress, { target, outcome.reason() });
    const QString reason = QStringLiteral("Unable to extract %1").arg(path);
    LOG_ERROR_REASON(logger, logOperation::bz2Decompress, reason, outcome.reason());
    abort(AbortKind::ExtractFailed, reason);
}
