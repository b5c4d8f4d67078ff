// The patch worker's client check and queue: every listed file that the launcher may use is
// compared with the client folder (the check pass, all comparisons before the first fetch),
// what differs is queued and then fetched in the list's order.
#include "engine/run/patcher.h"

#include "engine/base/log.h"
#include "engine/files/clientFiles.h"
#include "engine/formats/clientFolderNames.h"
#include "engine/formats/listedNames.h"
#include "engine/net/downloadReport.h"
#include "engine/run/abortStatus.h"
#include "engine/run/leftovers.h"
#include "engine/run/logOperations.h"
#include "engine/run/queuedFile.h"
#include "platform/platform.h"

#include <QDir>
#include <QHash>
#include <QSet>

// Each step needs the one before it: usableEntries picks the entries, readLocalVersions fills
// their localVersion, and queueOf compares it with the listed version. A missing mirror is an
// error only when something has to be fetched, so a client that is up to date passes without one.
void Patcher::updateFiles(const std::optional<QString> &currentMirror)
{
    const QString checking = QStringLiteral("Checking file version");
    emit comm->statusTotal(checking);
    LOG_INFO(logger, logOperation::updateFiles, checking);

    // Check pass: every comparison is made before the first fetch. The files are hashed on a
    // few threads; the records and the queue keep the table's order.
    std::vector<CheckedEntry> checked = usableEntries();
    readLocalVersions(checked);
    // Without a PatchUrl the run ends before the first fetch.
    const QString mirrorPrefix = currentMirror.value_or(QString());
    // The queued files only point at the signed entries looked up in manifest_, so manifest_ must
    // not be replaced before fetchQueue has finished.
    const std::vector<QueuedFile> queue = queueOf(checked, mirrorPrefix);
    removeUnwantedStaging(checked, queue);

    // Fetch pass.
    if (queue.empty())
        return;
    if (!currentMirror)
        abort(AbortKind::InvalidPatchList,
            QStringLiteral("Invalid patchlist: no PatchUrl to fetch %1 files from")
                .arg(int(queue.size())));
    fetchQueue(mirrorPrefix, queue);
}

std::vector<CheckedEntry> Patcher::usableEntries()
{
    const clientFiles::CheckRules rules = checkRules();
    std::vector<CheckedEntry> checked;
    static const std::vector<PatchList::Entry> noEntries;
    QHash<QString, QString> firstWithKey; // names that are one file on Windows: the first counts
    // Without a patch list the loop runs over nothing, and an empty result leaves nothing to hash
    // or queue.
    for (const PatchList::Entry &entry : patchFile ? patchFile->entries() : noEntries) {
        // Tested before the name checks, so a pack file left out here logs no warning and claims
        // no key in firstWithKey.
        if (!rules.repair && entry.first.endsWith(rules.packExtension))
            continue; // comes with its index file
        const Outcome usable = listedNames::checkName(entry.first);
        if (!usable.ok()) {
            LOG_WARNING(logger, logOperation::updateFiles,
                QStringLiteral("Skipping %1: %2").arg(entry.first, usable.reason()));
            continue;
        }
        // When two listed names share a key, the later one is dropped along with its version, even
        // if the versions differ. Otherwise one file on disk would be compared, and perhaps
        // fetched, twice.
        const QString key = listedNames::windowsKey(entry.first);
        const auto first = firstWithKey.constFind(key);
        if (first != firstWithKey.constEnd()) {
            LOG_WARNING(logger, logOperation::updateFiles,
                QStringLiteral("Skipping %1: on Windows it is the same file as %2")
                    .arg(entry.first, first.value()));
            continue;
        }
        firstWithKey.insert(key, entry.first);
        checked.push_back({ entry.first, entry.second, diskPathOf(entry.first), std::nullopt });
    }
    return checked;
}

// Results are matched by position: paths, local and checked must keep the same order and length
// from here to the final loop.
void Patcher::readLocalVersions(std::vector<CheckedEntry> &checked)
{
    QStringList paths;
    for (const CheckedEntry &entry : checked)
        paths << entry.path;
    // What a killed run left lies beside the listed files.
    for (const QString &removed : removeLeftovers(paths))
        LOG_INFO(
            logger, logOperation::updateFiles, QStringLiteral("Removed leftover %1").arg(removed));
    // The callback runs on the hashing threads, so getCRC32 must not touch changing state of the
    // patcher. It passes the path through diskPathOf a second time, which changes nothing once the
    // backslashes are gone.
    std::vector<std::optional<QString>> local = clientFiles::localVersions(
        paths, [this] { return stopRequested(); },
        [this](const QString &path, const std::function<bool()> &stop) {
            return getCRC32(path, stop);
        });
    // Must come before the results are used: a file left unhashed by a stop has no version, and
    // queueOf would abort over it as unreadable.
    throwIfInterrupted();
    for (size_t i = 0; i < checked.size(); ++i)
        checked[i].localVersion = std::move(local[i]);
}

std::vector<QueuedFile> Patcher::queueOf(
    const std::vector<CheckedEntry> &checked, const QString &mirrorPrefix)
{
    const clientFiles::CheckRules rules = checkRules();
    std::vector<QueuedFile> queue;
    for (const CheckedEntry &entry : checked) {
        // An absent version alone does not tell why the read failed, so the more specific cause is
        // tried first. The dereference below relies on abort not returning.
        if (!entry.localVersion && platform::heldByAnotherProgram(entry.path))
            abort(AbortKind::FileInUse, fileInUseReason(entry.name), entry.name);
        if (!entry.localVersion)
            abort(AbortKind::FileUnreadable, QStringLiteral("Unable to read %1").arg(entry.name));
        const QString &ourVersion = *entry.localVersion;
        // Only the listed text is cleaned; the two are then compared as plain strings. A missing
        // file has the text "Not found", which differs from a listed CRC-32, so it is queued like
        // an outdated one.
        const QString serverVersion = clientFiles::cleanFileVersion(entry.version);
        if (ourVersion == serverVersion)
            continue;
        LOG_INFO(logger, logOperation::updateFiles,
            QStringLiteral("%1 needs an update! (server: %2 - local: %3)")
                .arg(entry.name, serverVersion, ourVersion));
        // One entry can stand for several files to fetch. All their names are looked up before any
        // is queued, so a single uncovered name holds back the whole group rather than leaving
        // half of it updated.
        const QStringList queued = clientFiles::queuedNamesFor(entry.name, rules);
        const QString uncovered = manifest_ ? uncoveredName(entry.name, queued) : QString();
        if (!uncovered.isEmpty()) {
            LOG_ERROR_REASON(logger, logOperation::updateFiles,
                QStringLiteral("%1 is not in the signed manifest: not fetched").arg(entry.name),
                QStringLiteral("%1 has no entry in manifest release %2")
                    .arg(uncovered)
                    .arg(manifest_->release));
            // Counted instead of aborting, so the remaining entries are still compared and queued.
            ++notInManifest_;
            continue;
        }
        // With a manifest, uncoveredName has already found an entry for each of these names. The
        // pointer is therefore null only in a run without a manifest, where fetchOnce skips the
        // signed check.
        for (const QString &name : queued)
            queue.push_back(QueuedFile::fromMirror(mirrorPrefix, name,
                manifest_ ? mirrorManifest::entryFor(*manifest_, name) : nullptr));
    }
    return queue;
}

void Patcher::fetchQueue(const QString &mirrorPrefix, const std::vector<QueuedFile> &queue)
{
    const int total = int(queue.size());
    for (int position = 1; position <= total; ++position) {
        throwIfInterrupted();
        const QueuedFile &file = queue[size_t(position - 1)];
        // Position counts from 1 and is sent before the fetch: with 4 files, the last is shown as
        // 4 of 4 while it is still to be downloaded.
        emit comm->progressTotal(downloadReport::percentOf(position, total));
        emit comm->statusTotal(
            QStringLiteral("Updating client: file %1 of %2").arg(position).arg(total));
        // True means the file needs no full download. Otherwise downloadFile returns only once the
        // file is in place and, for a ".bz", unpacked; failure leaves by exception or abort, so
        // dropStaging runs only after success.
        if (deltaUpdate(mirrorPrefix, file))
            continue;
        downloadFile(file);
        dropStaging(file);
    }
}

// Needs manifest_ to be set, which queueOf tests first. Gives the first name without an entry, for
// the log record, or an empty string when all are covered.
QString Patcher::uncoveredName(const QString &name, const QStringList &queued) const
{
    if (name == clientFolder::kAcceptedReleaseFile)
        return name; // the launcher's own file is never fetched
    for (const QString &queuedName : queued)
        if (!mirrorManifest::entryFor(*manifest_, queuedName))
            return queuedName;
    return QString();
}

QStringList Patcher::removeLeftovers(const QStringList &listedPaths)
{
    const QStringList candidates = leftovers::candidatesBeside(listedPaths);
    if (candidates.isEmpty())
        return {}; // the common case: nothing was left
    // Only folders that hold a candidate matter, so the names a listed file could have left are
    // worked out for those alone, which spares most of the work on a long list.
    QSet<QString> folders;
    for (const QString &candidate : candidates)
        folders.insert(leftovers::folderOf(candidate));
    const QStringList own
        = leftovers::ofTheLauncher(settings_.tempPatchFilePath, settings_.tempPatchScriptPath);
    QSet<QString> ours(own.begin(), own.end());
    const clientFiles::CheckRules rules = checkRules();
    for (const QString &path : listedPaths) {
        // Cleaning makes spellings such as "a//b.txt" and "a/b.txt" equal before folders and names
        // are compared as text.
        const QString clean = QDir::cleanPath(path);
        if (folders.contains(leftovers::folderOf(clean)))
            for (const QString &name : leftovers::namesFor(clean, rules))
                ours.insert(name);
    }
    return leftovers::removeOurs(candidates, ours);
}

std::optional<QString> Patcher::getCRC32(
    const QString &fileName, const std::function<bool()> &stop) const
{
    return clientFiles::fileCrc32Text(diskPathOf(fileName), stop);
}

clientFiles::CheckRules Patcher::checkRules() const
{
    // Filled by position: the two extensions have to stay in this order, since swapping them would
    // still compile.
    return { settings_.ePackExtension, settings_.eIndexExtension, settings_.clientRepair };
}
