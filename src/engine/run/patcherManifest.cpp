// The patch worker's manifest check (signed builds): the mirror's signed manifest must bind the
// patch list just read and be no older than the release this client folder accepted before,
// which the launcher keeps in its own file.
#include "engine/run/patcher.h"

#include "engine/base/log.h"
#include "engine/files/replacingFile.h"
#include "engine/formats/clientFolderNames.h"
#include "engine/formats/minisign.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/net/http.h"
#include "engine/run/logOperations.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kMaxReleaseFileBytes = 64;

// The highest manifest release this client folder has accepted, as far as it is known, and why
// it is not when it is not (a WARNING for the log): then only the release verified now is
// known, and it is kept as the new floor. Never read through a link: the file is the launcher's
// own.
struct AcceptedRelease {
    qint64 release = 0;
    QString unknown;
};

std::optional<qint64> parseAcceptedRelease(const QByteArray &text)
{
    const QByteArray number = text.trimmed();
    if (number.isEmpty() || number.size() > mirrorManifest::kMaxReleaseDigits)
        return std::nullopt;
    for (const char c : number)
        if (c < '0' || c > '9')
            return std::nullopt;
    return number.toLongLong();
}

AcceptedRelease acceptedRelease()
{
    const QString &name = clientFolder::kAcceptedReleaseFile;
    const QString unknown
        = QStringLiteral("the release accepted before is unknown, any signed release is taken");
    QFile file(name);
    if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
        return { 0,
            QStringLiteral("%1 is missing: no release accepted before is known, any signed "
                           "release is taken")
                .arg(name) };
    if (!platform::openOwnFileForReading(file))
        return { 0,
            QStringLiteral("%1 cannot be read (%2): %3").arg(name, file.errorString(), unknown) };
    const std::optional<qint64> release = parseAcceptedRelease(file.read(kMaxReleaseFileBytes + 1));
    if (!release)
        return { 0, QStringLiteral("%1 is garbled: %2").arg(name, unknown) };
    return { *release, QString() };
}

Outcome keepAcceptedRelease(qint64 release)
{
    ReplacingFile file(clientFolder::kAcceptedReleaseFile);
    const QByteArray text = QByteArray::number(release) + "\r\n";
    Outcome outcome = file.open();
    if (outcome.ok())
        outcome = file.write(text.constData(), text.size());
    if (outcome.ok())
        outcome = file.commit();
    return outcome;
}

} // namespace

Result<Patcher::SignedManifest> Patcher::fetchManifest(
    const QString &mirror, const QByteArray &listBytes)
{
    // The manifest named after the list; a mirror built before those names has only the copy
    // under the fixed name, which must bind the list's bytes all the same.
    QString manifestUrl
        = mirrorFormat::besideList(mirror, mirrorFormat::addressedManifestName(listBytes));
    long status = 0;
    Result<QByteArray> bytes = fetchSmall(manifestUrl, mirrorManifest::kMaxBytes, &status);
    if (status == 404) {
        const QString fixedUrl = mirror + mirrorFormat::kManifestSuffix;
        LOG_INFO(logger, logOperation::fetchManifest,
            QStringLiteral("No manifest for this patchlist at %1: trying %2")
                .arg(manifestUrl, fixedUrl));
        manifestUrl = fixedUrl;
        bytes = fetchSmall(manifestUrl, mirrorManifest::kMaxBytes);
    }
    if (!bytes.ok())
        return Outcome::failure(QStringLiteral("no manifest: ") + bytes.reason());
    const Result<QByteArray> signature
        = fetchSmall(manifestUrl + mirrorFormat::kSignatureSuffix, minisign::kMaxSignatureFileSize);
    if (!signature.ok())
        return Outcome::failure(QStringLiteral("no manifest signature: ") + signature.reason());
    return SignedManifest { *bytes, *signature };
}

Result<mirrorManifest::Manifest> Patcher::checkManifest(const QString &mirror)
{
    const QByteArray listBytes = listText_.toUtf8();
    const Result<SignedManifest> fetched = fetchManifest(mirror, listBytes);
    if (!fetched.ok())
        return fetched.outcome();
    Result<mirrorManifest::Manifest> manifest
        = mirrorManifest::verify(fetched->bytes, fetched->signature, settings_.mirrorPublicKey);
    if (!manifest.ok())
        return manifest;
    const Outcome bound = mirrorManifest::checkPatchList(*manifest, listBytes);
    if (!bound.ok())
        return bound;
    // Looked at only for a manifest that holds: a mirror refused anyway says nothing about it.
    const AcceptedRelease known = acceptedRelease();
    if (!known.unknown.isEmpty())
        LOG_WARNING(logger, logOperation::verifyManifest, known.unknown);
    const qint64 accepted = known.release;
    if (manifest->release < accepted)
        return Outcome::failure(
            QStringLiteral("manifest release %1 is older than release %2 accepted before")
                .arg(manifest->release)
                .arg(accepted));
    if (manifest->release > accepted) {
        const Outcome kept = keepAcceptedRelease(manifest->release);
        if (!kept.ok())
            return Outcome::failure(QStringLiteral("cannot keep the accepted release in %1: %2")
                                        .arg(clientFolder::kAcceptedReleaseFile, kept.reason()));
    }
    return manifest;
}

Outcome Patcher::verifyManifest(const QString &mirror)
{
    Result<mirrorManifest::Manifest> manifest = checkManifest(mirror);
    if (!manifest.ok()) {
        const QString &failure = manifest.reason();
        LOG_ERROR_REASON(logger, logOperation::verifyManifest,
            QStringLiteral("Refused patchlist from %1: %2").arg(mirror, failure), failure);
        return Outcome::failure(
            QStringLiteral("patchlist from %1 refused (%2)").arg(mirror, failure));
    }
    LOG_INFO(logger, logOperation::verifyManifest,
        QStringLiteral("Manifest release %1 of version %2 verified")
            .arg(manifest->release)
            .arg(manifest->version));
    manifest_ = std::move(manifest).value();
    return Outcome::success();
}

// A whole small body (manifest, signature) with a bound, or why not.
Result<QByteArray> Patcher::fetchSmall(const QString &url, qint64 maxBytes, long *status)
{
    QByteArray body;
    const http::Result result = httpClient().get(url, &body, maxBytes);
    if (result.outcome.stopped())
        throw Interrupted {};
    if (status)
        *status = result.status;
    if (!result.ok())
        return Outcome::failure(result.error());
    return body;
}
