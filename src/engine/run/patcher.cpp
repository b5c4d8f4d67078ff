// The patch run itself: its order of steps, the run lock, the patch list, and how a run ends
// (abort, interruption). The steps are in patcherSelfUpdate.cpp, patcherManifest.cpp,
// patcherQueue.cpp, patcherFetch.cpp and patcherDelta.cpp.
#include "engine/run/patcher.h"

#include "engine/base/failure.h"
#include "engine/base/log.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/net/http.h"
#include "engine/run/abortStatus.h"
#include "engine/run/logOperations.h"
#include "platform/platform.h"

namespace {

constexpr int kPauseSliceMs = 20;
// How often a launcher that waits for another one's run looks at the run lock.
constexpr int kRunLockPollMs = 200;

} // namespace

Patcher::Patcher(PatcherCommunication *comm, RunSettings settings)
    : QThread(nullptr)
    , comm(comm)
    , settings_(std::move(settings))
{
}

Patcher::~Patcher()
{
    wait();
    (void)runEnded_.load(std::memory_order_acquire);
}

void Patcher::setLogger(Logger &log)
{
    logger = &log;
    LOG_INFO(logger, logOperation::setLogger, QStringLiteral("Logger -> Patcher"));
}

void Patcher::run()
{
    try {
        emit comm->disableButtons();
        platform::FileLock runLock; // held until the run is over, however it ends
        takeRunLock(runLock);
        emit comm->statusTotal(QStringLiteral("Checking updates."));
        emit comm->statusCurrent(QStringLiteral("Obtaining version file."));

        LOG_INFO(logger, logOperation::run, QStringLiteral("Downloading patchlist..."));
        bool haveList = false;
        QString refusal; // why the last mirror's list was refused (signed builds)
        for (const QString &mirror : settings_.patchFileUrls) {
            throwIfInterrupted();
            LOG_INFO(logger, logOperation::run,
                QStringLiteral("Downloading patchlist from da %1").arg(mirror));
            patchFile = getPatchFile(mirror);
            if (patchFile && !patchFile->isEmpty()) {
                // A signed build takes a list only with its manifest, like a mirror that failed.
                if (signedMirrors()) {
                    const Outcome verified = verifyManifest(mirror);
                    if (!verified.ok()) {
                        refusal = verified.reason();
                        patchFile.reset();
                        continue;
                    }
                }
                haveList = true;
                break;
            }
        }
        throwIfInterrupted();
        if (!haveList && !refusal.isEmpty())
            abort(
                AbortKind::NoPatchList, QStringLiteral("Unable to download patchlist: ") + refusal);
        if (!haveList)
            abort(AbortKind::NoPatchList, QStringLiteral("Unable to download patchlist"));
        LOG_INFO(logger, logOperation::run, QStringLiteral("Patchlist downloaded!"));

        emit comm->statusTotal(QStringLiteral("Checking patcher updates."));
        LOG_INFO(logger, logOperation::run, QStringLiteral("Checking patcher updates."));
        const std::optional<QString> versionText = getRemove(mirrorFormat::kVersionKey);
        bool numeric = false;
        const int newVersion = versionText ? versionText->trimmed().toInt(&numeric, 10) : 0;
        if (!numeric)
            abort(AbortKind::InvalidPatchList,
                QStringLiteral("Invalid patchlist: Version is missing or not a whole number"));
        const std::optional<QString> remotePatchUrl = getRemove(mirrorFormat::kNewPatchUrlKey);
        const std::optional<QString> remoteScriptUrl = getRemove(mirrorFormat::kNewScriptUrlKey);
        LOG_INFO(logger, logOperation::run,
            QStringLiteral("Current version %1, server version %2")
                .arg(settings_.currentVersion)
                .arg(newVersion));
        updateMySelf(newVersion, remotePatchUrl, remoteScriptUrl);

        throwIfInterrupted();
        emit comm->statusTotal(QStringLiteral("Checking client updates."));
        LOG_INFO(logger, logOperation::run, QStringLiteral("Checking client updates."));
        updateFiles(getRemove(mirrorFormat::kPatchUrlKey));

        throwIfInterrupted();
        emit comm->statusCurrent(QStringLiteral("Idle."));
        // Files the manifest left out are not up to date: the line says so, not "done".
        emit comm->statusTotal(notInManifest_ > 0
                ? incompleteStatusText(notInManifest_)
                : QStringLiteral("Update done. Press Start to play!"));
        emit comm->progressTotal(100);
        emit comm->progressCurrent(100);
        emit comm->enableButtons();
        LOG_INFO(logger, logOperation::run, QStringLiteral("Patching done!"));
        emit comm->finished();
    } catch (const Aborted &) {
        // abort() has logged and emitted; nothing more happens.
    } catch (const Interrupted &) {
        // The window is closing: end quietly.
    } catch (const std::exception &failure) {
        // Nothing is meant to get here (memory exhausted, say); end the run as any failure does.
        try {
            abort(AbortKind::Unexpected,
                QStringLiteral("Unexpected failure: %1")
                    .arg(QString::fromLocal8Bit(failure.what())));
        } catch (const Aborted &) {
        }
    }
    runEnded_.store(true, std::memory_order_release);
}

// One patch run per folder: a second launcher started here waits, saying so, until the
// first one's run is over; closing its window ends the wait. The lock spans the whole
// run, so nobody writes newpatch.exe or newpatch.bat between their check and the end of
// the update script, nor a client file beside another run's fetch. A launcher that the
// update script starts waits here too and goes on once this run is over; the run never
// waits for that launcher, only for the script.
void Patcher::takeRunLock(platform::FileLock &runLock)
{
    bool told = false;
    bool toldLink = false;
    for (;;) {
        const platform::FileLock::Attempt attempt = runLock.tryLock(settings_.runLockPath);
        if (runLock.replacedLink() && !toldLink) {
            LOG_WARNING(logger, logOperation::run,
                QStringLiteral("%1 was a link: replaced by a file of its own")
                    .arg(settings_.runLockPath));
            toldLink = true;
        }
        if (attempt == platform::FileLock::Attempt::Locked)
            return;
        if (attempt == platform::FileLock::Attempt::Failed)
            abort(AbortKind::FolderNotLocked,
                QStringLiteral("Unable to lock %1").arg(settings_.runLockPath));
        if (!told) {
            const QString waiting
                = QStringLiteral("Waiting for another launcher in this folder...");
            emit comm->statusTotal(waiting);
            LOG_INFO(logger, logOperation::run, waiting);
            told = true;
        }
        pauseInterruptibly(kRunLockPollMs);
    }
}

std::optional<QString> Patcher::getRemove(const QString &index)
{
    if (!patchFile)
        return std::nullopt;
    const std::optional<QString> raw = patchFile->value(index);
    if (!raw || raw->isEmpty())
        return std::nullopt;
    patchFile->remove(index);
    QString value = *raw;
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
    return value;
}

std::optional<PatchList> Patcher::getPatchFile(const QString &mirror)
{
    const QString text = downloadString(mirror);
    listText_ = text;
    listUrl_ = mirror;
    if (text.isEmpty())
        return std::nullopt;
    std::optional<PatchList> table = parsePatchList(text, mirrorFormat::kMaxPatchListEntries);
    if (!table) {
        // Refused whole: half a list would patch half a client.
        LOG_ERROR_REASON(logger, logOperation::getPatchFile,
            QStringLiteral("Unable to download %1").arg(mirror),
            QStringLiteral("the patch list has more than %1 entries")
                .arg(mirrorFormat::kMaxPatchListEntries));
    }
    return table;
}

QString Patcher::downloadString(const QString &remote)
{
    QByteArray body;
    const http::Result result = httpClient().get(remote, &body, mirrorFormat::kMaxPatchListBytes);
    if (result.outcome.stopped())
        throw Interrupted {};
    Outcome outcome = result.outcome;
    std::optional<QString> text;
    if (outcome.ok()) {
        text = decodeUtf8Strictly(body);
        if (!text)
            outcome = Outcome::failure(QStringLiteral("the body is not valid UTF-8"));
    }
    if (!outcome.ok()) {
        LOG_ERROR_REASON(logger, logOperation::downloadString,
            QStringLiteral("Unable to download %1").arg(remote), outcome.reason());
        return QString();
    }
    return *text;
}

void Patcher::abort(AbortKind kind, const QString &reason, const QString &heldFile)
{
    LOG_CRITICAL(logger, logOperation::abort, reason);
    // The labels would otherwise keep the last step's texts beside the Start button, and a
    // player would start an outdated client unaware. Before enableButtons, so the window says
    // so when the button comes back.
    emit comm->statusTotal(abortStatusText(kind, heldFile));
    emit comm->enableButtons();
    emit comm->finished();
    throw Aborted {};
}

void Patcher::abortOutOfSpace(const char *operation, const OutOfSpace &failure)
{
    // The record carries the caller's operation; its trace names this place.
    logErrorWithTrace(logger, operation, failure.reason,
        describeFailure(failure.detail, __FILE__, __LINE__, __func__));
    abort(AbortKind::DiskFull, failure.reason);
}

void Patcher::abortFileInUse(const char *operation, const FileInUse &held)
{
    const QString reason = fileInUseReason(held.name);
    logErrorWithTrace(
        logger, operation, reason, describeFailure(held.detail, __FILE__, __LINE__, __func__));
    abort(AbortKind::FileInUse, reason, held.name);
}

http::Client &Patcher::httpClient()
{
    if (!http_) {
        http_ = std::make_unique<http::Client>(
            http::Limits { settings_.connectTimeoutMs, settings_.stallTimeoutMs });
        http_->setStopCheck([this] { return stopRequested(); });
        http_->setProxyLog(logger);
    }
    return *http_;
}

void Patcher::throwIfInterrupted() const
{
    if (stopRequested())
        throw Interrupted {};
}

void Patcher::pauseInterruptibly(int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += kPauseSliceMs) {
        throwIfInterrupted();
        QThread::msleep(kPauseSliceMs);
    }
}
