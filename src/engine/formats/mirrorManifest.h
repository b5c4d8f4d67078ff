#pragma once

#include "engine/base/contentHash.h"
#include "engine/base/outcome.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

// The signed manifest of a mirror: it binds the exact bytes of the patch list to its Version
// and gives every listed file its size and hash, as it lands in the client folder and, for
// files that travel bzip2-compressed, as it is transferred. It lies beside the patch list
// (the list's URL with ".manifest" appended), signed in minisign's format (".minisig" appended
// to that) with the trusted comment "vantor-manifest version:N release:R", so that neither a
// self-update signature nor another release's manifest stands in for it.
//
// The text, UTF-8, every line ended by LF, fields separated by TAB:
//   vantor-manifest 1
//   version <N>                    the patch list's Version
//   release <R>                    grows with every build; launchers refuse a lower one
//   patchlist <size> <hash>
//   file <name> <size> <hash> <packed size> <packed hash>    ("-" "-" for files sent as they are)
namespace mirrorManifest {

struct Form {
    qint64 size = 0;
    contentHash::Digest hash {};
};

struct Entry {
    Form file; // as it lands in the client folder
    std::optional<Form> packed; // the ".bz" that is transferred, for compressed files
};

struct Manifest {
    int version = 0;
    qint64 release = 0;
    Form patchList;
    std::map<QString, Entry> files; // by listed name
};

constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
// The highest release launchers read: numbers of up to 18 digits.
constexpr int kMaxReleaseDigits = 18;
constexpr qint64 kMaxRelease = 999999999999999999;
constexpr int kMaxEntries = 500000;

QString trustedComment(int version, qint64 release);

// Strict: any line out of form, a name that would lead out of the client folder, a repeated
// name, more than kMaxEntries files or more than kMaxBytes fail with a reason.
std::optional<Manifest> parse(const QByteArray &bytes, QString *error);
QByteArray serialize(const Manifest &manifest);

// The signature (against the public key line) over the manifest's bytes, then the manifest,
// then its trusted comment: the manifest, or why not.
Result<Manifest> verify(
    const QByteArray &bytes, const QByteArray &signatureFile, const QString &publicKeyLine);

// Whether these are the patch list bytes that the manifest binds.
Outcome checkPatchList(const Manifest &manifest, const QByteArray &listBytes);

// The entry that covers a name as the launcher queues it ("x.dll.bz" is covered by "x.dll"),
// and the form in which that name arrives; nullptr / nullopt when the manifest lacks it.
const Entry *entryFor(const Manifest &manifest, const QString &queuedName);
std::optional<Form> transferredForm(const Manifest &manifest, const QString &queuedName);

} // namespace mirrorManifest
