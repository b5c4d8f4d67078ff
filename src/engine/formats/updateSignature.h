#pragma once

#include "engine/base/outcome.h"

#include <QByteArray>
#include <QString>

// The authenticity check of the self-update: Ed25519 signatures in minisign's format, so that
// operators sign releases with the standard tool.
namespace updateSignature {

// Checks a file against a minisign signature file (as `minisign -S -t COMMENT` writes it) and a
// public key line (the second line of a minisign .pub file); the expected comment is
// mirrorFormat::updateTrustedComment's, and a signature file over
// mirrorFormat::kMaxSignatureFileSize is refused unread. A failure gives a short reason
// ("no public key", "signature file too large", "malformed signature", "key id mismatch",
// "bad signature", "trusted comment mismatch", "cannot read file", ...).
// The other reasons: "malformed public key", and "bad trusted comment signature" when the global
// signature does not cover this signature and trusted comment (an edited or transplanted comment).
// The file is hashed as it is read (prehashed form) or mapped (legacy form), never copied whole.
// unreadable (may be null) is set when the check failed because the file could not be read
// ("cannot read file"), which says nothing about its authenticity.
Outcome verifyFile(const QString &filePath, const QByteArray &signatureFile,
    const QString &publicKeyLine, const QString &expectedTrustedComment,
    bool *unreadable = nullptr);

} // namespace updateSignature
