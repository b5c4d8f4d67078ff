/*
 * Reads, writes and verifies the manifest that ties a patch list and its files to sizes and
 * hashes. verify checks the signatures before parse sees the bytes, then compares the trusted
 * comment with the parsed version and release. checkPatchList ties a fetched list to the resulting
 * Manifest, and transferredForm gives the size and hash to expect for a queued file. serialize
 * writes the tab-separated lines that parse reads, so a change to one needs the same change in the
 * other. A single bad line makes parse refuse the whole manifest.
 */
#include "engine/formats/mirrorManifest.h"

#include "engine/formats/listedNames.h"
#include "engine/formats/minisign.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/formats/patchList.h"

#include <QList>

#include <limits>

namespace mirrorManifest {

namespace {

const QByteArray kFirstLine("vantor-manifest 1");
constexpr int kMaxNumberDigits = 18; // fits a qint64

// Takes plain digits only, so a sign or a blank is refused, and so is "007", while "0" passes.
// Eighteen digits stay below the qint64 limit of about 9.2 * 10^18, so the conversion cannot
// overflow. A result is never negative, which parse relies on.
std::optional<qint64> parseNumber(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > kMaxNumberDigits)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    if (text.size() > 1 && text[0] == '0')
        return std::nullopt; // one spelling per number
    return text.toLongLong();
}

std::optional<Form> parseForm(const QByteArray &size, const QByteArray &hash)
{
    const std::optional<qint64> number = parseNumber(size);
    const std::optional<contentHash::Digest> digest = contentHash::fromHex(hash);
    if (!number || !digest)
        return std::nullopt;
    return Form { *number, *digest };
}

// Why a listed name cannot be in a manifest; empty when it can.
QString problemWithName(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("an empty name");
    // Tabs and line feeds need no test here: the text has already been split at them, so no field
    // can hold one.
    if (name.contains(QLatin1Char('\r')))
        return QStringLiteral("a name with a carriage return");
    if (listedNames::leadsOutOfWorkingFolder(name))
        return QStringLiteral("a name that leads out of the client folder: %1").arg(name);
    return QString();
}

// The fields are "file", name, size, hash, packed size and packed hash; parse has already checked
// the first. Returns the reason for a refusal, or an empty string once the entry is in the
// manifest.
QString parseFileLine(const QList<QByteArray> &fields, Manifest &manifest)
{
    if (fields.size() != 6)
        return QStringLiteral("a file line without 6 fields");
    const std::optional<QString> name = decodeUtf8Strictly(fields[1]);
    if (!name)
        return QStringLiteral("a name that is not UTF-8");
    const QString problem = problemWithName(*name);
    if (!problem.isEmpty())
        return problem;
    const std::optional<Form> file = parseForm(fields[2], fields[3]);
    if (!file)
        return QStringLiteral("a malformed size or hash for %1").arg(*name);
    Entry entry { *file, std::nullopt };
    // Only "-" in both places means that there is no packed form. A "-" for the size beside a real
    // hash goes to parseForm, where parseNumber refuses it.
    if (fields[4] != "-" || fields[5] != "-") {
        entry.packed = parseForm(fields[4], fields[5]);
        if (!entry.packed)
            return QStringLiteral("a malformed packed size or hash for %1").arg(*name);
    }
    // emplace leaves an existing entry alone and reports it, so a second line for a name is an
    // error and never replaces the first.
    if (!manifest.files.emplace(*name, entry).second)
        return QStringLiteral("a repeated name: %1").arg(*name);
    return QString();
}

QByteArray formFields(const Form &form)
{
    return QByteArray::number(form.size) + '\t' + contentHash::toHex(form.hash);
}

} // namespace

QString trustedComment(int version, qint64 release)
{
    // verify compares this text exactly, so a change of wording makes it refuse every manifest
    // signed with the earlier one.
    return QStringLiteral("vantor-manifest version:%1 release:%2").arg(version).arg(release);
}

std::optional<Manifest> parse(const QByteArray &bytes, QString *error)
{
    // error may be null when the caller does not need the reason.
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (bytes.size() > kMaxBytes)
        return fail(QStringLiteral("larger than %1 bytes").arg(kMaxBytes));
    // With the final line end required, the split always leaves one empty piece at the end, which
    // is removed next; a manifest cut off within its last line is refused here.
    if (!bytes.endsWith('\n'))
        return fail(QStringLiteral("its last line has no line end"));
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast(); // after the last line end
    // Four lines are fixed: format, version, release and patchlist. A manifest with no file lines
    // after them is accepted.
    if (lines.size() < 4 || lines[0] != kFirstLine)
        return fail(QStringLiteral("not a manifest of format 1"));
    if (lines.size() - 4 > kMaxEntries)
        return fail(QStringLiteral("more than %1 files").arg(kMaxEntries));

    Manifest manifest;
    const QList<QByteArray> version = lines[1].split('\t');
    const QList<QByteArray> release = lines[2].split('\t');
    const QList<QByteArray> list = lines[3].split('\t');
    // A wrong keyword, a wrong number of fields and a malformed number all become -1, a value that
    // parseNumber cannot return, so the one test below covers them.
    const qint64 versionNumber = version.size() == 2 && version[0] == "version"
        ? parseNumber(version[1]).value_or(-1)
        : -1;
    const qint64 releaseNumber = release.size() == 2 && release[0] == "release"
        ? parseNumber(release[1]).value_or(-1)
        : -1;
    const std::optional<Form> listForm
        = list.size() == 3 && list[0] == "patchlist" ? parseForm(list[1], list[2]) : std::nullopt;
    // The upper limit has to be tested before the cast to int: 2147483647 passes, 2147483648 is
    // refused. The release stays a qint64 and needs no such limit.
    if (versionNumber < 0 || versionNumber > std::numeric_limits<int>::max() || releaseNumber < 0
        || !listForm)
        return fail(QStringLiteral("a malformed version, release or patchlist line"));
    manifest.version = int(versionNumber);
    manifest.release = releaseNumber;
    manifest.patchList = *listForm;

    for (int i = 4; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        if (fields[0] != "file")
            return fail(QStringLiteral("line %1 is not a file line").arg(i + 1));
        const QString problem = parseFileLine(fields, manifest);
        if (!problem.isEmpty())
            return fail(QStringLiteral("line %1: %2").arg(i + 1).arg(problem));
    }
    return manifest;
}

// Names are written as they stand, without the checks of problemWithName, so the caller must
// supply names that parse accepts if the text is to be read back.
QByteArray serialize(const Manifest &manifest)
{
    QByteArray text = kFirstLine + '\n';
    text += "version\t" + QByteArray::number(manifest.version) + '\n';
    text += "release\t" + QByteArray::number(manifest.release) + '\n';
    text += "patchlist\t" + formFields(manifest.patchList) + '\n';
    for (const auto &file : manifest.files) {
        text += "file\t" + file.first.toUtf8() + '\t' + formFields(file.second.file) + '\t';
        // The two dashes keep the line at the six fields that parseFileLine demands.
        text += file.second.packed ? formFields(*file.second.packed) : QByteArray("-\t-");
        text += '\n';
    }
    return text;
}

Result<Manifest> verify(
    const QByteArray &bytes, const QByteArray &signatureFile, const QString &publicKeyLine)
{
    // The trusted comment used further down can be relied on as signed only because checkEnvelope
    // has verified the global signature over it.
    const minisign::Envelope envelope = minisign::checkEnvelope(signatureFile, publicKeyLine);
    if (!envelope.failure.isEmpty())
        return Outcome::failure(QStringLiteral("manifest signature: %1").arg(envelope.failure));
    if (bytes.size() > kMaxBytes)
        return Outcome::failure(QStringLiteral("manifest larger than %1 bytes").arg(kMaxBytes));
    // This comes before parse, so the parser works only on bytes that the key's owner signed.
    if (!minisign::messageSignatureHolds(envelope, bytes))
        return Outcome::failure(QStringLiteral("manifest signature: bad signature"));
    QString error;
    const std::optional<Manifest> parsed = parse(bytes, &error);
    if (!parsed)
        return Outcome::failure(QStringLiteral("malformed manifest: %1").arg(error));
    // A self-update signature or one of another release names another role or number.
    if (envelope.signature.trustedComment
        != trustedComment(parsed->version, parsed->release).toUtf8())
        return Outcome::failure(QStringLiteral("manifest signature: trusted comment mismatch"));
    return *parsed;
}

Outcome checkPatchList(const Manifest &manifest, const QByteArray &listBytes)
{
    // The size is compared first, so the hash is computed only for a list of the right length.
    if (listBytes.size() != manifest.patchList.size
        || contentHash::ofBytes(listBytes) != manifest.patchList.hash)
        return Outcome::failure(QStringLiteral("the patchlist does not match its manifest"));
    const std::optional<QString> text = decodeUtf8Strictly(listBytes);
    const std::optional<QString> version
        = text ? parsePatchList(*text).value(mirrorFormat::kVersionKey) : std::nullopt;
    // Stays false when the list is not UTF-8 or has no Version, so the 0 used in that case cannot
    // pass for a manifest of version 0.
    bool numeric = false;
    // Works on a copy, since remove changes the string and version is const. Line end characters
    // and outer blanks are dropped, so "12\r\n" reads as 12.
    const int number = version ? QString(*version)
                                     .remove(QLatin1Char('\r'))
                                     .remove(QLatin1Char('\n'))
                                     .trimmed()
                                     .toInt(&numeric, 10)
                               : 0;
    if (!numeric || number != manifest.version)
        return Outcome::failure(QStringLiteral("the patchlist's Version is not the manifest's %1")
                                    .arg(manifest.version));
    return Outcome::success();
}

// Finds the entry for a name as it is queued for fetching: "a.vnp.bz" is looked up as "a.vnp" and
// counts as found only if that entry has a packed form. The pointer leads into manifest.files, so
// it must not outlive the manifest.
const Entry *entryFor(const Manifest &manifest, const QString &queuedName)
{
    QString name = queuedName;
    const bool packed = name.endsWith(mirrorFormat::kCompressedSuffix);
    if (packed)
        name.chop(mirrorFormat::kCompressedSuffix.size());
    const auto found = manifest.files.find(name);
    if (found == manifest.files.end() || (packed && !found->second.packed))
        return nullptr;
    return &found->second;
}

std::optional<Form> transferredForm(const Manifest &manifest, const QString &queuedName)
{
    const Entry *entry = entryFor(manifest, queuedName);
    if (!entry)
        return std::nullopt;
    // packed can be dereferenced because entryFor has returned null for a ".bz" name without a
    // packed form; both functions must keep the same suffix test.
    return queuedName.endsWith(mirrorFormat::kCompressedSuffix) ? *entry->packed : entry->file;
}

} // namespace mirrorManifest
