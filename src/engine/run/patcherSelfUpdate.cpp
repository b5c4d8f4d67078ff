// The patch worker's self-update: a list that announces a newer launcher has it fetch
// newpatch.exe and newpatch.bat, check both against the update key and run the script, which
// puts the new launcher in place.
#include "engine/run/patcher.h"

#include "engine/base/log.h"
#include "engine/formats/clientFolderNames.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/formats/updateSignature.h"
#include "engine/net/http.h"
#include "engine/run/abortStatus.h"
#include "engine/run/logOperations.h"
#include "engine/run/queuedFile.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kPauseBeforeScriptMs = 1000;

} // namespace

void Patcher::updateMySelf(int newVersion, const std::optional<QString> &remotePatchUrl,
    const std::optional<QString> &remoteScriptUrl)
{
    if (settings_.currentVersion >= newVersion) {
        LOG_INFO(logger, logOperation::updateMySelf, QStringLiteral("No new version available!"));
        return;
    }
    const QString announcement = QStringLiteral("New version available: %1").arg(newVersion);
    emit comm->statusTotal(announcement);
    LOG_INFO(logger, logOperation::updateMySelf, announcement);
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
        downloadFile(QueuedFile::ofSelfUpdate(*remotePatchUrl + mirrorFormat::kCompressedSuffix,
            settings_.tempPatchFilePath + mirrorFormat::kCompressedSuffix));
        downloadFile(QueuedFile::ofSelfUpdate(*remoteScriptUrl + mirrorFormat::kCompressedSuffix,
            settings_.tempPatchScriptPath + mirrorFormat::kCompressedSuffix));

        QStringList failures;
        const std::pair<QString, QString> updateFiles[]
            = { { settings_.tempPatchFilePath, *remotePatchUrl },
                  { settings_.tempPatchScriptPath, *remoteScriptUrl } };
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

    pauseInterruptibly(kPauseBeforeScriptMs);
    throwIfInterrupted();
    const bool started = platform::runProgramAndWait(
        settings_.tempPatchScriptPath, [this] { return stopRequested(); });
    throwIfInterrupted();
    if (!started)
        abort(AbortKind::ScriptNotRun,
            QStringLiteral("Unable to run %1").arg(settings_.tempPatchScriptPath));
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
    return updateSignature::verifyFile(diskPathOf(localFile), signature, settings_.updatePublicKey,
        mirrorFormat::updateTrustedComment(role, version), unreadable);
}

void Patcher::removeSelfUpdateFiles()
{
    for (const QString &file : { settings_.tempPatchFilePath, settings_.tempPatchScriptPath }) {
        const QString path = diskPathOf(file);
        const QString compressed = path + mirrorFormat::kCompressedSuffix;
        for (const QString &name : { path, compressed, path + clientFolder::kPartSuffix,
                 compressed + clientFolder::kPartSuffix })
            QFile::remove(name);
    }
}
