/*
 * Deletes what a self-update left behind while holding the run lock. The lock object lives in
 * cleanSelfUpdate, so it covers both the deletion of the two update files and the sweep of
 * temporary files after it. An update file that cannot be deleted ends the command with a failure,
 * while the sweep passes over what it cannot remove.
 */
#include "engine/run/cleanCommand.h"

#include "engine/base/failure.h"
#include "engine/run/leftovers.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>

namespace {

void deleteIfRegularFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return; // missing, or a folder of that name: left alone
    if (!QFile::remove(path))
        VANTOR_FAIL(QStringLiteral("Unable to delete %1").arg(path));
}

// Held until the cleaning is done, like a patch run's.
void takeRunLock(
    platform::FileLock &runLock, const QString &runLockPath, Logger &log, const char *operation)
{
    // Tried without waiting first, so that the waiting record is written before the call that may
    // block.
    platform::FileLock::Attempt attempt = runLock.tryLock(runLockPath);
    if (attempt == platform::FileLock::Attempt::HeldElsewhere) {
        log.write(Logger::Level::Info, operation,
            QStringLiteral("Waiting for another launcher in this folder..."));
        attempt = runLock.lock(runLockPath) ? platform::FileLock::Attempt::Locked
                                            : platform::FileLock::Attempt::Failed;
    }
    // Comes before the check for failure, so a replaced link is recorded even when the lock was
    // not taken.
    if (runLock.replacedLink())
        log.write(Logger::Level::Warning, operation,
            QStringLiteral("%1 was a link: replaced by a file of its own").arg(runLockPath));
    if (attempt != platform::FileLock::Attempt::Locked)
        VANTOR_FAIL(QStringLiteral("Unable to lock %1: %2").arg(runLockPath, runLock.error()));
}

} // namespace

void cleanSelfUpdate(Logger &log, const char *operation, const RunSettings &settings)
{
    platform::FileLock runLock;
    takeRunLock(runLock, settings.runLockPath, log, operation);
    deleteIfRegularFile(settings.tempPatchFilePath);
    deleteIfRegularFile(settings.tempPatchScriptPath);
    // Whatever cannot be removed now is tried again by the next run.
    const QStringList own
        = leftovers::ofTheLauncher(settings.tempPatchFilePath, settings.tempPatchScriptPath);
    // Candidates are found by their endings alone; the set of exact names decides which of them
    // may be deleted.
    const QStringList removed = leftovers::removeOurs(
        leftovers::candidatesBeside(own), QSet<QString>(own.begin(), own.end()));
    for (const QString &path : removed)
        log.write(Logger::Level::Info, operation, QStringLiteral("Removed leftover %1").arg(path));
}
