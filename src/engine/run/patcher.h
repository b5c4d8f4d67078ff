#pragma once

#include "engine/base/outcome.h"
#include "engine/files/clientFiles.h"
#include "engine/files/diskSpace.h"
#include "engine/formats/chunkedForm.h"
#include "engine/formats/mirrorManifest.h"
#include "engine/formats/patchList.h"
#include "engine/net/http.h"
#include "engine/run/abortStatus.h"
#include "engine/run/queuedFile.h"
#include "engine/run/runSettings.h"
#include "platform/platform.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class Logger;

// The only path from the patch worker to the window. Lives on the window's
// thread, so every emission from the worker is queued there in order.
class PatcherCommunication : public QObject {
    Q_OBJECT

signals:
    void progressTotal(int percent);
    void progressCurrent(int percent);
    void statusTotal(const QString &text);
    void statusCurrent(const QString &text);
    void enableButtons();
    void disableButtons();
    void finished();
};

// The patch worker: one patch run on a thread of its own. The window asks a running worker to
// stop with requestInterruption(); the run then unwinds promptly (also out of a stalled
// transfer, an extraction or the wait for the update script) and emits and writes nothing
// more.
//
// The steps of a run that tests drive from their own thread are public; in the program only
// run() calls them, on the worker's thread. A step that ends the run does so through abort(),
// which throws Aborted after its emissions; an interruption throws Interrupted. run() catches
// both.
//
// One class across the files of its steps: patcher.cpp (the run, its lock, the patch list, how
// a run ends), patcherSelfUpdate.cpp, patcherManifest.cpp (signed builds), patcherQueue.cpp (the
// client check and the queue), patcherFetch.cpp (one file's fetch and unpacking) and
// patcherDelta.cpp (delta updates).
//
// The worker reads its settings (mirrors, paths, keys, time limits, repair) only from the value
// it was made with, never from the built-in settings themselves.
class Patcher : public QThread {
    Q_OBJECT

public:
    struct Aborted { }; // the run ended through abort()
    struct Interrupted { }; // the thread's interruption was requested

    Patcher(PatcherCommunication *comm, RunSettings settings);
    ~Patcher() override; // waits for the thread to end

    void setLogger(Logger &logger);
    // Where the free-space figures come from (the system's by default), for tests that give
    // the worker a small disk.
    void setDiskSpaceQuery(diskSpace::Query query)
    {
        diskSpaceQuery_ = diskSpace::CachedQuery(std::move(query));
    }

protected:
    void run() override;

public:
    // Takes a control entry out of the table and gives its value without CR and LF. Absent,
    // with the entry left in place, for an empty value; absent too for a missing key.
    std::optional<QString> getRemove(const QString &index);
    std::optional<PatchList> getPatchFile(const QString &mirror);
    // The check pass and the fetch pass over the table; currentMirror is the list's PatchUrl.
    void updateFiles(const std::optional<QString> &currentMirror);
    // Fetches the file, with further attempts after a network fault, and unpacks it when it
    // is to be unpacked.
    void downloadFile(const QueuedFile &file);
    // Unpacks a fetched ".bz" into the name without it and removes it; expected (signed
    // builds): the manifest's form of the unpacked file.
    void bz2Decompress(const QString &path, const mirrorManifest::Form *expected = nullptr);

    // The table of the run, for tests that drive single steps.
    std::optional<PatchList> &patchList() { return patchFile; }

private:
    // The run (patcher.cpp).
    void takeRunLock(platform::FileLock &runLock);
    QString downloadString(const QString &remote);
    // Ends the run: logs reason and tells the window the kind's text (heldFile: see
    // abortStatusText).
    [[noreturn]] void abort(
        AbortKind kind, const QString &reason, const QString &heldFile = QString());
    // A write that a full disk refused: not a network fault, so no further attempt.
    struct OutOfSpace {
        QString reason;
        QString detail;
    };
    // Logs as operation, the caller's.
    [[noreturn]] void abortOutOfSpace(const char *operation, const OutOfSpace &failure);
    // A client file that another program holds, so that the new one cannot take its place:
    // another fetch would not mend that either.
    struct FileInUse {
        QString name;
        QString detail;
    };
    // Logs as operation, the caller's.
    [[noreturn]] void abortFileInUse(const char *operation, const FileInUse &held);
    http::Client &httpClient();
    bool stopRequested() const { return isInterruptionRequested(); }
    // Signed builds take a list only with its manifest: the settings hold a mirror key.
    bool signedMirrors() const { return !settings_.mirrorPublicKey.isEmpty(); }
    // The check and queue rules of the run.
    clientFiles::CheckRules checkRules() const;
    void throwIfInterrupted() const;
    // Waits, ending the run early when its interruption is requested.
    void pauseInterruptibly(int milliseconds);

    // The self-update (patcherSelfUpdate.cpp).
    void updateMySelf(int newVersion, const std::optional<QString> &remotePatchUrl,
        const std::optional<QString> &remoteScriptUrl);
    // unreadable: set when the local file itself could not be read.
    Outcome checkUpdateFile(
        const QString &localFile, const QString &announcedUrl, int version, bool *unreadable);
    void removeSelfUpdateFiles();

    // The manifest check of signed builds (patcherManifest.cpp).
    // Whether the mirror's manifest is signed by the mirror key, binds the list that
    // getPatchFile just read from that mirror and is no older than the release accepted
    // before. Writes why not to the log; the failure's reason is the run's refusal text.
    Outcome verifyManifest(const QString &mirror);
    // The manifest of the list last read, when it holds and is no older than the release
    // accepted before (which it then becomes), or why not.
    Result<mirrorManifest::Manifest> checkManifest(const QString &mirror);
    struct SignedManifest {
        QByteArray bytes;
        QByteArray signature;
    };
    // The signed manifest made for these list bytes and its signature, from the mirror whose
    // list they are, or why not.
    Result<SignedManifest> fetchManifest(const QString &mirror, const QByteArray &listBytes);
    Result<QByteArray> fetchSmall(const QString &url, qint64 maxBytes, long *status = nullptr);

    // The client check and the queue (patcherQueue.cpp).
    // The table's entries that the check compares, in its order; logs those it passes over.
    std::vector<CheckedEntry> usableEntries();
    // Removes what killed runs left beside the entries, then hashes their files.
    void readLocalVersions(std::vector<CheckedEntry> &checked);
    // What the differing entries put into the queue; ends the run on a file that cannot be
    // read, logs and leaves out an entry that the manifest does not cover.
    std::vector<QueuedFile> queueOf(
        const std::vector<CheckedEntry> &checked, const QString &mirrorPrefix);
    void fetchQueue(const QString &mirrorPrefix, const std::vector<QueuedFile> &queue);
    // The first of an entry's queued names that the manifest does not cover; empty when it
    // covers them all.
    QString uncoveredName(const QString &name, const QStringList &queued) const;
    // Removes what killed runs left under the launcher's own names: the temporary and
    // compressed files of the listed files, of the self-update and of the accepted release;
    // gives the paths removed.
    QStringList removeLeftovers(const QStringList &listedPaths);
    // CRC-32 text of an existing file, the check pass's local version of it (from its hashing
    // threads, several files at once); nullopt when it cannot be read or stop answered true.
    std::optional<QString> getCRC32(
        const QString &fileName, const std::function<bool()> &stop = {}) const;

    // One file's fetch (patcherFetch.cpp): one attempt.
    Outcome fetchOnce(const QueuedFile &file);

    // Delta updates (patcherDelta.cpp). Before the whole-file fetch of a queued ".bz" name:
    // brings its target up to date from the mirror's chunked form when it offers one; true
    // when the file is in place. Any failure is logged and leaves the ".bz" fetch to follow.
    bool deltaUpdate(const QString &mirrorPrefix, const QueuedFile &file);
    // The mirror's side file of chunked forms, fetched on first use; nullptr when it has none
    // or it is refused.
    const chunkedForm::SideFile *sideFile();
    // Removes the staging files that the checked entries would have but the queue does not
    // fetch (the file is up to date, or no longer compressed).
    void removeUnwantedStaging(
        const std::vector<CheckedEntry> &checked, const std::vector<QueuedFile> &queue);
    // Removes the staging file of a queued file once its file is in place another way.
    void dropStaging(const QueuedFile &file);

    Logger *logger = nullptr;
    std::optional<PatchList> patchFile;
    QString listText_; // the text getPatchFile last read, for the manifest check
    QString listUrl_; // where getPatchFile last read it; the side file lies beside it
    std::optional<chunkedForm::SideFile> sideFile_;
    bool sideFileTried_ = false;
    std::optional<mirrorManifest::Manifest> manifest_;
    int notInManifest_ = 0; // listed files left out of the run: the manifest does not cover them
    PatcherCommunication *comm;
    const RunSettings settings_;
    std::unique_ptr<http::Client> http_; // made on first use, on the thread that uses it
    diskSpace::CachedQuery diskSpaceQuery_; // its reading serves the run's guards one after another
    // Set as the run's last act and read after the destructor's wait, so that
    // everything the run did is ordered before the worker goes, also for tools
    // that do not see inside Qt's own locks.
    std::atomic<bool> runEnded_ { false };
};
