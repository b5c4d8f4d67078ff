#include "patcherProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>

EmissionRecorder::EmissionRecorder(PatcherCommunication *comm)
{
    const auto add = [this](const QString &line) { events << line; };
    connect(comm, &PatcherCommunication::progressTotal, this,
        [add](int v) { add(QStringLiteral("progressTotal %1").arg(v)); });
    connect(comm, &PatcherCommunication::progressCurrent, this,
        [add](int v) { add(QStringLiteral("progressCurrent %1").arg(v)); });
    connect(comm, &PatcherCommunication::statusTotal, this,
        [add](const QString &t) { add(QStringLiteral("statusTotal ") + t); });
    connect(comm, &PatcherCommunication::statusCurrent, this,
        [add](const QString &t) { add(QStringLiteral("statusCurrent ") + t); });
    connect(comm, &PatcherCommunication::enableButtons, this,
        [add] { add(QStringLiteral("enableButtons")); });
    connect(comm, &PatcherCommunication::disableButtons, this,
        [add] { add(QStringLiteral("disableButtons")); });
    connect(
        comm, &PatcherCommunication::finished, this, [add] { add(QStringLiteral("finished")); });
}

QStringList EmissionRecorder::of(const QString &signal) const
{
    QStringList values;
    const QString prefix = signal + QLatin1Char(' ');
    for (const QString &line : events) {
        if (line.startsWith(prefix))
            values << line.mid(prefix.size());
        else if (line == signal)
            values << QString();
    }
    return values;
}

bool EmissionRecorder::waitForFinished(int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!events.contains(QStringLiteral("finished")) && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return events.contains(QStringLiteral("finished"));
}

void StepPatcher::run()
{
    try {
        step_(*this);
    } catch (const Patcher::Interrupted &) {
        interrupted = true;
    } catch (const Patcher::Aborted &) {
        aborted = true;
    }
}

diskSpace::Query smallDisk(const QString &folder, qint64 room)
{
    return [folder, room](const QString &) -> std::optional<platform::DiskSpace> {
        const qint64 total = qint64(1) << 30;
        qint64 used = 0;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            used += it.fileInfo().size();
        }
        return platform::DiskSpace { diskSpace::reserveFor(total) + room - used, total };
    };
}
