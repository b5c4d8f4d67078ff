#pragma once

#include "engine/diskSpace.h"
#include "engine/patcher.h"

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Records every emission of a progress channel as one line ("statusTotal Checking updates.",
// "progressCurrent 0", "finished"), in the order in which they reach the recorder's thread.
class EmissionRecorder : public QObject {
public:
    explicit EmissionRecorder(PatcherCommunication *comm);

    QStringList events;
    // The lines of one signal only, without the signal's name.
    QStringList of(const QString &signal) const;
    // Processes events until "finished" has arrived or the time is up; true when it arrived.
    bool waitForFinished(int timeoutMs);
};

// A worker whose thread runs one chosen step instead of a whole run, so that a step can be
// interrupted the way the window interrupts a run.
class StepPatcher : public Patcher {
public:
    StepPatcher(PatcherCommunication *comm, std::function<void(Patcher &)> step)
        : Patcher(comm)
        , step_(std::move(step))
    {
    }
    ~StepPatcher() override { wait(); }
    bool interrupted = false;
    bool aborted = false;

protected:
    void run() override;

private:
    std::function<void(Patcher &)> step_;
};

// Fixtures made by the real tools: data compressed by bzip2, lbzip2 or pbzip2 (extra
// arguments allowed, e.g. "-b1" for many streams). Empty when the tool failed.
QByteArray compressWith(
    const QString &tool, const QByteArray &data, const QStringList &arguments = {});
// Repetitive but not trivial data of the given size, the same for the same seed.
QByteArray sampleData(int size, unsigned seed = 1);
// The names of all files under a folder, relative to it, sorted; extra adds to the filter
// (QDir::System for sockets, pipes and broken links too).
QStringList filesUnder(const QString &folder, QDir::Filters extra = {});

// A bzip2 bomb made by the real tool: that many zero bytes, compressed (200 MiB give about 150
// bytes). Empty when bzip2 failed.
QByteArray bzip2Bomb(qint64 unpackedBytes);

// A disk that holds only room bytes beyond the launcher's reserve, counting what lies under
// folder: a small disk without mounting one.
diskSpace::Query smallDisk(const QString &folder, qint64 room);

// A minisign key pair made at test time (no password), and signatures made with it by the real
// minisign tool.
class MinisignKey {
public:
    MinisignKey();
    bool valid() const { return !publicKeyLine_.isEmpty(); }
    QString publicKeyLine() const { return publicKeyLine_; } // the second line of the .pub file
    // The signature file for content with the trusted comment; empty when minisign failed.
    QByteArray sign(const QByteArray &content, const QString &trustedComment) const;

private:
    QTemporaryDir dir_;
    QString publicKeyLine_;
};
