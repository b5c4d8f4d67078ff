#include "launcherProcess.h"

#include "fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

LauncherProcess::LauncherProcess(
    const VirtualDisplay &display, const QString &clientDir, const QString &program)
    : logPath_(QDir(clientDir).filePath(QStringLiteral("patch.log")))
    , program_(program.isEmpty() ? QStringLiteral(VANTOR_E2E_PATCHER) : program)
{
    setWorkingDirectory(clientDir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    setProcessEnvironment(environment);
}

LauncherProcess::~LauncherProcess()
{
    if (state() != QProcess::NotRunning) {
        kill();
        waitForFinished(5000);
    }
}

void LauncherProcess::launch(const QStringList &arguments, const QString &program)
{
    start(program.isEmpty() ? program_ : program, arguments);
}

bool LauncherProcess::endedWhileWaiting(const std::function<bool()> &ready, int limitMs, int pollMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limitMs && !ready())
        if (waitForFinished(pollMs))
            return true;
    return false;
}

void LauncherProcess::finish(QString &problem)
{
    if (state() != QProcess::NotRunning) {
        kill();
        waitForFinished(5000);
    } else if (exitStatus() != QProcess::NormalExit) {
        problem += QStringLiteral(" (it crashed)");
    }
    if (!problem.isEmpty())
        problem += QStringLiteral("; its error output: ")
            + QString::fromLocal8Bit(readAllStandardError()).right(2000);
}

bool runHasEnded(const QList<LogRecord> &records)
{
    for (const LogRecord &record : records)
        if (record.level == QLatin1String("CRITICAL")
            || (record.function == QLatin1String("run")
                && record.message == QLatin1String("Patching done!")))
            return true;
    return false;
}

void copyLauncherResources(const QString &clientDir)
{
    const QString resources = QStringLiteral(VANTOR_SOURCE_ROOT) + QStringLiteral("/resources");
    QDirIterator it(resources, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = QDir(clientDir).filePath(
            QStringLiteral("resources/") + QDir(resources).relativeFilePath(from));
        QDir().mkpath(QFileInfo(to).path());
        QVERIFY(QFile::copy(from, to));
    }
}

// Last, away from Qt's names.
#ifdef Q_OS_LINUX
#include <X11/Xlib.h>

void *holdDisplayOpen(const QString &display)
{
    return XOpenDisplay(display.toLatin1().constData());
}

void releaseDisplay(void *connection)
{
    if (connection)
        XCloseDisplay(static_cast<Display *>(connection));
}
#else
void *holdDisplayOpen(const QString &)
{
    return nullptr;
}

void releaseDisplay(void *) { }
#endif
