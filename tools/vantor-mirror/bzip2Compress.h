#pragma once

#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>

// Input of each bzip2 stream the tool writes. A file up to this size becomes one stream, the
// bytes `bzip2 -9` writes; a larger one is cut into slices of this size, each compressed into
// a stream of its own (on several threads), and the streams follow each other in the file: a
// multi-stream file, which the launcher, `bzip2 -d` and the parallel tools unpack whole. The
// output depends on the input alone, never on the number of threads, so a rebuild of an
// unchanged file writes the same bytes.
constexpr qint64 kCompressionSliceBytes = 8 * 1024 * 1024;

// How many slices may be in memory at once, over every file of a build: each one holds its
// input, its compressed form and a compressor (about 8 MB) from its read until its write.
class SliceBudget {
public:
    explicit SliceBudget(int slices)
        : free_(slices > 0 ? slices : 1)
    {
    }
    void acquire();
    void release();

private:
    std::mutex lock_;
    std::condition_variable freed_;
    int free_;
};

struct CompressionSettings {
    SliceBudget *budget = nullptr; // shared by the build; none: one slice at a time
    int threads = 1; // threads working on this file's slices
    // After each slice written: bytes of the source done, and its size.
    std::function<void(qint64 done, qint64 total)> progress;
};

// Compresses a file into bzip2 as above. The target is written through a temporary file and
// appears only when complete. Returns an empty text on success, otherwise what went wrong.
QString compressFile(
    const QString &source, const QString &target, const CompressionSettings &settings = {});
