#include "childProcess.h"

#include <QProcess>

ProcessResult runProcess(const QString &program, const QStringList &arguments, int limitMs)
{
    QProcess process;
    process.start(program, arguments);
    process.closeWriteChannel(); // a tool that asks for input gets none
    ProcessResult result;
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.ended = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = result.ended ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}
