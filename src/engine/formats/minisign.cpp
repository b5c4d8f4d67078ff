/*
 * Checks minisign signatures with libsodium in two stages. checkEnvelope parses the key line and
 * the signature file and verifies what does not depend on the message; the Envelope it returns
 * then goes to messageSignatureHolds or fileSignatureHolds, which verify the message itself. The
 * parsers give nullopt on any departure from the expected form, so no caller gets half-filled
 * parts. checkEnvelope also runs sodium_init, and it fills in the key and signature only on
 * success, so a caller looks at failure before going on to the second stage.
 */
#include "engine/formats/minisign.h"

#include "engine/base/contentHash.h"

#include <QFile>
#include <QList>

#include <cstring>

namespace minisign {

namespace {

// Both blobs start with the algorithm mark and the key id: 2 + 8 + 32 = 42 bytes for a key, 2 + 8
// + 64 = 74 for a signature.
constexpr size_t kPublicKeyBlobSize = kAlgorithmSize + kKeyIdSize + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureBlobSize = kAlgorithmSize + kKeyIdSize + crypto_sign_BYTES;

std::optional<QList<QByteArray>> splitFourLines(const QByteArray &content)
{
    QList<QByteArray> lines = content.split('\n');
    // Text that ends in LF splits into five pieces with an empty last one, text without it into
    // four. A fifth piece with anything in it stays and fails the count below.
    const bool lastLineEnded = lines.size() == 5 && lines.last().isEmpty();
    if (lastLineEnded)
        lines.removeLast();
    if (lines.size() != 4)
        return std::nullopt;
    for (int i = 0; i < lines.size(); ++i) {
        // A CR belongs to the line end only where an LF follows it.
        const bool endedByLf = i < 3 || lastLineEnded;
        if (endedByLf && lines[i].endsWith('\r'))
            lines[i].chop(1);
    }
    return lines;
}

bool verifyDetached(
    const Signature &signature, const unsigned char *message, size_t size, const PublicKey &key)
{
    return crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

// The global signature covers the file signature followed by the trusted comment, so the
// comment cannot be edited or moved to another signature.
bool globalSignatureHolds(const SignatureFile &parsed, const PublicKey &key)
{
    QByteArray signedPart(
        reinterpret_cast<const char *>(parsed.signature.data()), int(parsed.signature.size()));
    // The signature has a fixed length of 64 bytes, so the comment can follow it without a
    // separator. The comment is the text after its prefix, as parseSignatureFile cut it.
    signedPart += parsed.trustedComment;
    return verifyDetached(parsed.globalSignature,
        reinterpret_cast<const unsigned char *>(signedPart.constData()), size_t(signedPart.size()),
        key);
}

} // namespace

std::optional<std::vector<unsigned char>> decodeBase64(const QByteArray &text, size_t expectedSize)
{
    std::vector<unsigned char> bytes(expectedSize + 1); // room for one more shows a longer text
    size_t decoded = 0;
    const char *end = nullptr;
    // With no characters to ignore, a blank or line end inside the text stops the decoding.
    // Because end is passed, sodium reports where it stopped instead of failing on leftover
    // characters, so the comparison of end with the text's end is what refuses them.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.constData(), size_t(text.size()),
            nullptr, &decoded, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.constData() + text.size() || decoded != expectedSize)
        return std::nullopt;
    bytes.resize(expectedSize);
    return bytes;
}

QByteArray encodeBase64(const unsigned char *bytes, size_t size)
{
    // The encoded length counts the terminating NUL: 42 bytes need 56 characters and so a buffer
    // of 57, cut back to 56 at the end.
    QByteArray text(int(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL)), '\0');
    sodium_bin2base64(
        text.data(), size_t(text.size()), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.chop(1); // the terminating NUL
    return text;
}

std::optional<PublicKey> parsePublicKey(const QString &line)
{
    // Blanks around the line are dropped, blanks within it are refused. decodeBase64 returns
    // exactly 42 bytes or nothing, which the fixed offsets below rely on. A key carries the mark
    // "Ed" even when its signatures are of the prehashed "ED" form.
    const auto blob = decodeBase64(line.trimmed().toLatin1(), kPublicKeyBlobSize);
    if (!blob || std::memcmp(blob->data(), "Ed", kAlgorithmSize) != 0)
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.keyId.data(), blob->data() + kAlgorithmSize, kKeyIdSize);
    std::memcpy(key.key.data(), blob->data() + kAlgorithmSize + kKeyIdSize, key.key.size());
    return key;
}

std::optional<SignatureFile> parseSignatureFile(const QByteArray &content)
{
    static const QByteArray untrustedPrefix("untrusted comment: ");
    static const QByteArray trustedPrefix("trusted comment: ");
    const auto lines = splitFourLines(content);
    // Of the untrusted comment only the prefix is checked; its text is dropped, since no signature
    // covers it.
    if (!lines || !lines->at(0).startsWith(untrustedPrefix)
        || !lines->at(2).startsWith(trustedPrefix))
        return std::nullopt;
    const auto blob = decodeBase64(lines->at(1), kSignatureBlobSize);
    const auto global = decodeBase64(lines->at(3), crypto_sign_BYTES);
    if (!blob || !global)
        return std::nullopt;

    // The fields start out unset, so every path that returns parsed has to fill all five.
    SignatureFile parsed;
    if (std::memcmp(blob->data(), "ED", kAlgorithmSize) == 0)
        parsed.prehashed = true;
    else if (std::memcmp(blob->data(), "Ed", kAlgorithmSize) == 0)
        parsed.prehashed = false;
    else
        return std::nullopt;
    std::memcpy(parsed.keyId.data(), blob->data() + kAlgorithmSize, kKeyIdSize);
    std::memcpy(
        parsed.signature.data(), blob->data() + kAlgorithmSize + kKeyIdSize, crypto_sign_BYTES);
    // Kept byte for byte without its prefix or line end, because the global signature is computed
    // over exactly these bytes.
    parsed.trustedComment = lines->at(2).mid(trustedPrefix.size());
    std::memcpy(parsed.globalSignature.data(), global->data(), crypto_sign_BYTES);
    return parsed;
}

Envelope checkEnvelope(const QByteArray &signatureFile, const QString &publicKeyLine)
{
    Envelope envelope;
    if (sodium_init() < 0) {
        envelope.failure = QStringLiteral("crypto library unavailable");
        return envelope;
    }
    if (publicKeyLine.trimmed().isEmpty()) {
        envelope.failure = QStringLiteral("no public key");
        return envelope;
    }
    const std::optional<PublicKey> key = parsePublicKey(publicKeyLine);
    if (!key) {
        envelope.failure = QStringLiteral("malformed public key");
        return envelope;
    }
    // Tested before parsing, so an oversized file is never split or decoded.
    if (signatureFile.size() > kMaxSignatureFileSize) {
        envelope.failure = QStringLiteral("signature file too large");
        return envelope;
    }
    const std::optional<SignatureFile> parsed = parseSignatureFile(signatureFile);
    // The order matters: the later branches dereference parsed, which the first has shown to be
    // set, and comparing key ids first reports a signature by another key as such rather than as a
    // bad signature.
    if (!parsed)
        envelope.failure = QStringLiteral("malformed signature");
    else if (parsed->keyId != key->keyId)
        envelope.failure = QStringLiteral("key id mismatch");
    else if (!globalSignatureHolds(*parsed, *key))
        envelope.failure = QStringLiteral("bad trusted comment signature");
    if (envelope.failure.isEmpty()) {
        envelope.key = *key;
        envelope.signature = *parsed;
    }
    return envelope;
}

bool messageSignatureHolds(const Envelope &envelope, const QByteArray &message)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(message.constData());
    if (!envelope.signature.prehashed)
        return verifyDetached(
            envelope.signature.signature, bytes, size_t(message.size()), envelope.key);
    // BLAKE2b mixes the output length into the hash, so it must be the full 64 bytes here; a
    // shorter hash is not a prefix of the longer one. No key is used.
    std::array<unsigned char, kPrehashSize> hash;
    crypto_generichash(hash.data(), hash.size(), bytes, size_t(message.size()), nullptr, 0);
    return verifyDetached(envelope.signature.signature, hash.data(), hash.size(), envelope.key);
}

// Keeps two results apart: nullopt when the file cannot be opened, hashed or mapped, false when it
// was read but the signature does not cover it.
std::optional<bool> fileSignatureHolds(const Envelope &envelope, const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    if (envelope.signature.prehashed) {
        std::array<unsigned char, kPrehashSize> hash;
        if (!contentHash::blake2bOfOpenFile(file, hash.data(), hash.size()))
            return std::nullopt;
        return verifyDetached(envelope.signature.signature, hash.data(), hash.size(), envelope.key);
    }
    // The legacy form signs the bytes themselves, which Ed25519 needs in one piece: map the
    // file rather than copy it.
    const qint64 size = file.size();
    // An empty file cannot be mapped and would otherwise count as unreadable, though a signature
    // of an empty message can hold.
    if (size == 0)
        return verifyDetached(envelope.signature.signature, nullptr, 0, envelope.key);
    const uchar *bytes = file.map(0, size);
    if (!bytes)
        return std::nullopt;
    const bool holds
        = verifyDetached(envelope.signature.signature, bytes, size_t(size), envelope.key);
    // The result is taken before this, as bytes points into the mapping and is invalid afterwards.
    file.unmap(const_cast<uchar *>(bytes));
    return holds;
}

} // namespace minisign
