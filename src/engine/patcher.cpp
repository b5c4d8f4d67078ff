#include "engine/patcher.h"

#include "engine/abortStatus.h"
#include "engine/bzip2File.h"
#include "engine/clientFiles.h"
#include "engine/clientFolderNames.h"
#include "engine/config.h"
#include "engine/contentHash.h"
#include "engine/downloadReport.h"
#include "engine/failure.h"
#include "engine/http.h"
#include "engine/leftovers.h"
#include "engine/listedNames.h"
#include "engine/log.h"
#include "engine/minisign.h"
#include "engine/mirrorFormat.h"
#include "engine/replacingFile.h"
#include "engine/updateSignature.h"
#include "platform/platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>

namespace {

constexpr int kChunkSize = 1024;
constexpr int kPauseBeforeScriptMs = 1000;
constexpr int kPauseSliceMs = 20;
// How often a launcher that waits for another one's run looks at the run lock.
constexpr int kRunLockPollMs = 200;
constexpr qint64 kMaxReleaseFileBytes = 64;

bool signedMirrors()
{
    return !Config::mirrorPublicKey.isEmpty();
}

// The highest manifest release this client folder has accepted, as far as it is known, and why
// it is not when it is not (a WARNING for the log): then only the release verified now is
// known, and it is kept as the new floor. Never read through a link: the file is the launcher's
// own.
struct AcceptedRelease {
    qint64 release = 0;
    QString unknown;
};

std::optional<qint64> parseAcceptedRelease(const QByteArray &text)
{
    const QByteArray number = text.trimmed();
    if (number.isEmpty() || number.size() > mirrorManifest::kMaxReleaseDigits)
        return std::nullopt;
    for (const char c : number)
        if (c < '0' || c > '9')
            return std::nullopt;
    return number.toLongLong();
}

AcceptedRelease acceptedRelease()
{
    const QString &name = clientFolder::kAcceptedReleaseFile;
    const QString unknown
        = QStringLiteral("the release accepted before is unknown, any signed release is taken");
    QFile file(name);
    if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
        return { 0,
            QStringLiteral("%1 is missing: no release accepted before is known, any signed "
                           "release is taken")
                .arg(name) };
    if (!platform::openOwnFileForReading(file))
        return { 0,
            QStringLiteral("%1 cannot be read (%2): %3").arg(name, file.errorString(), unknown) };
    const std::optional<qint64> release = parseAcceptedRelease(file.read(kMaxReleaseFileBytes + 1));
    if (!release)
        return { 0, QStringLiteral("%1 is garbled: %2").arg(name, unknown) };
    return { *release, QString() };
}

Outcome keepAcceptedRelease(qint64 release)
{
    ReplacingFile file(clientFolder::kAcceptedReleaseFile);
    const QByteArray text = QByteArray::number(release) + "\r\n";
    Outcome outcome = file.open();
    if (outcome.ok())
        outcome = file.write(text.constData(), text.size());
    if (outcome.ok())
        outcome = file.commit();
    return outcome;
}

// Names use "/" and "\" alike as folder separators.
QString diskPath(const QString &name)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

// The check and queue rules of a run, from the built-in settings.
clientFiles::CheckRules checkRules()
{
    return { Config::ePackExtension, Config::eIndexExtension, Config::clientRepair };
}

} // namespace

Patcher::Patcher(PatcherCommunication *comm)
    : QThread(nullptr)
    , comm(comm)
    , httpLimits_ { Config::connectTimeoutMs, Config::stallTimeoutMs }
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
    LOG_INFO(logger, QStringLiteral("Logger -> Patcher"));
}

void Patcher::run()
{
    try {
        emit comm->disableButtons();
        platform::FileLock runLock; // held until the run is over, however it ends
        takeRunLock(runLock, __func__);
        emit comm->statusTotal(QStringLiteral("Checking updates."));
        emit comm->statusCurrent(QStringLiteral("Obtaining version file."));

        LOG_INFO(logger, QStringLiteral("Downloading patchlist..."));
        bool haveList = false;
        QString refusal; // why the last mirror's list was refused (signed builds)
        for (const QString &mirror : Config::patchFileUrls) {
            throwIfInterrupted();
            LOG_INFO(logger, QStringLiteral("Downloading patchlist from da %1").arg(mirror));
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
        LOG_INFO(logger, QStringLiteral("Patchlist downloaded!"));

        emit comm->statusTotal(QStringLiteral("Checking patcher updates."));
        LOG_INFO(logger, QStringLiteral("Checking patcher updates."));
        const std::optional<QString> versionText = getRemove(mirrorFormat::kVersionKey);
        bool numeric = false;
        const int newVersion = versionText ? versionText->trimmed().toInt(&numeric, 10) : 0;
        if (!numeric)
            abort(AbortKind::InvalidPatchList,
                QStringLiteral("Invalid patchlist: Version is missing or not a whole number"));
        const std::optional<QString> remotePatchUrl = getRemove(mirrorFormat::kNewPatchUrlKey);
        const std::optional<QString> remoteScriptUrl = getRemove(mirrorFormat::kNewScriptUrlKey);
        LOG_INFO(logger,
            QStringLiteral("Current version %1, server version %2")
                .arg(Config::currentVersion)
                .arg(newVersion));
        updateMySelf(newVersion, remotePatchUrl, remoteScriptUrl);

        throwIfInterrupted();
        emit comm->statusTotal(QStringLiteral("Checking client updates."));
        LOG_INFO(logger, QStringLiteral("Checking client updates."));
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
        LOG_INFO(logger, QStringLiteral("Patching done!"));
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
void Patcher::takeRunLock(platform::FileLock &runLock, const char *function)
{
    bool told = false;
    bool toldLink = false;
    for (;;) {
        const platform::FileLock::Attempt attempt = runLock.tryLock(Config::runLockPath);
        if (runLock.replacedLink() && !toldLink) {
            logRecord(logger, Logger::Level::Warning, function,
                QStringLiteral("%1 was a link: replaced by a file of its own")
                    .arg(Config::runLockPath));
            toldLink = true;
        }
        if (attempt == platform::FileLock::Attempt::Locked)
            return;
        if (attempt == platform::FileLock::Attempt::Failed)
            abort(AbortKind::FolderNotLocked,
                QStringLiteral("Unable to lock %1").arg(Config::runLockPath));
        if (!told) {
            const QString waiting
                = QStringLiteral("Waiting for another launcher in this folder...");
            emit comm->statusTotal(waiting);
            logRecord(logger, Logger::Level::Info, function, waiting);
            told = true;
        }
        for (int waited = 0; waited < kRunLockPollMs; waited += kPauseSliceMs) {
            throwIfInterrupted();
            QThread::msleep(kPauseSliceMs);
        }
    }
}

void Patcher::updateMySelf(int newVersion, const std::optional<QString> &remotePatchUrl,
    const std::optional<QString> &remoteScriptUrl)
{
    if (Config::currentVersion >= newVersion) {
        LOG_INFO(logger, QStringLiteral("No new version available!"));
        return;
    }
    const QString announcement = QStringLiteral("New version available: %1").arg(newVersion);
    emit comm->statusTotal(announcement);
    LOG_INFO(logger, announcement);
    if (!remotePatchUrl || remotePatchUrl->isEmpty())
        abort(AbortKind::InvalidPatchList,
            QStringLiteral("Invalid patchlist: no NewPatchUrl for version %1").arg(newVersion));
    if (!remoteScriptUrl || remoteScriptUrl->isEmpty())
        abort(AbortKind::InvalidPatchList,
            QStringLiteral("Invalid patchlist: no NewScriptUrl for version %1").arg(newVersion));

    // Neither file may be run unless both pass. When the update goes no further (a fetch, an
    // extraction or a check failed, or the window closed), neither file nor a compressed copy
    // of it is left behind.
    try {
        downloadFile(*remotePatchUrl + mirrorFormat::kCompressedSuffix,
            Config::tempPatchFilePath + mirrorFormat::kCompressedSuffix, 0, true);
        downloadFile(*remoteScriptUrl + mirrorFormat::kCompressedSuffix,
            Config::tempPatchScriptPath + mirrorFormat::kCompressedSuffix, 0, true);

        QStringList failures;
        const std::pair<QString, QString> updateFiles[]
            = { { Config::tempPatchFilePath, *remotePatchUrl },
                  { Config::tempPatchScriptPath, *remoteScriptUrl } };
        for (const auto &file : updateFiles) {
            bool unreadable = false;
            const Outcome check = checkUpdateFile(file.first, file.second, newVersion, &unreadable);
            if (check.ok())
                continue;
            // A file that went missing or cannot be read is no forgery: say what happened.
            failures << (unreadable ? QStringLiteral("cannot read %1").arg(file.first)
                                    : QStringLiteral("%1 failed the authenticity check (%2)")
                                          .arg(file.first, check.reason()));
        }
        if (!failures.isEmpty())
            abort(AbortKind::SelfUpdateRefused,
                QStringLiteral("Self-update refused: ") + failures.join(QStringLiteral("; ")));
    } catch (...) {
        removeSelfUpdateFiles();
        throw;
    }

    for (int waited = 0; waited < kPauseBeforeScriptMs; waited += kPauseSliceMs) {
        throwIfInterrupted();
        QThread::msleep(kPauseSliceMs);
    }
    throwIfInterrupted();
    const bool started = platform::runProgramAndWait(
        Config::tempPatchScriptPath, [this] { return stopRequested(); });
    throwIfInterrupted();
    if (!started)
        abort(AbortKind::ScriptNotRun,
            QStringLiteral("Unable to run %1").arg(Config::tempPatchScriptPath));
}

Outcome Patcher::checkUpdateFile(
    const QString &localFile, const QString &announcedUrl, int version, bool *unreadable)
{
    QByteArray signature;
    const http::Result fetched = httpClient().get(announcedUrl + mirrorFormat::kSignatureSuffix,
        &signature, mirrorFormat::kMaxSignatureFileSize);
    if (fetched.outcome.stopped())
        throw Interrupted {};
    if (!fetched.ok())
        return Outcome::failure(QStringLiteral("no signature: ") + fetched.error());
    const QString role = QFileInfo(localFile).fileName();
    return updateSignature::verifyFile(diskPath(localFile), signature, Config::updatePublicKey,
        mirrorFormat::updateTrustedComment(role, version), unreadable);
}

void Patcher::updateFiles(const std::optional<QString> &currentMirror)
{
    const QString checking = QStringLiteral("Checking file version");
    emit comm->statusTotal(checking);
    LOG_INFO(logger, checking);

    // Check pass: every comparison is made before the first fetch. The files are hashed on a
    // few threads; the records and the queue keep the table's order.
    const clientFiles::CheckRules rules = checkRules();
    QStringList names;
    QStringList versions;
    QStringList paths;
    static const std::vector<PatchList::Entry> noEntries;
    QHash<QString, QString> firstWithKey; // names that are one file on Windows: the first counts
    for (const PatchList::Entry &entry : patchFile ? patchFile->entries() : noEntries) {
        if (!rules.repair && entry.first.endsWith(rules.packExtension))
            continue; // comes with its index file
        const Outcome usable = listedNames::checkName(entry.first);
        if (!usable.ok()) {
            LOG_WARNING(
                logger, QStringLiteral("Skipping %1: %2").arg(entry.first, usable.reason()));
            continue;
        }
        const QString key = listedNames::windowsKey(entry.first);
        const auto first = firstWithKey.constFind(key);
        if (first != firstWithKey.constEnd()) {
            LOG_WARNING(logger,
                QStringLiteral("Skipping %1: on Windows it is the same file as %2")
                    .arg(entry.first, first.value()));
            continue;
        }
        firstWithKey.insert(key, entry.first);
        names << entry.first;
        versions << entry.second;
        paths << diskPath(entry.first);
    }
    // What a killed run left lies beside the listed files.
    for (const QString &removed : removeLeftovers(paths))
        LOG_INFO(logger, QStringLiteral("Removed leftover %1").arg(removed));
    const std::vector<std::optional<QString>> local = clientFiles::localVersions(
        paths, [this] { return stopRequested(); },
        [this](const QString &path, const std::function<bool()> &stop) {
            return getCRC32(path, stop);
        });
    throwIfInterrupted();

    QStringList downloadQueue;
    std::vector<const mirrorManifest::Entry *> signedEntries; // per queued name, signed builds
    for (int i = 0; i < names.size(); ++i) {
        if (!local[static_cast<size_t>(i)] && platform::heldByAnotherProgram(paths[i]))
            abort(AbortKind::FileInUse, fileInUseReason(names[i]), names[i]);
        if (!local[static_cast<size_t>(i)])
            abort(AbortKind::FileUnreadable, QStringLiteral("Unable to read %1").arg(names[i]));
        const QString &ourVersion = *local[static_cast<size_t>(i)];
        const QString serverVersion = clientFiles::cleanFileVersion(versions[i]);
        if (ourVersion == serverVersion)
            continue;
        LOG_INFO(logger,
            QStringLiteral("%1 needs an update! (server: %2 - local: %3)")
                .arg(names[i], serverVersion, ourVersion));
        const QStringList queued = clientFiles::queuedNamesFor(names[i], rules);
        const QString uncovered = manifest_ ? uncoveredName(names[i], queued) : QString();
        if (!uncovered.isEmpty()) {
            LOG_ERROR_REASON(logger,
                QStringLiteral("%1 is not in the signed manifest: not fetched").arg(names[i]),
                QStringLiteral("%1 has no entry in manifest release %2")
                    .arg(uncovered)
                    .arg(manifest_->release));
            ++notInManifest_;
            continue;
        }
        for (const QString &name : queued)
            signedEntries.push_back(
                manifest_ ? mirrorManifest::entryFor(*manifest_, name) : nullptr);
        downloadQueue << queued;
    }

    removeUnwantedStaging(names, downloadQueue, __func__);
    // Fetch pass.
    if (downloadQueue.isEmpty())
        return;
    if (!currentMirror)
        abort(AbortKind::InvalidPatchList,
            QStringLiteral("Invalid patchlist: no PatchUrl to fetch %1 files from")
                .arg(downloadQueue.size()));
    const int total = downloadQueue.size();
    for (int position = 1; position <= total; ++position) {
        throwIfInterrupted();
        const QString &name = downloadQueue[position - 1];
        emit comm->progressTotal(downloadReport::percentOf(position, total));
        emit comm->statusTotal(
            QStringLiteral("Updating client: file %1 of %2").arg(position).arg(total));
        if (deltaUpdate(*currentMirror, name, signedEntries[size_t(position - 1)]))
            continue;
        // The records show the name as listed; the request carries it percent-encoded.
        downloadFile(*currentMirror + name, name, 0, false,
            *currentMirror + QString::fromLatin1(listedNames::urlPathOf(name)),
            signedEntries[size_t(position - 1)]);
        dropStaging(name);
    }
}

QString Patcher::uncoveredName(const QString &name, const QStringList &queued) const
{
    if (name == clientFolder::kAcceptedReleaseFile)
        return name; // the launcher's own file is never fetched
    for (const QString &queuedName : queued)
        if (!mirrorManifest::entryFor(*manifest_, queuedName))
            return queuedName;
    return QString();
}

Result<Patcher::SignedManifest> Patcher::fetchManifest(
    const QString &mirror, const QByteArray &listBytes)
{
    // The manifest named after the list; a mirror built before those names has only the copy
    // under the fixed name, which must bind the list's bytes all the same.
    QString manifestUrl
        = mirrorFormat::besideList(mirror, mirrorFormat::addressedManifestName(listBytes));
    long status = 0;
    Result<QByteArray> bytes = fetchSmall(manifestUrl, mirrorManifest::kMaxBytes, &status);
    if (status == 404) {
        const QString fixedUrl = mirror + mirrorFormat::kManifestSuffix;
        LOG_INFO(logger,
            QStringLiteral("No manifest for this patchlist at %1: trying %2")
                .arg(manifestUrl, fixedUrl));
        manifestUrl = fixedUrl;
        bytes = fetchSmall(manifestUrl, mirrorManifest::kMaxBytes);
    }
    if (!bytes.ok())
        return Outcome::failure(QStringLiteral("no manifest: ") + bytes.reason());
    const Result<QByteArray> signature
        = fetchSmall(manifestUrl + mirrorFormat::kSignatureSuffix, minisign::kMaxSignatureFileSize);
    if (!signature.ok())
        return Outcome::failure(QStringLiteral("no manifest signature: ") + signature.reason());
    return SignedManifest { *bytes, *signature };
}

Result<mirrorManifest::Manifest> Patcher::checkManifest(const QString &mirror, const char *function)
{
    const QByteArray listBytes = listText_.toUtf8();
    const Result<SignedManifest> fetched = fetchManifest(mirror, listBytes);
    if (!fetched.ok())
        return fetched.outcome();
    Result<mirrorManifest::Manifest> manifest
        = mirrorManifest::verify(fetched->bytes, fetched->signature, Config::mirrorPublicKey);
    if (!manifest.ok())
        return manifest;
    const Outcome bound = mirrorManifest::checkPatchList(*manifest, listBytes);
    if (!bound.ok())
        return bound;
    // Looked at only for a manifest that holds: a mirror refused anyway says nothing about it.
    const AcceptedRelease known = acceptedRelease();
    if (!known.unknown.isEmpty())
        logRecord(logger, Logger::Level::Warning, function, known.unknown);
    const qint64 accepted = known.release;
    if (manifest->release < accepted)
        return Outcome::failure(
            QStringLiteral("manifest release %1 is older than release %2 accepted before")
                .arg(manifest->release)
                .arg(accepted));
    if (manifest->release > accepted) {
        const Outcome kept = keepAcceptedRelease(manifest->release);
        if (!kept.ok())
            return Outcome::failure(QStringLiteral("cannot keep the accepted release in %1: %2")
                                        .arg(clientFolder::kAcceptedReleaseFile, kept.reason()));
    }
    return manifest;
}

Outcome Patcher::verifyManifest(const QString &mirror)
{
    Result<mirrorManifest::Manifest> manifest = checkManifest(mirror, __func__);
    if (!manifest.ok()) {
        const QString &failure = manifest.reason();
        LOG_ERROR_REASON(
            logger, QStringLiteral("Refused patchlist from %1: %2").arg(mirror, failure), failure);
        return Outcome::failure(
            QStringLiteral("patchlist from %1 refused (%2)").arg(mirror, failure));
    }
    LOG_INFO(logger,
        QStringLiteral("Manifest release %1 of version %2 verified")
            .arg(manifest->release)
            .arg(manifest->version));
    manifest_ = std::move(manifest).value();
    return Outcome::success();
}

// A whole small body (manifest, signature) with a bound, or why not.
Result<QByteArray> Patcher::fetchSmall(const QString &url, qint64 maxBytes, long *status)
{
    QByteArray body;
    const http::Result result = httpClient().get(url, &body, maxBytes);
    if (result.outcome.stopped())
        throw Interrupted {};
    if (status)
        *status = result.status;
    if (!result.ok())
        return Outcome::failure(result.error());
    return body;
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
        LOG_ERROR_REASON(logger, QStringLiteral("Unable to download %1").arg(mirror),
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
        LOG_ERROR_REASON(
            logger, QStringLiteral("Unable to download %1").arg(remote), outcome.reason());
        return QString();
    }
    return *text;
}

void Patcher::downloadFile(const QString &remote, const QString &local, int attempts,
    bool forceExtract, const QString &requestUrl, const mirrorManifest::Entry *signedEntry)
{
    const QString &url = requestUrl.isEmpty() ? remote : requestUrl;
    std::optional<mirrorManifest::Form> arriving;
    if (signedEntry)
        arriving = local.endsWith(mirrorFormat::kCompressedSuffix) && signedEntry->packed
            ? *signedEntry->packed
            : signedEntry->file;
    for (int attempt = attempts;; ++attempt) {
        throwIfInterrupted();
        if (attempt > 0)
            LOG_INFO(logger,
                // One pass: a URL's own "%3A" must not be taken for a placeholder.
                QStringLiteral("Downloading %1 from %2, attempt %3")
                    .arg(local, remote, QString::number(attempt)));
        emit comm->progressCurrent(0);
        Outcome fetched;
        try {
            fetched = fetchOnce(url, local, arriving ? &*arriving : nullptr);
        } catch (const OutOfSpace &full) {
            abortOutOfSpace(__func__, full);
        } catch (const FileInUse &held) {
            abortFileInUse(__func__, held);
        }
        if (fetched.stopped())
            throw Interrupted {}; // the temporary file goes, the previous file stays
        if (fetched.ok())
            break;
        if (attempt > Config::maxNetworkRetries) {
            const QString reason = QStringLiteral("Unable to download: %1").arg(remote);
            LOG_ERROR_REASON(logger, reason, fetched.reason());
            abort(AbortKind::DownloadFailed, reason);
        }
    }
    if (forceExtract || local.endsWith(mirrorFormat::kCompressedSuffix)) {
        emit comm->statusCurrent(QStringLiteral("Extracting %1...").arg(local));
        bz2Decompress(local, signedEntry ? &signedEntry->file : nullptr);
    }
}

// One attempt: the body goes into a temporary file beside the target, which replaces the
// target only once the whole body has arrived.
Outcome Patcher::fetchOnce(
    const QString &remote, const QString &local, const mirrorManifest::Form *expected)
{
    const QString path = diskPath(local);
    const QFileInfo info(path);
    if (info.isDir())
        return Outcome::failure(QStringLiteral("a folder stands under the name %1").arg(local));
    ReplacingFile file(path);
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
    std::unique_ptr<contentHash::BackgroundHasher> hasher;
    if (expected)
        hasher = std::make_unique<contentHash::BackgroundHasher>();
    QString mismatch;
    const http::HeadersHandler onHeaders = [&](std::optional<qint64> length) {
        announced = length;
        if (expected && length && *length != expected->size) {
            mismatch = QStringLiteral("the mirror announces %1 bytes, the signed manifest %2")
                           .arg(*length)
                           .arg(expected->size);
            return false;
        }
        return !length || space.admits(*length);
    };
    const http::BodyHandler onBody = [&](const char *data, size_t size) {
        if (hasher) {
            if (hasher->bytesAdded() + qint64(size) > expected->size) {
                mismatch = QStringLiteral("more than the %1 bytes of the signed manifest")
                               .arg(expected->size);
                return false;
            }
            hasher->add(data, size);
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
    const http::Result result = httpClient().stream(remote, onHeaders, onBody, onTick);
    if (result.outcome.stopped())
        return result.outcome;
    // The last chunk's report always reaches the window, as the attempt ends (the file in
    // place or not): just before the next file's first emission, so that the window takes
    // both at one wake-up.
    const auto lastReport = qScopeGuard([&] {
        if (const std::optional<downloadReport::Report> pending = throttle.takePending())
            emitReport(*pending);
    });
    if (!mismatch.isEmpty())
        return Outcome::failure(
            QStringLiteral("%1 does not match the signed manifest: %2").arg(local, mismatch));
    if (space.refused() || (!written.ok() && space.ranOut()))
        throw OutOfSpace { space.reason(), space.detail() }; // the temporary file goes
    if (!written.ok())
        return Outcome::failure(QStringLiteral("cannot write %1: %2").arg(local, written.reason()));
    if (!result.ok())
        return result.outcome;
    if (hasher) {
        const qint64 got = hasher->bytesAdded();
        if (got != expected->size)
            return Outcome::failure(
                QStringLiteral("%1 does not match the signed manifest: %2 bytes of %3")
                    .arg(local)
                    .arg(got)
                    .arg(expected->size));
        if (hasher->finish() != expected->hash)
            return Outcome::failure(
                QStringLiteral("%1 does not match the signed manifest: another hash").arg(local));
    }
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
    diskSpace::Guard space(QFileInfo(diskPath(target)).absolutePath(), target, diskSpaceQuery_);
    if (target.isEmpty()) {
        outcome = Outcome::failure(
            QStringLiteral("%1 does not end in .bz; it would be unpacked onto itself").arg(path));
    } else {
        bzip2File::Extraction extraction(diskPath(path), diskPath(target));
        extraction.setSpaceGuard(&space);
        outcome = extraction.open();
        if (outcome.ok()) {
            LOG_DEBUG(logger, QStringLiteral("Decompressing %1").arg(path));
            std::unique_ptr<contentHash::BackgroundHasher> hasher;
            if (expected) {
                hasher = std::make_unique<contentHash::BackgroundHasher>();
                extraction.setOutputLimit(expected->size);
                extraction.setOutputObserver(
                    [&hasher](const char *data, size_t size) { hasher->add(data, size); });
            }
            outcome = extraction.unpack([this] { return stopRequested(); }, kChunkSize);
            if (outcome.stopped()) {
                extraction.cancel(); // the previous target stays
                QFile::remove(diskPath(path));
                throw Interrupted {};
            }
            if (outcome.ok() && hasher
                && (hasher->bytesAdded() != expected->size || hasher->finish() != expected->hash))
                outcome = Outcome::failure(
                    QStringLiteral("%1 does not match the signed manifest").arg(target));
            if (outcome.ok()) {
                outcome = extraction.commit();
                targetHeld = !outcome.ok() && extraction.targetHeld();
            }
            if (outcome.ok() && !QFile::remove(diskPath(path)))
                outcome = Outcome::failure(QStringLiteral("cannot delete %1").arg(path));
        }
    }
    if (outcome.ok())
        return;
    // A compressed file that cannot be unpacked is of no use; the previous target stays.
    if (!target.isEmpty())
        QFile::remove(diskPath(path));
    if (space.refused())
        abortOutOfSpace(__func__, { space.reason(), space.detail() });
    if (targetHeld)
        abortFileInUse(__func__, { target, outcome.reason() });
    const QString reason = QStringLiteral("Unable to extract %1").arg(path);
    LOG_ERROR_REASON(logger, reason, outcome.reason());
    abort(AbortKind::ExtractFailed, reason);
}

void Patcher::abortOutOfSpace(const char *function, const OutOfSpace &failure)
{
    // The record carries the caller's name; its trace names this place.
    logErrorWithTrace(logger, function, failure.reason,
        describeFailure(failure.detail, __FILE__, __LINE__, __func__));
    abort(AbortKind::DiskFull, failure.reason);
}

void Patcher::abortFileInUse(const char *function, const FileInUse &held)
{
    const QString reason = fileInUseReason(held.name);
    logErrorWithTrace(
        logger, function, reason, describeFailure(held.detail, __FILE__, __LINE__, __func__));
    abort(AbortKind::FileInUse, reason, held.name);
}

void Patcher::removeSelfUpdateFiles()
{
    for (const QString &file : { Config::tempPatchFilePath, Config::tempPatchScriptPath }) {
        const QString path = diskPath(file);
        const QString compressed = path + mirrorFormat::kCompressedSuffix;
        for (const QString &name : { path, compressed, path + clientFolder::kPartSuffix,
                 compressed + clientFolder::kPartSuffix })
            QFile::remove(name);
    }
}

QStringList Patcher::removeLeftovers(const QStringList &listedPaths)
{
    const QStringList candidates = leftovers::candidatesBeside(listedPaths);
    if (candidates.isEmpty())
        return {}; // the common case: nothing was left
    QSet<QString> folders;
    for (const QString &candidate : candidates)
        folders.insert(leftovers::folderOf(candidate));
    const QStringList own = leftovers::ofTheLauncher();
    QSet<QString> ours(own.begin(), own.end());
    for (const QString &path : listedPaths) {
        const QString clean = QDir::cleanPath(path);
        if (folders.contains(leftovers::folderOf(clean)))
            for (const QString &name : leftovers::namesFor(clean, checkRules()))
                ours.insert(name);
    }
    return leftovers::removeOurs(candidates, ours);
}

void Patcher::abort(AbortKind kind, const QString &reason, const QString &heldFile)
{
    LOG_CRITICAL(logger, reason);
    // The labels would otherwise keep the last step's texts beside the Start button, and a
    // player would start an outdated client unaware. Before enableButtons, so the window says
    // so when the button comes back.
    emit comm->statusTotal(abortStatusText(kind, heldFile));
    emit comm->enableButtons();
    emit comm->finished();
    throw Aborted {};
}

std::optional<QString> Patcher::getCRC32(
    const QString &fileName, const std::function<bool()> &stop) const
{
    return clientFiles::fileCrc32Text(diskPath(fileName), stop);
}

http::Client &Patcher::httpClient()
{
    if (!http_) {
        http_ = std::make_unique<http::Client>(httpLimits_);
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
