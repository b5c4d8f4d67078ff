#pragma once

#include "engine/base/outcome.h"
#include "engine/files/diskSpace.h"
#include "engine/formats/chunkedForm.h"
#include "engine/formats/mirrorManifest.h"
#include "engine/net/http.h"

#include <QString>

#include <functional>
#include <optional>

// Brings one file up to date from its chunked form (engine/formats/chunkedForm.h): the older file
// on disk is cut with the mirror's parameters, every chunk whose hash the index gives is taken from
// it, and only the others are fetched, neighbours merged into one range, one range per request. The
// chunks are written in the index's order into a staging file beside the target (its name with
// ".vantor-delta" appended), which stays after a failure: the next attempt or run keeps the part of
// it whose chunks still match. Once whole and checked it replaces the target.
//
// Memory stays small whatever the file's size: the index (at most kMaxChunks records), a
// table of the chunks still needed, and one chunk at a time.
namespace deltaFetch {

struct Target {
    QString name; // as listed, for the reasons
    QString path; // on disk
    QString mirrorPrefix; // the list's PatchUrl; chunk files lie below it
    chunkedForm::Entry form;
    std::optional<QString> listedCrc; // the list's CRC-32 text of the file, when it names it
    std::optional<mirrorManifest::Form> signedFile; // signed builds: the manifest's
};

struct Plan {
    int chunks = 0;
    int reused = 0; // taken from the older file
    int kept = 0; // already in the staging file
    qint64 bytesToFetch = 0;
    qint64 fileSize = 0;
};

struct Hooks {
    std::function<void(const Plan &)> planned; // before the first range
    std::function<void(qint64 fetched, qint64 toFetch)> fetched; // after each piece of a range
    http::TickHandler tick;
    std::function<bool()> stop;
    diskSpace::Guard *space = nullptr;
};

struct Result {
    Outcome outcome;
    // Chunks reached the staging file in this attempt: a cut transfer may go on from there.
    bool progressed = false;
    // A fault of the transfer (cut, stalled): another attempt could go further; a reply of the
    // wrong kind, bytes that do not match or a hostile index will not.
    bool transferFault = false;
    bool outOfSpace = false;
};

Result update(http::Client &client, const Target &target, const Hooks &hooks);

QString stagingPathFor(const QString &path);

} // namespace deltaFetch
