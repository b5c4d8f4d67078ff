#pragma once

#include "engine/diskSpace.h"
#include "engine/http.h"
#include "engine/outcome.h"
#include "engine/patchList.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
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
    // (the mirror prefix with the name percent-encoded).
    void downloadFile(const QString &remote, const QString &local, int attempts = 0,
        bool forceExtract = false, const QString &requestUrl = QString());
    void bz2Decompress(const QString &path);
    [[noreturn]] void abort(const QString &reason);
    // CRC-32 text of an existing file; empty when it cannot be read.
    QString getCRC32(const QString &fileName);

    // The table of the run, for tests that drive single steps.
    std::optional<PatchList> &patchList() { return patchFile; }
    // Where the free-space figures come from (the system's by default), for tests that give
    // the worker a small disk.
    void setDiskSpaceQuery(diskSpace::Query query) { diskSpaceQuery_ = std::move(query); }

private:
    http::Client &httpClient();
    bool stopRequested() const { return isInterruptionRequested(); }
    void throwIfInterrupted() const;
    Outcome fetchOnce(const QString &remote, const QString &local);
    // A write that a full disk refused: not a network fault, so no further attempt.
    struct OutOfSpace {
        QString reason;
        QString detail;
    };
    [[noreturn]] void abortOutOfSpace(const char *function, const OutOfSpace &failure);
    void removeSelfUpdateFiles();
    // Removes what killed runs left beside the listed files; gives the paths removed.
    QStringList removeLeftovers(const QStringList &listedPaths);
    Outcome checkUpdateFile(const QString &localFile, const QString &announcedUrl, int version);

    Logger *logger = nullptr;
    std::optional<PatchList> patchFile;
    PatcherCommunication *comm;
    http::Limits httpLimits_;
    std::unique_ptr<http::Client> http_; // made on first use, on the thread that uses it
    diskSpace::Query diskSpaceQuery_ = diskSpace::systemQuery();
    // Set as the run's last act and read after the destructor's wait, so that
    // everything the run did is ordered before the worker goes, also for tools
    // that do not see inside Qt's own locks.
    std::atomic<bool> runEnded_ { false };
};
