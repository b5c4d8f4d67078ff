#include "updateFiles.h"

#include "engine/files/bzip2File.h"
#include "engine/formats/minisign.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/formats/updateSignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace updateFiles {

namespace {

// Largest update file signed in memory: a launcher is a few megabytes.
constexpr qint64 kMaxSignedFileBytes = 512 * 1024 * 1024;

const QString kUpdateOptions = QStringLiteral(
    "give the new launcher and its script (--patcher, --patcher-url, --script, --script-url), "
    "signed with --update-key or beside them as FILE.minisig");

std::optional<int> versionOf(const QHash<QString, QString> &list)
{
    bool isNumber = false;
    const int version = list.value(mirrorFormat::kVersionKey).trimmed().toInt(&isNumber);
    return list.contains(mirrorFormat::kVersionKey) && isNumber ? std::optional<int>(version)
                                                                : std::nullopt;
}

// Whether the mirror folder still holds the signature of the new launcher its last list named.
bool holdsPreviousUpdate(const QHash<QString, QString> &previousList, const QString &mirrorDir)
{
    const QString url = previousList.value(mirrorFormat::kNewPatchUrlKey).trimmed();
    if (url.isEmpty())
        return false;
    const QString name
        = mirrorNameOfUrl(url, previousList.value(mirrorFormat::kPatchUrlKey).trimmed());
    return QFileInfo(QDir(mirrorDir).filePath(name + mirrorFormat::kSignatureSuffix)).isFile();
}

QString trustedCommentOf(const QByteArray &signatureFile)
{
    const std::optional<minisign::SignatureFile> parsed
        = minisign::parseSignatureFile(signatureFile);
    return parsed ? QString::fromUtf8(parsed->trustedComment) : QString();
}

std::optional<QByteArray> readSmall(const QString &path, qint64 maxBytes, QString *error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    if (in.size() > maxBytes) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
        return std::nullopt;
    }
    QByteArray bytes = in.readAll();
    if (bytes.size() != in.size()) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    return bytes;
}

// The problems of one update file: its .bz and its signature, as a launcher fetches them.
// Whether the signature file was made with the key of that public key line.
bool madeWith(const QByteArray &signatureFile, const QString &publicKeyLine)
{
    const std::optional<minisign::SignatureFile> signature
        = minisign::parseSignatureFile(signatureFile);
    const std::optional<minisign::PublicKey> key = minisign::parsePublicKey(publicKeyLine);
    return signature && key && signature->keyId == key->keyId;
}

QStringList checkOne(const QString &role, const QString &url, const Announced &announced,
    const Keys &keys, const Fetch &fetch, const QString &scratchDir)
{
    QStringList problems;
    const QString head = QStringLiteral("UPDATE %1: ").arg(role);
    const QString name = mirrorNameOfUrl(url, announced.patchUrl);
    QString packed;
    QString fetchError = fetch(
        url + mirrorFormat::kCompressedSuffix, name + mirrorFormat::kCompressedSuffix, &packed);
    const QString unpacked = QDir(scratchDir).filePath(role);
    if (!fetchError.isEmpty()) {
        problems << head
                + QStringLiteral("cannot fetch %1%2 (%3); launchers below version %4 stop there")
                      .arg(url, mirrorFormat::kCompressedSuffix, fetchError)
                      .arg(announced.version);
    } else {
        const Outcome extracted = bzip2File::extractFile(packed, unpacked);
        if (!extracted.ok())
            problems << head
                    + QStringLiteral("%1%2 does not unpack: %3")
                          .arg(url, mirrorFormat::kCompressedSuffix, extracted.reason());
    }
    QString signaturePath;
    fetchError = fetch(url + mirrorFormat::kSignatureSuffix, name + mirrorFormat::kSignatureSuffix,
        &signaturePath);
    if (!fetchError.isEmpty()) {
        problems << head
                + QStringLiteral("cannot fetch %1%2 (%3); launchers refuse the update without it")
                      .arg(url, mirrorFormat::kSignatureSuffix, fetchError);
        return problems;
    }
    QString readError;
    const std::optional<QByteArray> signature
        = readSmall(signaturePath, mirrorFormat::kMaxSignatureFileSize, &readError);
    const QString expected = mirrorFormat::updateTrustedComment(role, announced.version);
    if (!signature) {
        problems << head + readError;
    } else if (!minisign::parseSignatureFile(*signature)) {
        problems << head
                + QStringLiteral("%1%2 is not a minisign signature")
                      .arg(url, mirrorFormat::kSignatureSuffix);
    } else if (trustedCommentOf(*signature) != expected) {
        problems << head
                + QStringLiteral("the trusted comment of its signature reads \"%1\"; launchers "
                                 "take only \"%2\"")
                      .arg(trustedCommentOf(*signature), expected);
    } else if (!keys.mirror.isEmpty() && madeWith(*signature, keys.mirror)) {
        problems << head
                + QStringLiteral("its signature is made with the mirror key; launchers take only "
                                 "the update key's (key id mismatch)");
    } else if (!keys.update.isEmpty() && problems.isEmpty()) {
        const Outcome verified
            = updateSignature::verifyFile(unpacked, *signature, keys.update, expected);
        if (!verified.ok())
            problems << head
                    + QStringLiteral("its signature does not hold for the update key: %1")
                          .arg(verified.reason());
    }
    return problems;
}

} // namespace

QString mirrorNameOfUrl(const QString &url, const QString &patchUrl)
{
    if (!patchUrl.isEmpty() && url.startsWith(patchUrl) && url.size() > patchUrl.size())
        return url.mid(patchUrl.size());
    return url.section(QLatin1Char('/'), -1);
}

QString whyUpdateIsNeeded(int version, int builtInVersion,
    const QHash<QString, QString> &previousList, const QString &mirrorDir)
{
    const std::optional<int> previous = versionOf(previousList);
    if (version > builtInVersion)
        return QStringLiteral("--version %1 is above %2, the launcher version this tool is built "
                              "with: every launcher of version %2 would try to update itself "
                              "and stop; %3")
            .arg(version)
            .arg(builtInVersion)
            .arg(kUpdateOptions);
    if (previous && version > *previous)
        return QStringLiteral("--version %1 is above %2, the Version of the mirror's last build: "
                              "its launchers would try to update themselves and stop; %3")
            .arg(version)
            .arg(*previous)
            .arg(kUpdateOptions);
    if (previous && version == *previous && holdsPreviousUpdate(previousList, mirrorDir))
        return QStringLiteral("the mirror's last build of Version %1 shipped a launcher update, "
                              "which launchers not yet updated still need; %2 again (or remove "
                              "its .minisig files from the mirror once no older launcher is left)")
            .arg(version)
            .arg(kUpdateOptions);
    return QString();
}

std::optional<QByteArray> signatureFor(const QString &file, const QString &role, int version,
    const std::optional<SecretKey> &key, QString *error)
{
    const QString expected = mirrorFormat::updateTrustedComment(role, version);
    if (key) {
        const std::optional<QByteArray> content = readSmall(file, kMaxSignedFileBytes, error);
        if (!content)
            return std::nullopt;
        return signMessage(*key, *content, expected);
    }
    const QString beside = file + mirrorFormat::kSignatureSuffix;
    if (!QFileInfo(beside).isFile()) {
        *error = QStringLiteral("%1 is missing; give --update-key, or sign with: minisign -S -m "
                                "%2 -t \"%3\"")
                     .arg(beside, file, expected);
        return std::nullopt;
    }
    const std::optional<QByteArray> signature
        = readSmall(beside, mirrorFormat::kMaxSignatureFileSize, error);
    if (!signature)
        return std::nullopt;
    if (trustedCommentOf(*signature) != expected) {
        *error = QStringLiteral("the trusted comment of %1 must read \"%2\"").arg(beside, expected);
        return std::nullopt;
    }
    return signature;
}

QStringList check(const Announced &announced, const Keys &keys, bool required, const Fetch &fetch,
    const QString &scratchDir, QTextStream &out)
{
    QStringList problems;
    int absent = 0;
    const QList<QPair<QString, QString>> roles { { mirrorFormat::kUpdateProgram,
                                                     announced.patcherUrl },
        { mirrorFormat::kUpdateScript, announced.scriptUrl } };
    for (const auto &role : roles) {
        if (role.second.isEmpty())
            continue; // a CONTROL problem of its own
        const QStringList found
            = checkOne(role.first, role.second, announced, keys, fetch, scratchDir);
        // Neither file there at all: no update on this mirror.
        if (found.size() == 2 && found[0].contains(QLatin1String("(missing)"))
            && found[1].contains(QLatin1String("(missing)")))
            ++absent;
        problems << found;
    }
    if (absent == roles.size() && !required) {
        out << "No self-update on the mirror (Version " << announced.version
            << " is not above this tool's launcher version)\n";
        return {};
    }
    if (problems.isEmpty())
        out << "Self-update to version " << announced.version << ": both files unpack"
            << (keys.update.isEmpty() ? QStringLiteral(" and carry the right trusted comments "
                                                       "(signatures not checked without "
                                                       "--update-pubkey)")
                                      : QStringLiteral(" and hold for the update key"))
            << "\n";
    return problems;
}

} // namespace updateFiles
