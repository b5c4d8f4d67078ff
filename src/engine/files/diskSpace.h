#pragma once

#include "platform/platform.h"

#include <QString>

#include <functional>
#include <optional>

// A bound on what the launcher writes to a disk: a mirror's reply or a compressed file (a
// few bytes of bzip2 unpack into gigabytes) must not fill the player's disk. A reserve is
// always left free, so the system and the game keep room to work in.
namespace diskSpace {

// The space figures of the volume that holds a folder; absent when unknown.
using Query = std::function<std::optional<platform::DiskSpace>(const QString &folder)>;
Query systemQuery(); // platform::diskSpace

// What is left free on a volume of that size: 1 % of it, at least 64 MiB (the system's own
// files, the page file and the log need room on a small volume) and at most 1 GiB (on a large
// one a few hundredths are many gigabytes, and refusing a patch there helps nobody). Never more
// than 5 % of the volume, though: on a volume below 1.25 GiB (a memory card, a small partition)
// 64 MiB would be most of it or more, and nothing could ever be patched there. A volume of
// unknown size (0) keeps 64 MiB.
qint64 reserveFor(qint64 total);

// Free space is read again after this many bytes, and whenever what was written since the
// last reading would pass what it allowed: one system call per many writes.
constexpr qint64 kRecheckBytes = 16 * 1024 * 1024;

// Watches the writing of one file. Unknown figures (the query has none) allow everything;
// the system's own write error then remains.
class Guard {
public:
    Guard(const QString &folder, const QString &name, Query query = systemQuery());

    // Before the writing: room for an announced length?
    bool admits(qint64 length);
    // Before each write: room for that many more bytes?
    bool allows(qint64 bytes);
    // After a write failed: is the disk (all but) full, so that the failure was the disk's?
    bool ranOut();

    bool refused() const { return refused_; } // one of the above answered no
    QString reason() const; // "not enough disk space for NAME"
    QString detail() const; // the figures behind the last refusal, for the log's trace

private:
    bool readFigures();
    bool refuse(qint64 needed);

    QString folder_;
    QString name_;
    Query query_;
    bool haveReading_ = false;
    bool known_ = false;
    qint64 room_ = 0; // available less the reserve, at the last reading
    qint64 reserve_ = 0;
    qint64 sinceReading_ = 0; // bytes allowed since the last reading
    bool refused_ = false;
    QString detail_;
};

} // namespace diskSpace
