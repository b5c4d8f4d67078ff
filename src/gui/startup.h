#pragma once

#include <QStringList>

class Logger;

// The launcher's whole start-up sequence, from the start-up lock to the end
// of the event loop. Always gives exit status 0.
int runLauncher(int &argc, char **argv);

// Applies the first command-line argument after the program's name
// ("repair", "clean"; anything else is only logged). Throws when "clean"
// cannot delete a file.
void applyFirstArgument(Logger &log, const QStringList &arguments);
