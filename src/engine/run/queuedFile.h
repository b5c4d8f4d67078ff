#pragma once

#include "engine/formats/mirrorManifest.h"

#include <QString>

#include <optional>

// The forms of one file of a patch run, computed once where the file enters the run.

// A file on disk as a listed name gives it: names use "/" and "\" alike as folder separators.
QString diskPathOf(const QString &name);

// One entry of the list that the check pass compares with the client folder.
struct CheckedEntry {
    QString name; // as listed
    QString version; // as listed, before cleanFileVersion
    QString path; // on disk
    // The file's CRC-32 text or "Not found"; absent when it exists but cannot be read, and
    // until the check pass has hashed it.
    std::optional<QString> localVersion;
};

// One file to fetch: a queued name of the list, or a file of the self-update.
struct QueuedFile {
    QString name; // as queued (the list's name, with ".bz" when it travels compressed)
    QString path; // on disk
    QString url; // as the records show it
    QString requestUrl; // as requested
    // Signed builds: the manifest's entry for the file; the body must then have the size and
    // hash of the form in which the file arrives, and its unpacked content those of the file.
    const mirrorManifest::Entry *signedEntry = nullptr;
    bool unpack = false; // a ".bz" that is unpacked once it has arrived

    // A file fetched from url (as shown and requested) into name; a name that ends in ".bz" is
    // unpacked.
    static QueuedFile fromUrl(const QString &url, const QString &name,
        const mirrorManifest::Entry *signedEntry = nullptr);
    // A queued name of the list below the mirror's PatchUrl: the records show the name as
    // listed, the request carries it percent-encoded.
    static QueuedFile fromMirror(
        const QString &mirrorPrefix, const QString &name, const mirrorManifest::Entry *signedEntry);
    // A file of the self-update, which is always unpacked.
    static QueuedFile ofSelfUpdate(const QString &url, const QString &name);

    // Signed builds: the form in which the body arrives (the packed one for a ".bz" of a
    // compressed file) and the form of the unpacked file; nullptr otherwise.
    const mirrorManifest::Form *arrivingForm() const;
    const mirrorManifest::Form *unpackedForm() const;
};
