// The patch worker's delta updates: a queued ".bz" whose target the mirror also offers in
// chunked form is brought up to date from the chunks it lacks (engine/run/deltaFetch.h). Whatever
// goes wrong, the whole ".bz" is fetched after it, the way every other file arrives.
#include "engine/run/patcher.h"

#include "engine/base/contentHash.h"
#include "engine/base/log.h"
#include "engine/files/clientFiles.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/net/downloadReport.h"
#include "engine/run/deltaFetch.h"
#include "engine/run/leftovers.h"
#include "engine/run/logOperations.h"
#include "engine/run/queuedFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

namespace {

// Counts decimal megabytes to one place: 2,500,000 bytes read "2.5 MB", and 1,048,576 bytes read
// "1.0 MB".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

// Gathers what the fetch needs to know of one file. The two optional checks stay unset unless
// there is something to hold the file against: the list's version when the list names the file,
// and the manifest's form when the caller has a signed entry.
deltaFetch::Target targetOf(const chunkedForm::Entry &form, const QString &mirrorPrefix,
    const PatchList &list, const mirrorManifest::Entry *signedEntry)
{
    deltaFetch::Target target { form.name, diskPathOf(form.name), mirrorPrefix, form, std::nullopt,
        std::nullopt };
    if (const std::optional<QString> listed = list.value(form.name))
        target.listedCrc = clientFiles::cleanFileVersion(*listed);
    if (signedEntry)
        target.signedFile = signedEntry->file;
    return target;
}

// The current bar and speed of a delta: they count the bytes to fetch, not the file's size,
// and reach the window at the download's bounded rate.
class Progress {
public:
    Progress(PatcherCommunication *comm, const QString &name)
        : comm_(comm)
        , name_(name)
    {
    }
    void start() { clock_.start(); }
    void fetched(qint64 fetched, qint64 toFetch)
    {
        // Needs start() first, since a QElapsedTimer that was never started gives an undefined
        // reading. The plan hook starts it before chunks are counted.
        const qint64 elapsedNs = clock_.nsecsElapsed();
        const std::optional<downloadReport::Speed> speed
            = downloadReport::speedOf(fetched, double(elapsedNs) / 1e9);
        // Without a speed there is no line to show, so the bar waits as well.
        if (!speed)
            return;
        const downloadReport::Report report { *speed, downloadReport::percentOf(fetched, toFetch) };
        // The throttle works in milliseconds, the clock in nanoseconds. A report turned down here
        // is not shown at once; tick() and flush() ask the throttle for what is still waiting.
        if (throttle_.offer(report, elapsedNs / 1000000))
            show(report);
    }
    void tick()
    {
        // A tick may come before the plan has started the clock; it then shows nothing.
        if (clock_.isValid())
            if (const auto due = throttle_.takeDue(clock_.nsecsElapsed() / 1000000))
                show(*due);
    }
    void flush()
    {
        if (const std::optional<downloadReport::Report> pending = throttle_.takePending())
            show(*pending);
    }

private:
    void show(const downloadReport::Report &report)
    {
        emit comm_->statusCurrent(downloadReport::downloadingText(name_, report.speed));
        emit comm_->progressCurrent(report.percent);
    }

    PatcherCommunication *comm_;
    QString name_;
    QElapsedTimer clock_;
    downloadReport::Throttle throttle_;
};

} // namespace

const chunkedForm::SideFile *Patcher::sideFile()
{
    if (sideFileTried_)
        return sideFile_ ? &*sideFile_ : nullptr;
    // Set before the request, so a mirror without a usable side file is asked once and later calls
    // give nullptr straight away.
    sideFileTried_ = true;
    const QString url = listUrl_ + chunkedForm::kSideFileSuffix;
    QByteArray bytes;
    const http::Result got = httpClient().get(url, &bytes, chunkedForm::kMaxSideFileBytes);
    if (got.outcome.stopped())
        throw Interrupted {};
    if (!got.ok()) {
        LOG_DEBUG(logger, logOperation::deltaUpdate,
            QStringLiteral("No chunked forms from %1: %2").arg(url, got.error()));
        return nullptr;
    }
    QString refusal;
    std::optional<chunkedForm::SideFile> side = chunkedForm::parseSideFile(bytes, &refusal);
    // When the run holds a manifest, the side file must be covered by it too. The sizes are
    // compared first, so the hash is computed only for bytes of the right length.
    if (side && manifest_) {
        const mirrorManifest::Entry *signedSide
            = mirrorManifest::entryFor(*manifest_, chunkedForm::sideFileName());
        if (!signedSide)
            refusal = QStringLiteral("it is not in the signed manifest");
        else if (bytes.size() != signedSide->file.size
            || contentHash::ofBytes(bytes) != signedSide->file.hash)
            refusal = QStringLiteral("it does not match the signed manifest");
    }
    // A failed parse and a mismatch with the manifest both end here through the refusal text. The
    // dereference below relies on the parser giving a reason whenever it returns nothing.
    if (!refusal.isEmpty()) {
        LOG_WARNING(
            logger, logOperation::deltaUpdate, QStringLiteral("Refused %1: %2").arg(url, refusal));
        return nullptr;
    }
    // Callers get a pointer into this member, so it must not be assigned again while a delta
    // update uses an entry of it.
    sideFile_ = std::move(side);
    return &*sideFile_;
}

bool Patcher::deltaUpdate(const QString &mirrorPrefix, const QueuedFile &file)
{
    const QString &queuedName = file.name;
    const mirrorManifest::Entry *signedEntry = file.signedEntry;
    const QString name = mirrorFormat::targetNameFor(queuedName);
    // A queued name without a target is not a compressed one and has no chunked form. Under a
    // manifest, a file without a signed entry is left alone too.
    if (name.isEmpty() || (manifest_ && !signedEntry))
        return false;
    const chunkedForm::SideFile *side = sideFile();
    // The empty iterator is only a placeholder for a missing side file; the test below checks side
    // first and so never compares it.
    const auto offered = side ? side->find(name) : chunkedForm::SideFile::const_iterator();
    if (!side || offered == side->end())
        return false;
    const deltaFetch::Target target
        = targetOf(offered->second, mirrorPrefix, *patchFile, signedEntry);
    // Logs the reason and always gives false, so that each failure can return it directly.
    const auto fallBack = [&](const QString &reason) {
        LOG_WARNING(logger, logOperation::deltaUpdate,
            QStringLiteral("Delta update of %1 failed, fetching %2 instead: %3")
                .arg(name, queuedName, reason));
        return false;
    };
    // A chunked form made for another version than the list's would put the wrong file in place,
    // so it is refused before anything is fetched.
    if (target.listedCrc && *target.listedCrc != target.form.crc)
        return fallBack(QStringLiteral("its chunked form is of version %1, the list's of %2")
                            .arg(target.form.crc, *target.listedCrc));
    if (!QDir().mkpath(QFileInfo(target.path).path()))
        return false; // the whole-file fetch says why

    diskSpace::Guard space(QFileInfo(target.path).path(), name, diskSpaceQuery_);
    Progress progress(comm, name);
    // The hooks hold references to locals of this function, so they must not be called once it has
    // returned.
    deltaFetch::Hooks hooks;
    hooks.space = &space;
    hooks.stop = [this] { return stopRequested(); };
    hooks.planned = [&](const deltaFetch::Plan &plan) {
        if (plan.kept > 0)
            LOG_INFO(logger, logOperation::deltaUpdate,
                QStringLiteral("Resuming %1: %2 of %3 chunks already fetched")
                    .arg(name)
                    .arg(plan.kept)
                    .arg(plan.chunks));
        // Chunks kept from an earlier try count as reused: with 60 reused and 10 kept of 100, the
        // line says 70 of 100.
        LOG_INFO(logger, logOperation::deltaUpdate,
            QStringLiteral("Updating %1: %2 of %3 to fetch, %4 of %5 chunks reused")
                .arg(name, megabytes(plan.bytesToFetch), megabytes(plan.fileSize))
                .arg(plan.reused + plan.kept)
                .arg(plan.chunks));
        // Starting the clock only now keeps the time spent on planning out of the speed.
        progress.start();
    };
    hooks.fetched = [&](qint64 fetched, qint64 toFetch) { progress.fetched(fetched, toFetch); };
    hooks.tick = [&] { progress.tick(); };

    emit comm->progressCurrent(0);
    // With maxNetworkRetries at 3, update() runs at most four times, as attempts 0 to 3. An
    // attempt that brought nothing in ends the loop sooner.
    for (int attempt = 0;; ++attempt) {
        const deltaFetch::Result result = deltaFetch::update(httpClient(), target, hooks);
        // Shows the last waiting report before the bar is set to 100, so that an older figure
        // cannot follow it.
        progress.flush();
        if (result.outcome.stopped())
            throw Interrupted {}; // the staging file stays for the next run
        if (result.outcome.ok()) {
            emit comm->progressCurrent(100); // also when nothing was left to fetch
            return true;
        }
        if (result.outOfSpace) {
            // Its room goes to the whole-file fetch, which then says whether that fits.
            leftovers::removeStagingFilesOf({ target.path });
            return fallBack(result.outcome.reason());
        }
        // A cut transfer goes on from the staging file while attempts bring chunks in.
        if (!result.transferFault || !result.progressed || attempt >= settings_.maxNetworkRetries)
            return fallBack(result.outcome.reason());
    }
}

void Patcher::removeUnwantedStaging(
    const std::vector<CheckedEntry> &checked, const std::vector<QueuedFile> &queue)
{
    QSet<QString> queued;
    for (const QueuedFile &file : queue)
        queued.insert(file.name);
    QStringList unwanted;
    // Goes through the names each checked entry would be queued under. If "data/x.bin.bz" is such
    // a name and is not in the queue, the staging file of "data/x.bin" goes.
    for (const CheckedEntry &listed : checked)
        for (const QString &name : clientFiles::queuedNamesFor(listed.name, checkRules()))
            if (!queued.contains(name) && !mirrorFormat::targetNameFor(name).isEmpty())
                unwanted << diskPathOf(mirrorFormat::targetNameFor(name));
    for (const QString &removed : leftovers::removeStagingFilesOf(unwanted))
        LOG_INFO(
            logger, logOperation::updateFiles, QStringLiteral("Removed leftover %1").arg(removed));
}

void Patcher::dropStaging(const QueuedFile &file)
{
    // An uncompressed file has no target name, and so no staging file to remove.
    const QString target = mirrorFormat::targetNameFor(file.name);
    if (!target.isEmpty())
        leftovers::removeStagingFilesOf({ diskPathOf(target) });
}
