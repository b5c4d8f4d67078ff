#include "engine/formats/updateSignature.h"

#include "engine/formats/minisign.h"

namespace updateSignature {

Outcome verifyFile(const QString &filePath, const QByteArray &signatureFile,
    const QString &publicKeyLine, const QString &expectedTrustedComment, bool *unreadable)
{
    if (unreadable)
        *unreadable = false;
    const minisign::Envelope envelope = minisign::checkEnvelope(signatureFile, publicKeyLine);
    if (!envelope.failure.isEmpty())
        return Outcome::failure(envelope.failure);
    if (envelope.signature.trustedComment != expectedTrustedComment.toUtf8())
        return Outcome::failure(QStringLiteral("trusted comment mismatch"));
    const std::optional<bool> holds = minisign::fileSignatureHolds(envelope, filePath);
    if (!holds) {
        if (unreadable)
            *unreadable = true;
        return Outcome::failure(QStringLiteral("cannot read file"));
    }
    if (!*holds)
        return Outcome::failure(QStringLiteral("bad signature"));
    return Outcome::success();
}

} // namespace updateSignature
