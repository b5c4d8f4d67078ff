#pragma once

#include <QString>
#include <QStringList>

// What a mirror holds and how the launcher reads it, in one place for the launcher and the
// operators' tool alike: the patch list's control keys, the client folder's names that a list
// never carries, which names travel compressed and under what name, the self-update's trusted
// comment, and the limits on what a mirror can make the launcher read. What a listed name may
// hold is listedNames'.
namespace mirrorFormat {

// The patch list's control entries; every other key names a client file.
inline const QString kVersionKey = QStringLiteral("Version");
inline const QString kNewPatchUrlKey = QStringLiteral("NewPatchUrl");
inline const QString kNewScriptUrlKey = QStringLiteral("NewScriptUrl");
inline const QString kPatchUrlKey = QStringLiteral("PatchUrl");
// In the order a mirror lists them.
const QStringList &controlKeys();
bool isControlKey(const QString &key);

// The patch list's name in a mirror folder (and the last part of its URL).
inline const QString kPatchListName = QStringLiteral("patchlist");

// Files of the client folder that belong to the player or to the self-update; the launcher's
// own run files are clientFolder's.
inline const QString kUpdateProgram = QStringLiteral("newpatch.exe");
inline const QString kUpdateScript = QStringLiteral("newpatch.bat");
inline const QString kClientSettingsFile = QStringLiteral("zerith.cfg");
inline const QString kClientErrorLog = QStringLiteral("syserr.txt");
inline const QString kScreenshotFolder = QStringLiteral("screenshot");
// Those files and clientFolder's as wildcard patterns of names relative to the client folder, which
// a mirror never lists (the screenshot folder with all it holds).
QStringList neverListed();

// The launcher's own program files as its Windows build lays them out in the client folder
// (cmake/windows-deploy.cmake): the program, the Qt DLLs, MinGW's runtime DLLs and the Qt
// plug-in folders. They change only through the self-update: a list that names them would
// replace DLLs the running launcher has loaded. Patterns relative to the client folder: a name,
// a "*" within a name of the top folder, or "FOLDER/*" for everything under a folder.
QStringList launcherProgramFiles();

// The built-in extensions of the client's pack files and of their index files.
inline const QString kPackExtension = QStringLiteral(".vnp");
inline const QString kIndexExtension = QStringLiteral(".vnx");

// Extension of a client file name: from the last dot to the end, when that dot lies in the
// last component (after the last '/' or '\') and at least one character other than a dot
// stands before it in that component; otherwise empty. Letter case is kept.
QString extensionOf(const QString &name);
QString baseNameOf(const QString &name); // the name without its extension

// A compressed file travels under its name with this appended.
inline const QString kCompressedSuffix = QStringLiteral(".bz");
// ".exe", ".dll", ".bat" and the pack extension (exact case): such files travel compressed.
bool travelsCompressed(const QString &extension, const QString &packExtension);
// The name a file lies under in a mirror: with ".bz" appended when its extension travels
// compressed (see extensionOf), else the name itself.
QString mirrorNameFor(const QString &name, const QString &packExtension);
// The name a compressed file is unpacked into: the name without its final ".bz" (exact case).
// Empty when the name does not end in ".bz" or nothing is left before it, which refuses to
// unpack a file onto itself.
QString targetNameFor(const QString &compressedName);
// The pack file that comes with an index file: its base name followed by the pack extension
// ("a/b.c.vnx" -> "a/b.c.vnp").
QString packNameFor(const QString &indexName, const QString &packExtension);

// A self-update file's minisign signature lies beside it under its name with this appended.
inline const QString kSignatureSuffix = QStringLiteral(".minisig");
// The trusted comment that a self-update file's signature must carry:
// "vantor-update version:<version> file:<fileRole>",
// e.g. "vantor-update version:8 file:newpatch.exe".
QString updateTrustedComment(const QString &fileRole, int version);
QString updateTrustedComment(const QString &fileRole, const QString &version); // e.g. "N" in help

// Signed mirrors. The manifest made for a list lies in a folder beside the list, named after
// the BLAKE2b-256 hash (hex) of the list's exact bytes, its signature beside it: whatever order
// an upload takes and whatever copy a cache still holds, a launcher that read a list finds the
// manifest made for it, or none yet, never another list's.
inline const QString kManifestFolder = QStringLiteral("manifest");
inline const QString kManifestSuffix = QStringLiteral(".manifest");
// "manifest/<hash>.manifest", relative to the list's folder.
QString addressedManifestName(const QByteArray &listBytes);
// Whether a name in the manifest folder is one of those ("<64 hex digits>.manifest").
bool isAddressedManifestName(const QString &fileName);
// The copy under the fixed name beside the list, "patchlist.manifest", which launchers built
// before the addressed names read; a launcher reads it only where the addressed one is missing.
QString fixedManifestName();
// How many addressed manifests a build keeps (the newest by release, its own among them), so
// that a cache still serving one of the last few lists still finds its manifest.
constexpr int kManifestsKept = 5;
// The URL of a mirror file given relative to the list's folder: the list's URL up to its last
// "/", then name.
QString besideList(const QString &listUrl, const QString &name);
// The tool's record, in the mirror folder, of the highest release that folder has held; it is
// no client file and launchers never read it.
inline const QString kReleaseRecordFile = QStringLiteral("vantor-mirror.release");
// Whether a name relative to the mirror folder is one of those signed-mirror files (manifests,
// their signatures, the record), which no client file may overwrite.
bool isSignedMirrorFile(const QString &name);

// Largest signature file that is looked at; anything bigger is refused unread.
constexpr int kMaxSignatureFileSize = 16 * 1024;
// Largest patch list that is read.
constexpr qint64 kMaxPatchListBytes = 64 * 1024 * 1024;
// Entries a patch list may hold. Real clients keep their data in pack files and list a few
// thousand names; a list beyond this is refused whole rather than half applied.
constexpr int kMaxPatchListEntries = 50000;

} // namespace mirrorFormat
