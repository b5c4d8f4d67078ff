#pragma once

#include <QString>

class QTextStream;

// Checks a mirror against its own patch list: every file a launcher could
// queue must be there and unpack to the listed CRC-32. The source is the URL
// of the patch list or a mirror folder. Returns the process exit status.
int verifyMirror(const QString &source, QTextStream &out, QTextStream &err);
