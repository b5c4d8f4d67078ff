#pragma once

#include "minisignSigning.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTextStream;

// The self-update a mirror carries: the new launcher and its update script, each served as
// URL.bz with its minisign signature URL.minisig, where URL is the list's NewPatchUrl or
// NewScriptUrl. Launchers below the list's Version fetch both, check both signatures against
// their built-in update key and run the script; without them they stop.
namespace updateFiles {

// Where an update file lies in a mirror folder: below the client files' prefix when its URL
// is there, otherwise at the mirror's top under its own name.
QString mirrorNameOfUrl(const QString &url, const QString &patchUrl);

// Why a build of version without update files would break launchers; empty when it would
// not. Such a build is refused when version is above the launcher version this tool is built
// with (every launcher of that version would try to update itself), above the Version of the
// mirror's last list (the launchers that took that build would), or equal to it while the
// mirror still holds that build's update (launchers not yet updated would lose it).
// previousList is the mirror's last list (key to value), mirrorDir its folder.
QString whyUpdateIsNeeded(int version, int builtInVersion,
    const QHash<QString, QString> &previousList, const QString &mirrorDir);

// The signature file of an update file in the given role (newpatch.exe or newpatch.bat) for
// version: made with key when there is one, else read from FILE.minisig beside the file and
// checked for the trusted comment launchers of that version require. nullopt with *error.
std::optional<QByteArray> signatureFor(const QString &file, const QString &role, int version,
    const std::optional<SecretKey> &key, QString *error);

// What verify needs to reach the mirror's files: fetches url (in a folder: nameInFolder) onto
// disk, *path where it lies; empty on success, else why not ("missing" when it is not there).
using Fetch
    = std::function<QString(const QString &url, const QString &nameInFolder, QString *path)>;

struct Announced {
    int version = 0; // the list's Version
    QString patchUrl; // its PatchUrl
    QString patcherUrl; // NewPatchUrl
    QString scriptUrl; // NewScriptUrl
};

// The public key lines verify knows: the update key's, and the mirror key's (which must not
// have signed the update); either may be empty.
struct Keys {
    QString update;
    QString mirror;
};

// The self-update's problems, one line each ("UPDATE newpatch.exe: ..."): both files present,
// each .bz unpacks, each signature carries the trusted comment for the list's Version and its
// role, is not made with the mirror key and, with the update key, holds for it. A mirror with
// no update file at all is fine unless required. Notes go to out.
QStringList check(const Announced &announced, const Keys &keys, bool required, const Fetch &fetch,
    const QString &scratchDir, QTextStream &out);

} // namespace updateFiles
