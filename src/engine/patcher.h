#pragma once

#include "engine/abortStatus.h"
#include "engine/chunkedForm.h"
#include "engine/diskSpace.h"
#include "engine/http.h"
#include "engine/mirrorManifest.h"
#include "engine/outcome.h"
#include "engine/patchList.h"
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
// The steps of a run are public so that a test can drive one from its own thread; in the
// program only run() calls them, on the worker's thread. A step that ends the run does so
// through abort(), which throws Aborted after its emissions; an interruption throws
// Interrupted. run() catches both.
class Patcher : public QThread {
    Q_OBJECT

public:
    struct Aborted { }; // the run ended through abort()
    struct Interrupted { }; // the thread's interruption was requested

    explicit Patcher(PatcherCommunication *comm);
    ~Patcher() override; // waits for the thread to end

    void setLogger(Logger &logger);
    // The time limits of the run's transfers; the built-in settings' unless changed before the
    // first transfer.
    void setHttpLimits(const http::Limits &limits) { httpLimits_ = limits; }

protected:
    void run() override;

public:
    void updateMySelf(int newVersion, const std::optional<QString> &remotePatchUrl,
        const std::optional<QString> &remoteScriptUrl);
    void updateFiles(const std::optional<QString> &currentMirror);
    // Takes a control entry out of the table and gives its value without CR and LF. Absent,
    // with the entry left in place, for an empty value; absent too for a missing key.
    std::optional<QString> getRemove(const QString &index);
    std::optional<PatchList> getPatchFile(const QString &mirror);
    QString downloadString(const QString &remote);
    // remote is the URL as the records show it; requestUrl, when given, is the one requested
    // (the mirror prefix with the name percent-encoded). signedEntry: the manifest's entry for
    // the file (signed builds); the body must then have the size and hash of the form in which
    // local arrives, and its unpacked content those of the file.
    void downloadFile(const QString &remote, const QString &local, int attempts = 0,
        bool forceExtract = false, const QString &requestUrl = QString(),
        const mirrorManifest::Entry *signedEntry = nullptr);
    void bz2Decompress(const QString &path, const mirrorManifest::Form *expected = nullptr);
    // Signed builds: whether the mirror's manifest is signed by the mirror key, binds the list
    // that getPatchFile just read from that mirror and is no older than the release accepted
    // before. Writes why not to the log; the failure's reason is the run's refusal text.
    Outcome verifyManifest(const QString &mirror);
    // Ends the run: logs reason and tells the window the kind's text (heldFile: see
    // abortStatusText).
    [[noreturn]] void abort(
        AbortKind kind, const QString &reason, const QString &heldFile = QString());
    // CRC-32 text of an existing file, the check pass's local version of it (from its hashing
    // threads, several files at once); nullopt when it cannot be read or stop answered true.
    std::optional<QString> getCRC32(
        const QString &fileName, const std::function<bool()> &stop = {}) const;

    // The table of the run, for tests that drive single steps.
    std::optional<PatchList> &patchList() { return patchFile; }
    // The accepted manifest of the run (signed builds), for tests.
    const std::optional<mirrorManifest::Manifest> &manifest() const { return manifest_; }
    // Where the free-space figures come from (the system's by default), for tests that give
    // the worker a small disk.
    void setDiskSpaceQuery(diskSpace::Query query)
    {
        diskSpaceQuery_ = diskSpace::CachedQuery(std::move(query));
    }

private:
    // Logs on behalf of function, the run.
    void takeRunLock(platform::FileLock &runLock, const char *function);
    http::Client &httpClient();
    bool stopRequested() const { return isInterruptionRequested(); }
    void throwIfInterrupted() const;
    Outcome fetchOnce(
        const QString &remote, const QString &local, const mirrorManifest::Form *expected);
    Result<QByteArray> fetchSmall(const QString &url, qint64 maxBytes, long *status = nullptr);
    struct SignedManifest {
        QByteArray bytes;
        QByteArray signature;
    };
    // The signed manifest made for these list bytes and its signature, from the mirror whose
    // list they are, or why not.
    Result<SignedManifest> fetchManifest(const QString &mirror, const QByteArray &listBytes);
    // The manifest of the list last read, when it holds and is no older than the release
    // accepted before (which it then becomes), or why not. Logs on behalf of function.
    Result<mirrorManifest::Manifest> checkManifest(const QString &mirror, const char *function);
    // The first of an entry's queued names that the manifest does not cover; empty when it
    // covers them all.
    QString uncoveredName(const QString &name, const QStringList &queued) const;
    // A write that a full disk refused: not a network fault, so no further attempt.
    struct OutOfSpace {
        QString reason;
        QString detail;
    };
    [[noreturn]] void abortOutOfSpace(const char *function, const OutOfSpace &failure);
    // A client file that another program holds, so that the new one cannot take its place:
    // another fetch would not mend that either.
    struct FileInUse {
        QString name;
        QString detail;
    };
    [[noreturn]] void abortFileInUse(const char *function, const FileInUse &held);
    void removeSelfUpdateFiles();
    // Removes what killed runs left under the launcher's own names: the temporary and
    // compressed files of the listed files, of the self-update and of the accepted release;
    // gives the paths removed.
    QStringList removeLeftovers(const QStringList &listedPaths);
    // unreadable: set when the local file itself could not be read.
    Outcome checkUpdateFile(
        const QString &localFile, const QString &announcedUrl, int version, bool *unreadable);
    // Delta updates (patcherDelta.cpp). Before the whole-file fetch of a queued ".bz" name:
    // brings its target up to date from the mirror's chunked form when it offers one; true
    // when the file is in place. Any failure is logged and leaves the ".bz" fetch to follow.
    bool deltaUpdate(const QString &mirrorPrefix, const QString &queuedName,
        const mirrorManifest::Entry *signedEntry);
    // The mirror's side file of chunked forms, fetched on first use; nullptr when it has none
    // or it is refused. Logs on behalf of function.
    const chunkedForm::SideFile *sideFile(const char *function);
    // Removes the staging files that the listed names would have but the queue does not
    // fetch (the file is up to date, or no longer compressed); logs on behalf of function.
    void removeUnwantedStaging(
        const QStringList &listedNames, const QStringList &queue, const char *function);
    // Removes the staging file of a queued name once its file is in place another way.
    void dropStaging(const QString &queuedName);

    Logger *logger = nullptr;
    std::optional<PatchList> patchFile;
    QString listText_; // the text getPatchFile last read, for the manifest check
    QString listUrl_; // where getPatchFile last read it; the side file lies beside it
    std::optional<chunkedForm::SideFile> sideFile_;
    bool sideFileTried_ = false;
    std::optional<mirrorManifest::Manifest> manifest_;
    int notInManifest_ = 0; // listed files left out of the run: the manifest does not cover them
    PatcherCommunication *comm;
    http::Limits httpLimits_;
    std::unique_ptr<http::Client> http_; // made on first use, on the thread that uses it
    diskSpace::CachedQuery diskSpaceQuery_; // its reading serves the run's guards one after another
    // Set as the run's last act and read after the destructor's wait, so that
    // everything the run did is ordered before the worker goes, also for tools
    // that do not see inside Qt's own locks.
    std::atomic<bool> runEnded_ { false };
};
