#pragma once

#include "engine/formats/mirrorFormat.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <vector>

#include <sodium.h>

// Ed25519 signatures in minisign's formats: the public key line, the four-line signature file,
// and the checks that the self-update and the mirror manifest share.
namespace minisign {

constexpr size_t kKeyIdSize = 8;
constexpr size_t kAlgorithmSize = 2;
constexpr size_t kPrehashSize = 64; // BLAKE2b-512

using KeyId = std::array<unsigned char, kKeyIdSize>;
using Signature = std::array<unsigned char, crypto_sign_BYTES>;

struct PublicKey {
    KeyId keyId;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct SignatureFile {
    bool prehashed; // "ED": signed BLAKE2b-512 of the message; "Ed": signed the message itself
    KeyId keyId;
    Signature signature;
    QByteArray trustedComment;
    Signature globalSignature;
};

// Largest signature file that is looked at; anything bigger is refused unread.
constexpr int kMaxSignatureFileSize = mirrorFormat::kMaxSignatureFileSize;

// Strict base64 (standard alphabet, padding required, no stray characters or bits) of exactly
// the expected length.
std::optional<std::vector<unsigned char>> decodeBase64(const QByteArray &text, size_t expectedSize);
QByteArray encodeBase64(const unsigned char *bytes, size_t size);

// The second line of a minisign .pub file.
std::optional<PublicKey> parsePublicKey(const QString &line);
// Four lines, each ended by LF or CR LF (the last may have none); nothing after the fourth.
std::optional<SignatureFile> parseSignatureFile(const QByteArray &content);

// What the message-independent checks found: on success an empty failure, the parsed parts
// and the trusted comment, which the global signature has been found to cover.
struct Envelope {
    QString failure; // "no public key", "malformed public key", "signature file too large",
                     // "malformed signature", "key id mismatch", "bad trusted comment signature"
    PublicKey key {};
    SignatureFile signature {};
};
Envelope checkEnvelope(const QByteArray &signatureFile, const QString &publicKeyLine);

// Whether the signature covers the message (a byte array in memory).
bool messageSignatureHolds(const Envelope &envelope, const QByteArray &message);
// The same for a file, hashed as it is read (prehashed form) or mapped (legacy form), never
// copied whole; nullopt when it cannot be read.
std::optional<bool> fileSignatureHolds(const Envelope &envelope, const QString &filePath);

} // namespace minisign
