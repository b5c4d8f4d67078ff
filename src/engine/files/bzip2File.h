#pragma once

#include "engine/base/outcome.h"
#include "engine/files/diskSpace.h"
#include "engine/files/replacingFile.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>

// Unpacking of bzip2 files, usable by the launcher and by the operators' tools alike. The
// target is written into a temporary file beside it and put in place only once the whole
// input has been unpacked, so a failed extraction leaves the previous target untouched.
namespace bzip2File {

// One extraction in steps, for callers that report between them.
class Extraction {
public:
    Extraction(const QString &compressedPath, const QString &targetPath);
    ~Extraction();
    Extraction(const Extraction &) = delete;
    Extraction &operator=(const Extraction &) = delete;

    // Opens the (temporary) target, then the compressed file.
    Outcome open();
    // Reads the compressed file in chunks of chunkSize bytes and unpacks every bzip2 stream in
    // it (several concatenated streams, as parallel compressors write them, are unpacked
    // whole). Fails on damaged data, on data that stops before a stream's end mark and on bytes
    // after the last stream that do not start another one. stop (may be empty) is asked between
    // chunks; when it answers true the outcome is stopped and nothing is put in place.
    Outcome unpack(const std::function<bool()> &stop = {}, int chunkSize = 1024);
    // Asked before each write of unpacked data (may be absent); when it refuses, unpack fails
    // with its reason. Not owned.
    void setSpaceGuard(diskSpace::Guard *guard) { space_ = guard; }
    // Puts the target in place (after unpack succeeded).
    Outcome commit();
    // After a failed commit: another program holds the target (ReplacingFile::targetHeld).
    bool targetHeld() const { return output_.targetHeld(); }
    // Drops the temporary target; the previous file stays. Also done by the destructor.
    void cancel();

    qint64 bytesWritten() const { return written_; }

    // Unpacked data beyond limit bytes fails unpack() (a negative limit: none), and observer
    // (may be empty) sees every piece of unpacked data before it is written; set before unpack.
    void setOutputLimit(qint64 limit) { limit_ = limit; }
    void setOutputObserver(std::function<void(const char *, size_t)> observer)
    {
        observer_ = std::move(observer);
    }

private:
    QString compressedPath_;
    QFile input_;
    ReplacingFile output_;
    qint64 written_ = 0;
    qint64 limit_ = -1;
    std::function<void(const char *, size_t)> observer_;
    diskSpace::Guard *space_ = nullptr;
};

// The whole extraction in one call: open, unpack, commit. The compressed file is left where
// it is.
Outcome extractFile(const QString &compressedPath, const QString &targetPath,
    const std::function<bool()> &stop = {});

} // namespace bzip2File
