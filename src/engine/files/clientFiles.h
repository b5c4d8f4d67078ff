#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The local side of the client file check: which listed names are compared, what a differing
// name puts into the download queue, and the CRC-32 text of the files on disk.
namespace clientFiles {

// White space trimmed at both ends, then every remaining CR and LF removed.
QString cleanFileVersion(const QString &raw);
// What the check and the queue make of a name beside its extension: the built-in settings'
// ePackExtension and eIndexExtension (".vnp", ".vnx"), and whether repair mode is on.
struct CheckRules {
    QString packExtension;
    QString indexExtension;
    bool repair = false;
};
// True when the check pass passes over the entry: a ".vnp" name outside repair mode, or a
// name that leads out of the working folder.
bool isPassedOver(const QString &name, const CheckRules &rules);
// What a differing entry puts into the download queue, in order, by the mirror's names
// (mirrorFormat): e.g. "pack/ui.vnx" outside
// repair -> {"pack/ui.vnp.bz", "pack/ui.vnx"}; "a.dll" -> {"a.dll.bz"}; "readme" -> {"readme"}).
QStringList queuedNamesFor(const QString &name, const CheckRules &rules);
// 8 lower-case hex digits of the standard (zlib) CRC-32.
QString crc32Text(quint32 crc);
// CRC-32 of a whole file, read in 1 MiB blocks; nullopt when it cannot be opened or read, or
// when stop() answered true (stop may be empty).
std::optional<quint32> fileCrc32(const QString &path, const std::function<bool()> &stop = {});
// The CRC-32 text of a whole file (crc32Text of fileCrc32); nullopt as fileCrc32.
std::optional<QString> fileCrc32Text(const QString &path, const std::function<bool()> &stop = {});
// How localVersions hashes one existing file: its CRC-32 text, or nullopt when it cannot be
// read or stop answered true. Called from the hashing threads, several files at once.
using FileHasher
    = std::function<std::optional<QString>(const QString &path, const std::function<bool()> &stop)>;
// Local versions of many names at once, hashed on a few threads, results in input order:
// "Not found" when no regular file exists under the name, else the CRC-32 text; nullopt for a
// file that exists but cannot be read (or when stopped).
// stop (may be empty) is asked before each file and between blocks, from the hashing threads
// but never by two at once; once it has answered true it is not asked again, every name not yet
// done gets nullopt, and the call returns as soon as the blocks being read are done.
std::vector<std::optional<QString>> localVersions(
    const QStringList &names, const std::function<bool()> &stop = {});
// The same with a chosen number of hashing threads (at least 1), for measurements; with the
// caller's hashing of one file (fileCrc32Text by default); with both.
std::vector<std::optional<QString>> localVersions(
    const QStringList &names, const std::function<bool()> &stop, int threads);
std::vector<std::optional<QString>> localVersions(
    const QStringList &names, const std::function<bool()> &stop, const FileHasher &hash);
std::vector<std::optional<QString>> localVersions(const QStringList &names,
    const std::function<bool()> &stop, const FileHasher &hash, int threads);
// How many threads localVersions uses for the given number of names.
int hashingThreadsFor(int nameCount);

extern const QString kNotFound; // "Not found"

} // namespace clientFiles
