#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>

class QTextStream;

// The progress of one big file while it is compressed: "compressing NAME: D of T MB" after
// its first slice, then at most once a second, so a long file never leaves the build silent.
// Files of one slice report nothing but their end. lock guards out, shared with the build's
// other lines.
std::function<void(qint64 done, qint64 total)> byteProgress(
    const QString &name, std::mutex &lock, QTextStream &out);
