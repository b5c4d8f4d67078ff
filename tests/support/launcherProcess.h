#pragma once

#include "logRecords.h"
#include "realServers.h"
#include "scratch.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// The titles of the launcher's window and of the question box it asks with.
const QString kWindowTitle = QStringLiteral("VantorZerith - Patcher");
const QString kQuestionTitle = QStringLiteral("VantorZerith");

// The launcher built for the end-to-end tests, as a process in a client folder of its own on a
// virtual display (through xcb, as a player's desktop runs it). Killed if it still runs when
// the object goes.
class LauncherProcess : public QProcess {
public:
    // program: the launcher build to run (the end-to-end build when empty).
    LauncherProcess(
        const VirtualDisplay &display, const QString &clientDir, const QString &program = {});
    ~LauncherProcess() override;

    // Starts the launcher (the end-to-end build, or the given copy of a launcher); waitForStarted
    // tells whether it did.
    void launch(const QStringList &arguments = {}, const QString &program = QString());
    QString logPath() const { return logPath_; } // patch.log in the client folder

    // Waits, for up to limitMs, until ready() holds. The pause between looks is a wait of
    // pollMs for the process's end, so that a launcher that ends by itself is noticed: true
    // when it ended so.
    bool endedWhileWaiting(const std::function<bool()> &ready, int limitMs, int pollMs);

    // Kills a launcher that still runs; else a crash is added to the problem. A problem then
    // gets the end of the launcher's error output. exitCode() is the run's afterwards.
    void finish(QString &problem);

private:
    QString logPath_;
    QString program_;
};

// True once patch.log holds the end of a run: a CRITICAL record or the run's "Patching done!".
bool runHasEnded(const QList<LogRecord> &records);

// The launcher's resources (the source tree's resources/ folder) copied into a client folder,
// where they lie beside it; the test fails when a copy does.
void copyLauncherResources(const QString &clientDir);

// A client that stays connected to the display: an X server resets when its last client leaves,
// and a launcher that starts at that moment cannot connect. Null when the connection fails.
void *holdDisplayOpen(const QString &display);
void releaseDisplay(void *connection);
