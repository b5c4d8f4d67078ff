#pragma once

#include <QString>
#include <QStringList>

// A program run to its end, bounded in time, with no input and its output collected.
struct ProcessResult {
    bool ended = false; // ended by itself, within the limit and without a crash
    int exitCode = -1;
    QString out;
    QString err;
};

// Kills the program when it is still running after limitMs.
ProcessResult runProcess(const QString &program, const QStringList &arguments, int limitMs);
