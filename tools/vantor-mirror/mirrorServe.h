#pragma once

#include <QString>

class QTextStream;

// Serves a mirror folder over HTTP on 127.0.0.1 under /vantor-patch/ until
// the process is ended. Port 0 picks a free port; the line printed first
// names the address. Returns the process exit status.
int serveMirror(const QString &mirrorDir, int port, QTextStream &out, QTextStream &err);
