#pragma once

#include "platform/platform.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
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

// Free space is read again after this many bytes, after this long, and whenever what was
// written since the last reading would pass what it allowed: one system call per many writes.
constexpr qint64 kRecheckBytes = 16 * 1024 * 1024;
constexpr qint64 kRecheckMs = 250;

// A query that keeps its last reading, for the guards of one worker: a run writes its files one
// after another, mostly into the same few folders, and a reading for each of many small files
// would add a system call to each. What every guard lets through counts against the reading it
// used, so the figures stay those of a fresh reading as far as the launcher's own writes go; other
// programs' writes are seen at the next reading, no later than kRecheckBytes or kRecheckMs after
// the last one. A guard of another folder reads afresh, and a guard reads afresh before it refuses
// anything. Used from one thread.
class CachedQuery {
public:
    explicit CachedQuery(Query query = systemQuery())
        : query_(std::move(query))
    {
    }

private:
    friend class Guard;
    struct Reading {
        QString folder;
        bool known = false;
        qint64 room = 0; // available less the reserve
        qint64 reserve = 0;
        qint64 allowedSince = 0; // bytes that guards let through since the reading
        QElapsedTimer age;
    };
    // The last reading when it still serves a guard of that folder; nullptr when not.
    Reading *recentFor(const QString &folder);
    Reading &read(const QString &folder);

    Query query_;
    std::optional<Reading> last_;
};

// Watches the writing of one file into a folder (absolute, or relative to the working folder:
// the query and the refusal's figures are given it absolute). A shared query tells folders apart
// by their text, so its guards name a folder the same way each time. Unknown figures (the query
// has none) allow everything; the system's own write error then remains.
class Guard {
public:
    // Shares the readings of the query with the worker's other guards.
    Guard(const QString &folder, const QString &name, CachedQuery &query);
    // With readings of its own.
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
    // Whether the reading leaves room for that many more bytes; unknown figures do.
    static bool hasRoom(const CachedQuery::Reading &reading, qint64 bytes);
    bool refuse(const CachedQuery::Reading &reading, qint64 needed);

    QString folder_;
    QString name_;
    std::unique_ptr<CachedQuery> own_;
    CachedQuery *query_;
    bool refused_ = false;
    QString detail_;
};

} // namespace diskSpace
