#pragma once

#include "childProcess.h"

#include <QStringList>

// Runs the vantor-mirror the test is built with (VANTOR_MIRROR_TOOL, defined per test), with a
// bounded wait. Its output is text: on Windows its lines end in CR LF, given here as LF.
inline ProcessResult runMirrorTool(const QStringList &arguments)
{
    ProcessResult run = runProcess(QStringLiteral(VANTOR_MIRROR_TOOL), arguments, 60000);
#ifdef Q_OS_WIN
    run.out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    run.err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return run;
}
