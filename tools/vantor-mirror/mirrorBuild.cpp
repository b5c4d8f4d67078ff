#include "mirrorBuild.h"

#include "buildProgress.h"
#include "buildRefusals.h"
#include "bzip2Compress.h"
#include "chunkedBuild.h"
#include "engine/base/contentHash.h"
#include "engine/files/clientFiles.h"
#include "engine/formats/chunkedForm.h"
#include "engine/formats/listedNames.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/formats/mirrorManifest.h"
#include "engine/run/config.h"
#include "excludePatterns.h"
#include "manifestStore.h"
#include "minisignSigning.h"
#include "updateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTextStream>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One file the mirror serves: where it comes from and under which name.
struct MirrorFile {
    QString source; // path of the client (or update) file
    QString mirrorName; // name under the mirror folder, ".bz" for compressed ones
    QString crc; // CRC-32 text of the source
    bool compressed = false;
};

// Why the launcher could not use a name; empty when it can.
QString problemWithName(const QString &name)
{
    if (name.contains(QLatin1Char('\t')) || name.contains(QLatin1Char('\n'))
        || name.contains(QLatin1Char('\r')))
        return QStringLiteral("holds a tab or a line break, which the patch list cannot carry");
    if (listedNames::holdsControlCharacter(name))
        return QStringLiteral("holds a control character, which launchers refuse");
    if (name.size() > listedNames::kMaxNameLength)
        return QStringLiteral("is longer than %1 characters, which launchers refuse")
            .arg(listedNames::kMaxNameLength);
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("holds a backslash, which the launcher takes for a folder separator");
    if (listedNames::namesWindowsDeviceIn(name))
        return QStringLiteral("is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9), "
                              "which Windows opens instead of a file");
    if (listedNames::leadsOutOfWorkingFolder(name))
        return QStringLiteral("would lead out of the client folder");
    if (name.trimmed().isEmpty() || name != name.trimmed())
        return QStringLiteral("starts or ends with white space");
    // A mirror serves Windows players, whatever system builds it.
    if (listedNames::windowsCannotHold(name))
        return QStringLiteral("cannot be a file on Windows (< > : \" | ? * or a dot or blank "
                              "ending a part), which launchers there skip");
    if (listedNames::namesLauncherProgramFile(name))
        return QStringLiteral("is one of the launcher's own program files, which change only "
                              "through its self-update (leave it out with --exclude)");
    if (mirrorFormat::isControlKey(name))
        return QStringLiteral("is a control key of the patch list");
    if (name.endsWith(mirrorFormat::kCompressedSuffix))
        return QStringLiteral("ends in .bz, which the launcher unpacks on arrival");
    if (name == mirrorFormat::kPatchListName)
        return QStringLiteral("would overwrite the mirror's patch list");
    if (chunkedForm::isMirrorOwnName(name))
        return QStringLiteral("would overwrite the mirror's chunked forms");
    if (mirrorFormat::isSignedMirrorFile(name))
        return QStringLiteral("would overwrite the mirror's manifest or its release record");
    return QString();
}

// Why a client file may not be published: a link whose target (which would be published under
// the link's name) lies outside the client folder, or is missing. Empty when it may.
QString problemWithLink(const QString &clientDir, const QString &name)
{
    const QFileInfo file(QDir(clientDir).filePath(name));
    const QString target = file.canonicalFilePath();
    const QString root = QDir(clientDir).canonicalPath();
    if (target.isEmpty())
        return QStringLiteral("is a link to %1, which does not exist").arg(file.symLinkTarget());
    if (!target.startsWith(root + QLatin1Char('/')))
        return QStringLiteral("is a link to %1, outside the client folder").arg(target);
    return QString();
}

QStringList clientNames(const QString &clientDir, const QList<QRegularExpression> &excludes)
{
    QStringList names;
    const QDir root(QDir(clientDir).absolutePath());
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = root.relativeFilePath(it.next());
        // Also "PATCH.LOG", "zerith.cfg." and the like, which are those files on Windows.
        if (!matchesAny(name, excludes) && !listedNames::namesOwnFile(name))
            names << name;
    }
    names.sort();
    return names;
}

QHash<QString, QString> readOldList(const QString &path)
{
    QHash<QString, QString> versions;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return versions;
    for (const QByteArray &line : in.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 2)
            versions.insert(QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]).trimmed());
    }
    return versions;
}

bool copyInto(const QString &source, const QString &target, QString *error)
{
    QFile in(source);
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot copy %1 to %2").arg(source, target);
        return false;
    }
    std::vector<char> block(1 << 20);
    qint64 got;
    while ((got = in.read(block.data(), qint64(block.size()))) > 0)
        if (out.write(block.data(), got) != got)
            break;
    if (got != 0 || !out.flush() || !out.commit()) {
        *error = QStringLiteral("cannot copy %1 to %2").arg(source, target);
        return false;
    }
    return true;
}

// The threads that --jobs asks for: one per core without it.
int threadCount(int jobs)
{
    return jobs > 0 ? jobs : int(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs work on that many threads at once and waits for all of them; work takes its items
// from a shared counter.
void runOnThreads(int threads, const std::function<void()> &work)
{
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(work);
    for (std::thread &worker : workers)
        worker.join();
}

// Compresses or copies every file on a few threads; progress goes to out.
QStringList writeMirrorFiles(
    const std::vector<MirrorFile> &files, const QString &mirrorDir, int jobs, QTextStream &out)
{
    std::atomic<size_t> next { 0 };
    std::mutex lock;
    QStringList errors;
    size_t done = 0;
    const int threads = threadCount(jobs);
    // A big file is compressed on every thread that has no file of its own, and the budget
    // keeps the memory of all of them bounded.
    SliceBudget budget(threads);
    auto work = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            const MirrorFile &file = files[i];
            const QString target = QDir(mirrorDir).filePath(file.mirrorName);
            QString error;
            if (file.compressed)
                error = compressFile(file.source, target,
                    { &budget, threads, byteProgress(file.mirrorName, lock, out) });
            else
                copyInto(file.source, target, &error);
            std::lock_guard<std::mutex> guard(lock);
            ++done;
            if (!error.isEmpty())
                errors << error;
            out << QStringLiteral("[%1/%2] %3 %4\n")
                       .arg(done)
                       .arg(files.size())
                       .arg(file.compressed ? QStringLiteral("compressed")
                                            : QStringLiteral("copied"),
                           file.mirrorName);
            out.flush();
        }
    };
    // The folders first, on this thread: threads making the same folders at once may fail.
    for (const MirrorFile &file : files)
        QDir().mkpath(QFileInfo(QDir(mirrorDir).filePath(file.mirrorName)).path());
    runOnThreads(threads, work);
    return errors;
}

struct UpdateFile {
    QString source, url, role;
};

bool addUpdateFile(const UpdateFile &update, const BuildOptions &options,
    const std::optional<SecretKey> &updateKey, std::vector<MirrorFile> &files,
    QList<QPair<QByteArray, QString>> &signatures, QTextStream &err)
{
    if (!QFileInfo(update.source).isFile()) {
        err << "error: " << update.source << " is not a file\n";
        return false;
    }
    const QString name = updateFiles::mirrorNameOfUrl(update.url, options.patchUrl);
    if (!update.url.startsWith(options.patchUrl))
        err << "note: " << update.url << " is not below --patch-url; upload " << name << ".bz and "
            << name << ".minisig from the mirror folder there\n";
    const auto crc = clientFiles::fileCrc32(update.source);
    files.push_back({ update.source, name + mirrorFormat::kCompressedSuffix,
        crc ? clientFiles::crc32Text(*crc) : QString(), true });

    QString error;
    const std::optional<QByteArray> signature
        = updateFiles::signatureFor(update.source, update.role, options.version, updateKey, &error);
    if (!signature) {
        err << "error: " << error << "\n";
        return false;
    }
    signatures.append({ *signature, name + mirrorFormat::kSignatureSuffix });
    return true;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush()
        && out.commit();
}

QByteArray patchListBytes(const BuildOptions &options, const QString &patcherUrl,
    const QString &scriptUrl, const QStringList &names,
    const std::vector<std::optional<QString>> &versions)
{
    QByteArray text;
    const auto addLine = [&text](const QString &key, const QString &value) {
        text += key.toUtf8() + '\t' + value.toUtf8() + '\n';
    };
    addLine(mirrorFormat::kVersionKey, QString::number(options.version));
    addLine(mirrorFormat::kNewPatchUrlKey, patcherUrl);
    addLine(mirrorFormat::kNewScriptUrlKey, scriptUrl);
    addLine(mirrorFormat::kPatchUrlKey, options.patchUrl);
    for (int i = 0; i < names.size(); ++i)
        addLine(names[i], *versions[size_t(i)]);
    return text;
}

// Size and hash of each file, hashed on a few threads; nullopt for one that cannot be read.
std::vector<std::optional<mirrorManifest::Form>> formsOf(const QStringList &paths, int jobs)
{
    std::vector<std::optional<mirrorManifest::Form>> forms(size_t(paths.size()));
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        for (size_t i = next++; i < forms.size(); i = next++) {
            const std::optional<contentHash::Digest> hash = contentHash::ofFile(paths[int(i)]);
            if (hash)
                forms[i] = mirrorManifest::Form { QFileInfo(paths[int(i)]).size(), *hash };
        }
    };
    runOnThreads(threadCount(jobs), work);
    return forms;
}

// The release of this build: the one asked for, else the time but above the mirror's highest.
// It must be above the highest release the mirror folder has held, which launchers may have
// accepted and then refuse anything below, unless the operator resets it. Empty on success.
QString releaseOfBuild(const BuildOptions &options, qint64 *release)
{
    QString error;
    const std::optional<qint64> highest = manifestStore::highestRelease(options.mirrorDir, &error);
    if (!highest && !options.allowReleaseReset)
        return QStringLiteral("%1, so the highest release this mirror folder has held is not "
                              "known; --allow-release-reset builds anyway")
            .arg(error);
    const qint64 previous = highest.value_or(0);
    *release = options.release >= 0 ? options.release
                                    : std::max(QDateTime::currentSecsSinceEpoch(), previous + 1);
    if (*release > mirrorManifest::kMaxRelease)
        return QStringLiteral("release %1 is above %2, the highest launchers read")
            .arg(*release)
            .arg(mirrorManifest::kMaxRelease);
    if (*release <= previous && !options.allowReleaseReset)
        return QStringLiteral("--release %1 is not above the mirror's release %2, which "
                              "launchers have accepted; --allow-release-reset builds it anyway")
            .arg(*release)
            .arg(previous);
    return QString();
}

// The manifest of this build, its signature, both written into the mirror folder. Empty on
// success, else why not.
QString writeSignedManifest(const BuildOptions &options, const SecretKey &key,
    const QStringList &names, const QStringList &paths, const QByteArray &listBytes,
    const QString &mirrorDir)
{
    mirrorManifest::Manifest manifest;
    manifest.version = options.version;
    const QString releaseError = releaseOfBuild(options, &manifest.release);
    if (!releaseError.isEmpty())
        return releaseError;
    manifest.patchList = { listBytes.size(), contentHash::ofBytes(listBytes) };

    QStringList hashed = paths;
    QStringList packedNames;
    for (const QString &name : names) {
        const QString mirrorName = mirrorFormat::mirrorNameFor(name, Config::ePackExtension);
        if (mirrorName != name) {
            packedNames << name;
            hashed << QDir(options.mirrorDir).filePath(mirrorName);
        }
    }
    const auto forms = formsOf(hashed, options.jobs);
    for (int i = 0; i < hashed.size(); ++i)
        if (!forms[size_t(i)])
            return QStringLiteral("cannot read %1").arg(hashed[i]);
    for (int i = 0; i < names.size(); ++i)
        manifest.files[names[i]].file = *forms[size_t(i)];
    for (int i = 0; i < packedNames.size(); ++i)
        manifest.files[packedNames[i]].packed = *forms[size_t(names.size() + i)];

    const QByteArray bytes = mirrorManifest::serialize(manifest);
    const QByteArray signature = signMessage(
        key, bytes, mirrorManifest::trustedComment(manifest.version, manifest.release));
    return manifestStore::store(mirrorDir, listBytes, bytes, signature, manifest.release);
}

bool checkOptions(const BuildOptions &options, QTextStream &err)
{
    if (!QFileInfo(options.clientDir).isDir()) {
        err << "error: " << options.clientDir << " is not a folder\n";
        return false;
    }
    if (options.version < 0 || options.patchUrl.isEmpty()) {
        err << "error: --version N (a whole number) and --patch-url URL are required\n";
        return false;
    }
    if (options.patcherFile.isEmpty() != options.patcherUrl.isEmpty()
        || options.scriptFile.isEmpty() != options.scriptUrl.isEmpty()
        || options.patcherFile.isEmpty() != options.scriptFile.isEmpty()) {
        err << "error: a launcher update needs all of --patcher, --patcher-url, --script and "
               "--script-url\n";
        return false;
    }
    const QString folderProblem = mirrorFolderProblem(options.clientDir, options.mirrorDir);
    if (!folderProblem.isEmpty()) {
        err << "error: " << folderProblem << "\n";
        return false;
    }
    return true;
}

} // namespace

int buildMirror(const BuildOptions &options, QTextStream &out, QTextStream &err)
{
    if (!checkOptions(options, err))
        return 2;
    const QString listPath = QDir(options.mirrorDir).filePath(mirrorFormat::kPatchListName);
    if (options.patcherFile.isEmpty()) {
        const QString needed = updateFiles::whyUpdateIsNeeded(
            options.version, Config::currentVersion, readOldList(listPath), options.mirrorDir);
        if (!needed.isEmpty()) {
            err << "error: " << needed << "\n";
            return 2;
        }
    }
    // The keys first: a wrong password must not leave a half-written mirror.
    std::optional<SecretKey> key;
    std::optional<SecretKey> updateKey;
    for (const auto &[path, read] :
        { std::pair(options.signKey, &key), std::pair(options.updateKey, &updateKey) }) {
        if (path.isEmpty())
            continue;
        QString keyError;
        *read = readSecretKey(path, &keyError);
        if (!*read) {
            err << "error: " << keyError << "\n";
            return 2;
        }
    }
    const QStringList names = clientNames(
        options.clientDir, excludePatterns(mirrorFormat::neverListed() + options.excludes));
    bool namesOk = true;
    for (const QString &name : names) {
        QString problem = problemWithName(name);
        if (problem.isEmpty())
            problem = problemWithLink(options.clientDir, name);
        if (!problem.isEmpty()) {
            err << "error: " << name << " " << problem << "\n";
            namesOk = false;
        }
    }
    if (names.size() + mirrorFormat::controlKeys().size() > mirrorFormat::kMaxPatchListEntries) {
        err << "error: the client holds " << names.size() << " files; launchers refuse a list of "
            << "more than " << mirrorFormat::kMaxPatchListEntries << " entries\n";
        namesOk = false;
    }
    QHash<QString, QString> firstWithKey;
    for (const QString &name : names) {
        const QString key = listedNames::windowsKey(name);
        const auto first = firstWithKey.constFind(key);
        if (first == firstWithKey.constEnd())
            firstWithKey.insert(key, name);
        else {
            err << "error: " << name << " is the same file on Windows as " << first.value()
                << " (letter case, trailing dots or spaces)\n";
            namesOk = false;
        }
    }
    const QSet<QString> present(names.begin(), names.end());
    for (const QString &name : names) {
        if (mirrorFormat::extensionOf(name) != Config::eIndexExtension)
            continue;
        const QString pack = mirrorFormat::packNameFor(name, Config::ePackExtension);
        if (!present.contains(pack)) {
            err << "error: " << name << " has no pack file " << pack
                << ", which launchers fetch with it\n";
            namesOk = false;
        }
    }
    if (!namesOk)
        return 1;

    out << "Hashing " << names.size() << " files...\n";
    out.flush();
    const QDir client(options.clientDir);
    QStringList paths;
    for (const QString &name : names)
        paths << client.filePath(name);
    const std::vector<std::optional<QString>> versions = clientFiles::localVersions(paths);

    const QHash<QString, QString> oldVersions = readOldList(listPath);
    const QStringList traps = packsChangedWithoutIndex(names, versions, oldVersions);
    for (const QString &trap : traps)
        err << "error: " << trap << "\n";
    if (!traps.isEmpty())
        return 1;
    std::vector<MirrorFile> files;
    int unchanged = 0;
    for (int i = 0; i < names.size(); ++i) {
        if (!versions[size_t(i)] || *versions[size_t(i)] == clientFiles::kNotFound) {
            err << "error: cannot read " << paths[i] << "\n";
            return 1;
        }
        const QString mirrorName = mirrorFormat::mirrorNameFor(names[i], Config::ePackExtension);
        const bool compressed = mirrorName != names[i];
        if (oldVersions.value(names[i]) == *versions[size_t(i)]
            && QFileInfo(QDir(options.mirrorDir).filePath(mirrorName)).isFile()) {
            ++unchanged;
            continue;
        }
        files.push_back({ paths[i], mirrorName, *versions[size_t(i)], compressed });
    }

    QString patcherUrl = options.patchUrl + Config::tempPatchFilePath;
    QString scriptUrl = options.patchUrl + Config::tempPatchScriptPath;
    QList<QPair<QByteArray, QString>> signatures; // the bytes, their mirror name
    if (!options.patcherFile.isEmpty()) {
        patcherUrl = options.patcherUrl;
        scriptUrl = options.scriptUrl;
        if (!addUpdateFile({ options.patcherFile, patcherUrl, Config::tempPatchFilePath }, options,
                updateKey, files, signatures, err)
            || !addUpdateFile({ options.scriptFile, scriptUrl, Config::tempPatchScriptPath },
                options, updateKey, files, signatures, err))
            return 1;
        if (options.version <= Config::currentVersion)
            err << "note: launchers of version " << Config::currentVersion
                << " update themselves only when --version is above it\n";
    }

    if (!QDir().mkpath(options.mirrorDir)) {
        err << "error: cannot create " << options.mirrorDir << "\n";
        return 1;
    }
    QStringList errors = writeMirrorFiles(files, options.mirrorDir, options.jobs, out);
    for (const auto &signature : signatures) {
        const QString target = QDir(options.mirrorDir).filePath(signature.second);
        if (!writeFile(target, signature.first))
            errors << QStringLiteral("cannot write %1").arg(target);
    }
    const ChunkedForms chunked
        = buildChunkedForms(names, paths, versions, options.mirrorDir, options.jobs, out);
    errors << chunked.errors;
    const QString sidePath = listPath + chunkedForm::kSideFileSuffix;
    if (errors.isEmpty() && !writeFile(sidePath, chunked.sideFile))
        errors << QStringLiteral("cannot write %1").arg(sidePath);
    for (const QString &error : errors)
        err << "error: " << error << "\n";
    if (!errors.isEmpty())
        return 1;
    const QByteArray listBytes = patchListBytes(options, patcherUrl, scriptUrl, names, versions);
    if (key) {
        // The manifest covers the side file and the chunk files beside the listed files.
        QStringList covered = names;
        QStringList coveredPaths = paths;
        for (const QString &name :
            QStringList { chunkedForm::sideFileName() } + chunked.mirrorNames) {
            covered << name;
            coveredPaths << QDir(options.mirrorDir).filePath(name);
        }
        const QString error = writeSignedManifest(
            options, *key, covered, coveredPaths, listBytes, options.mirrorDir);
        if (!error.isEmpty()) {
            err << "error: " << error << "\n";
            return 1;
        }
    } else if (manifestStore::removeManifests(options.mirrorDir)) {
        // An old manifest would not match the new list, or would sign a list that is now
        // meant to be unsigned; launchers with a mirror key refuse this mirror either way.
        err << "note: removed the manifest of an earlier signed build: launchers with a mirror "
               "key refuse this unsigned mirror\n";
    }
    // The list comes last, so a mirror never lists a file it does not hold yet, nor one that
    // its manifest does not cover.
    if (!writeFile(listPath, listBytes)) {
        err << "error: cannot write " << listPath << "\n";
        return 1;
    }
    out << "Mirror ready: " << names.size() << " files listed, " << files.size() << " written, "
        << unchanged << " unchanged; " << chunked.built << " chunked forms written, "
        << chunked.reused << " unchanged.\n";
    return 0;
}
