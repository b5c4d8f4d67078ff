#include "engine/updateSignature.h"

#include "engine/minisign.h"

namespace updateSignature {

QString expectedTrustedComment(const QString &fileRole, int version)
{
    return QStringLiteral("vantor-update version:%1 file:%2")
        .arg(QString::number(version), fileRole);
}

QString verifyFile(const QString &filePath, const QByteArray &signatureFile,
    const QString &publicKeyLine, const QString &expectedTrustedComment)
{
    const minisign::Envelope envelope = minisign::checkEnvelope(signatureFile, publicKeyLine);
    if (!envelope.failure.isEmpty())
        return envelope.failure;
    if (envelope.signature.trustedComment != expectedTrustedComment.toUtf8())
        return QStringLiteral("trusted comment mismatch");
    const std::optional<bool> holds = minisign::fileSignatureHolds(envelope, filePath);
    if (!holds)
        return QStringLiteral("cannot read file");
    if (!*holds)
        return QStringLiteral("bad signature");
    return QString();
}

} // namespace updateSignature
