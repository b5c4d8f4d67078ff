#pragma once

#include <QString>

// Compresses a file into a bzip2 stream (the format `bzip2 -9` writes). The
// target is written through a temporary file and appears only when complete.
// Returns an empty text on success, otherwise what went wrong.
QString compressFile(const QString &source, const QString &target);
