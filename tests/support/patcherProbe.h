#pragma once

#include "engine/files/diskSpace.h"
#include "engine/run/patcher.h"

#include <QObject>
#include <QString>
#include <QStringList>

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
    StepPatcher(
        PatcherCommunication *comm, RunSettings settings, std::function<void(Patcher &)> step)
        : Patcher(comm, std::move(settings))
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

// A disk that holds only room bytes beyond the launcher's reserve, counting what lies under
// folder: a small disk without mounting one.
diskSpace::Query smallDisk(const QString &folder, qint64 room);
