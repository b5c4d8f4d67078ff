#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A password typed at the terminal: when standard input is a terminal (a console on Windows),
// the prompt goes to standard error and the typed characters are not echoed while the line is
// read; echo is restored afterwards. nullopt when standard input is not a terminal (a pipe, a
// file), which the caller reads as it is.
std::optional<QByteArray> readPasswordFromTerminal(const QString &prompt);
