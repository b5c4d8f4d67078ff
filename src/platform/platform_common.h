#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <algorithm>

namespace platform {

// Poll interval of the waits on started programs.
constexpr int kWaitSliceMs = 50;

// Starts fileName, a program or a ".bat" script of the working folder, detached, in that
// folder; each system has its own way. Its process id goes to *pid when pid is given.
bool startInWorkingFolder(const QString &fileName, qint64 *pid);

// ".bat" scripts run through the command interpreter, not on their own.
inline bool isScript(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".bat"), Qt::CaseInsensitive);
}

// How long a file that another program holds (a virus scanner looking at a file just written,
// the game) may keep a move into place waiting before the move counts as failed.
constexpr int kBusyRetryMs = 2000;

// Repeats attempt while it fails and busy() (asked right after the failure, while the
// system's error is fresh) says the failure may pass, until budgetMs have gone by. The waits
// between attempts grow from 10 ms to 250 ms, so a short hold costs little and a long one
// few attempts. True when an attempt succeeded.
template <typename Attempt, typename Busy>
bool retryWhileBusy(Attempt attempt, Busy busy, int budgetMs = kBusyRetryMs)
{
    QElapsedTimer clock;
    clock.start();
    for (int pauseMs = 10;; pauseMs = std::min(pauseMs * 2, 250)) {
        if (attempt())
            return true;
        const qint64 left = budgetMs - clock.elapsed();
        if (!busy() || left <= 0)
            return false;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(pauseMs, left)));
    }
}

} // namespace platform
