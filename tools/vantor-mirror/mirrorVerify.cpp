#include "mirrorVerify.h"

#include "cacheHeaders.h"
#include "chunkedVerify.h"
#include "engine/base/contentHash.h"
#include "engine/files/bzip2File.h"
#include "engine/files/clientFiles.h"
#include "engine/formats/chunkedForm.h"
#include "engine/formats/listedNames.h"
#include "engine/formats/minisign.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/formats/mirrorManifest.h"
#include "engine/formats/patchList.h"
#include "engine/net/http.h"
#include "engine/run/config.h"
#include "updateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// Where the mirror's files come from: a folder on disk, or the web through the
// launcher's own HTTP client.
class MirrorSource {
public:
    explicit MirrorSource(const QString &source)
        : isFolder_(QFileInfo(source).isDir())
        , root_(source)
    {
    }

    bool isFolder() const { return isFolder_; }

    QString listLocation() const
    {
        return isFolder_ ? QDir(root_).filePath(mirrorFormat::kPatchListName) : root_;
    }

    // The list's bytes, or an error text.
    QString readList(QByteArray *bytes)
    {
        if (isFolder_) {
            QFile in(listLocation());
            if (!in.open(QIODevice::ReadOnly))
                return QStringLiteral("cannot read %1").arg(listLocation());
            *bytes = in.readAll();
            return QString();
        }
        const http::Result result = client_.get(root_, bytes);
        noteServed(mirrorFormat::kPatchListName, result);
        return result.error();
    }

    // A small file beside the list (its location with suffix appended); false when it is
    // not there.
    bool readBeside(const QString &suffix, qint64 maxBytes, QByteArray *bytes)
    {
        if (isFolder_) {
            QFile in(listLocation() + suffix);
            if (!in.open(QIODevice::ReadOnly) || in.size() > maxBytes)
                return false;
            *bytes = in.readAll();
            return true;
        }
        const http::Result result = client_.get(root_ + suffix, bytes, maxBytes);
        noteServed(mirrorFormat::kPatchListName + suffix, result);
        return result.ok();
    }

    // A small file given relative to the list's folder; false when it is not there.
    bool readNear(const QString &name, qint64 maxBytes, QByteArray *bytes)
    {
        if (isFolder_) {
            QFile in(QDir(root_).filePath(name));
            if (!in.open(QIODevice::ReadOnly) || in.size() > maxBytes)
                return false;
            *bytes = in.readAll();
            return true;
        }
        return client_.get(mirrorFormat::besideList(root_, name), bytes, maxBytes).ok();
    }

    // Makes one mirror file available on disk: its own path for a folder,
    // a downloaded copy in scratch otherwise. Empty on success.
    QString fetch(
        const QString &url, const QString &nameInFolder, const QString &scratch, QString *path)
    {
        if (isFolder_) {
            *path = QDir(root_).filePath(nameInFolder);
            return QFileInfo(*path).isFile() ? QString() : QStringLiteral("missing");
        }
        *path = scratch;
        QSaveFile out(scratch);
        if (!out.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(scratch);
        const http::Result result = client_.stream(
            url, [](std::optional<qint64>) { return true; },
            [&out](const char *data, size_t size) {
                return out.write(data, qint64(size)) == qint64(size);
            });
        noteServed(nameInFolder, result);
        if (!result.ok())
            return result.status == 404 ? QStringLiteral("missing") : result.error();
        return out.flush() && out.commit() ? QString()
                                           : QStringLiteral("cannot write %1").arg(scratch);
    }

    // What the headers of the files served over HTTP let caches do.
    const cacheHeaders::Findings &cacheFindings() const { return cacheFindings_; }

private:
    void noteServed(const QString &name, const http::Result &result)
    {
        if (result.ok())
            cacheFindings_.note(name, result.headers, QDateTime::currentDateTimeUtc());
    }

    cacheHeaders::Findings cacheFindings_;
    bool isFolder_;
    QString root_;
    http::Client client_ { { Config::connectTimeoutMs, Config::stallTimeoutMs } };
};

struct Check {
    QString queuedName; // as a launcher queues it
    std::optional<QString> listedCrc; // what it must unpack to, when the list says
};

// Every name a launcher could queue from this list, in normal and in repair
// mode, with the CRC-32 text its content must have.
QList<Check> queueableNames(const PatchList &list, QStringList &problems)
{
    QList<Check> checks;
    QSet<QString> seen;
    for (const PatchList::Entry &entry : list.entries()) {
        if (mirrorFormat::isControlKey(entry.first))
            continue;
        if (listedNames::leadsOutOfWorkingFolder(entry.first)) {
            problems << QStringLiteral("REFUSED %1: launchers never fetch a name that leads out "
                                       "of the client folder")
                            .arg(entry.first);
            continue;
        }
        for (bool repair : { false, true }) {
            const clientFiles::CheckRules rules { Config::ePackExtension, Config::eIndexExtension,
                repair };
            for (const QString &queued : clientFiles::queuedNamesFor(entry.first, rules)) {
                if (seen.contains(queued))
                    continue;
                seen.insert(queued);
                const QString target = mirrorFormat::targetNameFor(queued);
                const QString unpacked = target.isEmpty() ? queued : target;
                const std::optional<QString> listed = list.value(unpacked);
                checks.append({ queued,
                    listed ? std::optional<QString>(clientFiles::cleanFileVersion(*listed))
                           : std::nullopt });
            }
        }
    }
    return checks;
}

// The CRC-32 text of what a launcher would end up with from this file, and where that lies.
QString contentCrc(const QString &path, const QString &queuedName, const QString &scratchDir,
    QString *crc, QString *plainPath)
{
    QString plain = path;
    if (queuedName.endsWith(mirrorFormat::kCompressedSuffix)) {
        plain = QDir(scratchDir).filePath(QStringLiteral("unpacked"));
        const Outcome unpacked = bzip2File::extractFile(path, plain);
        if (!unpacked.ok())
            return QStringLiteral("does not unpack: %1").arg(unpacked.reason());
    }
    const std::optional<quint32> value = clientFiles::fileCrc32(plain);
    if (!value)
        return QStringLiteral("cannot be read");
    *crc = clientFiles::crc32Text(*value);
    *plainPath = plain;
    return QString();
}

bool matchesForm(const QString &path, const mirrorManifest::Form &form)
{
    if (QFileInfo(path).size() != form.size)
        return false;
    const std::optional<contentHash::Digest> hash = contentHash::ofFile(path);
    return hash && *hash == form.hash;
}

QString publicKeyLine(const QString &publicKey)
{
    QFile file(publicKey);
    if (!QFileInfo(publicKey).isFile() || !file.open(QIODevice::ReadOnly))
        return publicKey.trimmed();
    const QList<QByteArray> lines = file.read(4096).split('\n');
    return lines.size() >= 2 ? QString::fromLatin1(lines[1]).trimmed() : QString();
}

// Launchers of earlier builds read the manifest under the fixed name only: where there is one,
// it should be the copy of the addressed one.
void checkFixedCopy(MirrorSource &mirror, const QByteArray &addressed, QStringList &problems)
{
    QByteArray fixed;
    if (mirror.readBeside(mirrorFormat::kManifestSuffix, mirrorManifest::kMaxBytes, &fixed)
        && fixed != addressed)
        problems << QStringLiteral("MANIFEST %1 is not the list's manifest: launchers of earlier "
                                   "builds refuse this mirror")
                        .arg(mirrorFormat::fixedManifestName());
}

// Why the --pubkey given cannot check a signature (asked before any file is fetched); empty
// when it can, or when none was given.
QString publicKeyProblem(const QString &publicKey)
{
    if (publicKey.isEmpty() || minisign::parsePublicKey(publicKeyLine(publicKey)))
        return QString();
    QFile file(publicKey);
    const bool secret
        = file.open(QIODevice::ReadOnly) && file.readLine(4096).contains("secret key");
    return secret ? QStringLiteral("%1 is a secret key: --pubkey takes the public key (the .pub "
                                   "file beside it)")
                        .arg(publicKey)
                  : QStringLiteral("%1 is not a minisign public key (a .pub file or its key line)")
                        .arg(publicKey);
}

// The manifest launchers take for this list, checked as far as the key allows: the one named
// after the list's bytes, else the copy under the fixed name. Problems and notes go to the lists.
std::optional<mirrorManifest::Manifest> readManifest(MirrorSource &mirror, const QString &publicKey,
    const QByteArray &listBytes, QStringList &problems, QTextStream &out)
{
    const QString addressed = mirrorFormat::addressedManifestName(listBytes);
    QByteArray bytes;
    QByteArray signature;
    bool found = mirror.readNear(addressed, mirrorManifest::kMaxBytes, &bytes);
    if (found) {
        mirror.readNear(addressed + mirrorFormat::kSignatureSuffix, minisign::kMaxSignatureFileSize,
            &signature);
        checkFixedCopy(mirror, bytes, problems);
    } else if (mirror.readBeside(
                   mirrorFormat::kManifestSuffix, mirrorManifest::kMaxBytes, &bytes)) {
        found = true;
        out << "note: no " << addressed << " for this list; launchers take "
            << mirrorFormat::fixedManifestName()
            << ", which a half-done upload or a cached copy can make another list's\n";
        mirror.readBeside(mirrorFormat::kManifestSuffix + mirrorFormat::kSignatureSuffix,
            minisign::kMaxSignatureFileSize, &signature);
    }
    if (!found) {
        if (!publicKey.isEmpty())
            problems << QStringLiteral("UNSIGNED: no manifest for the list (%1); launchers with "
                                       "a mirror key refuse this mirror")
                            .arg(addressed);
        return std::nullopt;
    }
    mirrorManifest::Manifest manifest;
    if (publicKey.isEmpty()) {
        QString error;
        const std::optional<mirrorManifest::Manifest> parsed = mirrorManifest::parse(bytes, &error);
        if (!parsed) {
            problems << QStringLiteral("MANIFEST malformed: %1").arg(error);
            return std::nullopt;
        }
        out << "note: the manifest's signature is not checked without --pubkey\n";
        manifest = *parsed;
    } else {
        Result<mirrorManifest::Manifest> verified
            = mirrorManifest::verify(bytes, signature, publicKeyLine(publicKey));
        if (!verified.ok()) {
            problems << QStringLiteral("SIGNATURE %1").arg(verified.reason());
            return std::nullopt;
        }
        manifest = std::move(verified).value();
    }
    out << "Manifest release " << manifest.release << " of version " << manifest.version
        << " covers " << manifest.files.size() << " files\n";
    // A manifest that does not bind this list belongs to an earlier build (a later unsigned
    // build by an older tool left it behind): its files' forms are another release's, so they
    // are not compared.
    const Outcome bound = mirrorManifest::checkPatchList(manifest, listBytes);
    if (!bound.ok()) {
        problems << QStringLiteral("MANIFEST stale: %1, so it is an earlier build's; rebuild the "
                                   "mirror with --sign")
                        .arg(bound.reason());
        return std::nullopt;
    }
    return manifest;
}

// What the manifest says about one fetched file and what it unpacks to.
void checkAgainstManifest(const mirrorManifest::Manifest &manifest, const QString &queuedName,
    const QString &fetched, const QString &plain, QStringList &problems)
{
    const mirrorManifest::Entry *entry = mirrorManifest::entryFor(manifest, queuedName);
    const std::optional<mirrorManifest::Form> sent
        = mirrorManifest::transferredForm(manifest, queuedName);
    if (!entry || !sent) {
        problems << QStringLiteral("UNSIGNED %1: not in the manifest; launchers with a mirror "
                                   "key never fetch it")
                        .arg(queuedName);
        return;
    }
    if (!matchesForm(fetched, *sent))
        problems
            << QStringLiteral("FORGED %1: its size or hash is not the manifest's").arg(queuedName);
    else if (!plain.isEmpty() && !matchesForm(plain, entry->file))
        problems << QStringLiteral("FORGED %1: what it unpacks to is not the manifest's")
                        .arg(queuedName);
}

void checkControlEntries(const PatchList &list, QStringList &problems)
{
    for (const QString &key : mirrorFormat::controlKeys()) {
        const std::optional<QString> value = list.value(key);
        if (!value || value->trimmed().isEmpty())
            problems << QStringLiteral("CONTROL %1 is missing or empty: launchers stop").arg(key);
    }
    bool isNumber = false;
    list.value(mirrorFormat::kVersionKey)
        .value_or(QString())
        .remove(QLatin1Char('\r'))
        .trimmed()
        .toInt(&isNumber);
    if (!isNumber)
        problems << QStringLiteral("CONTROL Version is not a whole number");
}

// The self-update's files, as launchers below the list's Version fetch them.
QStringList checkSelfUpdate(MirrorSource &mirror, const PatchList &list,
    const updateFiles::Keys &keys, const QString &scratchDir, QTextStream &out)
{
    const auto control = [&list](const QString &key) {
        return list.value(key).value_or(QString()).remove(QLatin1Char('\r')).trimmed();
    };
    updateFiles::Announced announced;
    bool isNumber = false;
    announced.version = control(mirrorFormat::kVersionKey).toInt(&isNumber);
    if (!isNumber)
        return {}; // a CONTROL problem already
    announced.patchUrl = control(mirrorFormat::kPatchUrlKey);
    announced.patcherUrl = control(mirrorFormat::kNewPatchUrlKey);
    announced.scriptUrl = control(mirrorFormat::kNewScriptUrlKey);
    int fetched = 0;
    const updateFiles::Fetch fetch
        = [&](const QString &url, const QString &nameInFolder, QString *path) {
              const QString scratch
                  = QDir(scratchDir).filePath(QStringLiteral("update-%1").arg(++fetched));
              return mirror.fetch(url, nameInFolder, scratch, path);
          };
    const bool required = announced.version > Config::currentVersion || !keys.update.isEmpty();
    return updateFiles::check(announced, keys, required, fetch, scratchDir, out);
}

} // namespace

int verifyMirror(const QString &source, const QString &publicKey, const QString &updatePublicKey,
    QTextStream &out, QTextStream &err)
{
    const QString keyProblem = publicKeyProblem(publicKey);
    if (!keyProblem.isEmpty()) {
        err << "error: " << keyProblem << "\n";
        return 2;
    }
    const QString updateKeyLine
        = updatePublicKey.isEmpty() ? QString() : publicKeyLine(updatePublicKey);
    if (!updatePublicKey.isEmpty() && !minisign::parsePublicKey(updateKeyLine)) {
        err << "error: --update-pubkey " << updatePublicKey
            << " is not a minisign public key (a .pub file or its second line)\n";
        return 2;
    }
    MirrorSource mirror(source);
    QByteArray bytes;
    const QString readError = mirror.readList(&bytes);
    if (!readError.isEmpty()) {
        err << "error: cannot fetch the patch list " << mirror.listLocation() << ": " << readError
            << "\n";
        return 1;
    }
    const std::optional<QString> text = decodeUtf8Strictly(bytes);
    if (!text) {
        err << "error: the patch list is not valid UTF-8: launchers refuse it\n";
        return 1;
    }
    const PatchList list = parsePatchList(*text);
    QStringList problems;
    checkControlEntries(list, problems);
    const QString prefix = list.value(mirrorFormat::kPatchUrlKey)
                               .value_or(QString())
                               .remove(QLatin1Char('\r'))
                               .remove(QLatin1Char('\n'));
    const QList<Check> checks = queueableNames(list, problems);
    const std::optional<mirrorManifest::Manifest> manifest
        = readManifest(mirror, publicKey, bytes, problems, out);

    QTemporaryDir scratch;
    int checked = 0;
    for (const Check &check : checks) {
        QString path;
        out << "[" << checked + 1 << "/" << checks.size() << "] " << check.queuedName << "\n";
        out.flush();
        // Requested as launchers request it: the name percent-encoded behind the prefix.
        const QString url = prefix + QString::fromLatin1(listedNames::urlPathOf(check.queuedName));
        const QString fetchError = mirror.fetch(
            url, check.queuedName, scratch.filePath(QStringLiteral("fetched")), &path);
        ++checked;
        if (!fetchError.isEmpty()) {
            problems << QStringLiteral("MISSING %1 (%2)").arg(check.queuedName, fetchError);
            continue;
        }
        QString crc;
        QString plain;
        const QString crcError = contentCrc(path, check.queuedName, scratch.path(), &crc, &plain);
        if (manifest)
            checkAgainstManifest(*manifest, check.queuedName, path, plain, problems);
        if (!crcError.isEmpty())
            problems << QStringLiteral("BROKEN %1: %2").arg(check.queuedName, crcError);
        else if (check.listedCrc && *check.listedCrc != crc)
            problems << QStringLiteral("STALE %1: the list says %2, the mirror's file gives %3")
                            .arg(check.queuedName, *check.listedCrc, crc);
    }
    const updateFiles::Keys keys { updateKeyLine,
        publicKey.isEmpty() ? QString() : publicKeyLine(publicKey) };
    problems << checkSelfUpdate(mirror, list, keys, scratch.path(), out);
    QByteArray sideBytes;
    const bool haveSide = mirror.readBeside(
        chunkedForm::kSideFileSuffix, chunkedForm::kMaxSideFileBytes, &sideBytes);
    verifyChunkedForms(
        haveSide ? std::optional<QByteArray>(sideBytes) : std::nullopt, list,
        manifest ? &*manifest : nullptr,
        [&](const QString &name, QString *path) {
            return mirror.fetch(prefix + QString::fromLatin1(listedNames::urlPathOf(name)), name,
                scratch.filePath(name.section(QLatin1Char('.'), -1)), path);
        },
        problems, out);
    for (const QString &problem : problems)
        out << problem << "\n";
    for (const QString &warning : mirror.cacheFindings().warnings())
        out << warning << "\n";
    out << "Checked " << checks.size() << " files: "
        << (problems.isEmpty() ? QStringLiteral("the mirror matches its patch list")
                               : QStringLiteral("%1 problems").arg(problems.size()))
        << "\n";
    return problems.isEmpty() ? 0 : 1;
}
