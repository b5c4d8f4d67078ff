#include "minisignSigning.h"

#include "engine/formats/minisign.h"
#include "terminalPassword.h"

#include <QFile>
#include <QList>

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>

const char *const kPasswordVariable = "VANTOR_MINISIGN_PASSWORD";

namespace {

// The key file's second line, decoded: algorithms, scrypt parameters, then the key number,
// the secret key and their checksum (these three encrypted unless the key was made with -W).
constexpr size_t kAlgorithms = 6; // "Ed", kdf ("Sc" or two zero bytes), checksum "B2"
constexpr size_t kSaltSize = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr size_t kKeyPartSize = 8 + 64 + 32;
constexpr size_t kKeyBlobSize = kAlgorithms + kSaltSize + 8 + 8 + kKeyPartSize;

quint64 littleEndian64(const unsigned char *bytes)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

QByteArray password()
{
    const QByteArray fromEnvironment = qgetenv(kPasswordVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (const std::optional<QByteArray> typed
        = readPasswordFromTerminal(QStringLiteral("Password of the secret key: ")))
        return *typed;
    std::string line;
    for (int c; (c = std::getchar()) != EOF && c != '\n';)
        line += char(c);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QByteArray::fromStdString(line);
}

bool decrypt(unsigned char *keyPart, const unsigned char *salt, quint64 opsLimit, quint64 memLimit,
    QString *error)
{
    const QByteArray secret = password();
    if (secret.isEmpty()) {
        *error = QStringLiteral("the key is password-protected: set %1 or give the password on "
                                "standard input")
                     .arg(QLatin1String(kPasswordVariable));
        return false;
    }
    unsigned char stream[kKeyPartSize];
    if (crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, secret.constData(),
            size_t(secret.size()), salt, opsLimit, size_t(memLimit))
        != 0) {
        *error = QStringLiteral("cannot derive the key from the password (out of memory?)");
        return false;
    }
    for (size_t i = 0; i < kKeyPartSize; ++i)
        keyPart[i] ^= stream[i];
    sodium_memzero(stream, sizeof stream);
    return true;
}

} // namespace

std::optional<SecretKey> readSecretKey(const QString &path, QString *error)
{
    if (sodium_init() < 0) {
        *error = QStringLiteral("crypto library unavailable");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    const QList<QByteArray> lines = file.read(4096).split('\n');
    auto blob = lines.size() >= 2 ? minisign::decodeBase64(lines[1].trimmed(), kKeyBlobSize)
                                  : std::nullopt;
    if (!blob || std::memcmp(blob->data(), "Ed", 2) != 0
        || std::memcmp(blob->data() + 4, "B2", 2) != 0) {
        *error = QStringLiteral("%1 is not a minisign secret key").arg(path);
        return std::nullopt;
    }
    unsigned char *bytes = blob->data();
    const unsigned char *salt = bytes + kAlgorithms;
    unsigned char *keyPart = bytes + kAlgorithms + kSaltSize + 16;
    if (std::memcmp(bytes + 2, "Sc", 2) == 0) {
        if (!decrypt(keyPart, salt, littleEndian64(salt + kSaltSize),
                littleEndian64(salt + kSaltSize + 8), error))
            return std::nullopt;
    } else if (bytes[2] != 0 || bytes[3] != 0) {
        *error = QStringLiteral("%1: unknown key derivation").arg(path);
        return std::nullopt;
    }
    // The checksum covers the algorithm, key number and key (keys made with -W carry zeros
    // there); the key's seed must also give its own public half. A wrong password shows here.
    unsigned char checksum[32];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof checksum);
    crypto_generichash_update(&state, bytes, 2);
    crypto_generichash_update(&state, keyPart, 8 + 64);
    crypto_generichash_final(&state, checksum, sizeof checksum);
    const unsigned char *storedChecksum = keyPart + 72;
    const bool checksumHolds = sodium_is_zero(storedChecksum, sizeof checksum)
        || sodium_memcmp(checksum, storedChecksum, sizeof checksum) == 0;
    unsigned char publicHalf[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretAgain[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicHalf, secretAgain, keyPart + 8);
    const bool keyHolds = sodium_memcmp(secretAgain, keyPart + 8, sizeof secretAgain) == 0;
    sodium_memzero(secretAgain, sizeof secretAgain);
    if (!checksumHolds || !keyHolds) {
        *error = QStringLiteral("wrong password for %1 (or a damaged key)").arg(path);
        sodium_memzero(blob->data(), blob->size());
        return std::nullopt;
    }
    SecretKey key;
    std::memcpy(key.keyId.data(), keyPart, 8);
    std::memcpy(key.key.data(), keyPart + 8, 64);
    sodium_memzero(blob->data(), blob->size());
    return key;
}

QByteArray signMessage(
    const SecretKey &key, const QByteArray &message, const QString &trustedComment)
{
    unsigned char hash[minisign::kPrehashSize];
    crypto_generichash(hash, sizeof hash,
        reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()),
        nullptr, 0);
    unsigned char blob[2 + 8 + crypto_sign_BYTES];
    std::memcpy(blob, "ED", 2);
    std::memcpy(blob + 2, key.keyId.data(), 8);
    crypto_sign_detached(blob + 10, nullptr, hash, sizeof hash, key.key.data());

    const QByteArray comment = trustedComment.toUtf8();
    QByteArray globalPart(reinterpret_cast<const char *>(blob + 10), crypto_sign_BYTES);
    globalPart += comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
        reinterpret_cast<const unsigned char *>(globalPart.constData()), size_t(globalPart.size()),
        key.key.data());

    QByteArray text("untrusted comment: signature from vantor-mirror\n");
    text += minisign::encodeBase64(blob, sizeof blob) + '\n';
    text += "trusted comment: " + comment + '\n';
    text += minisign::encodeBase64(global, sizeof global) + '\n';
    return text;
}
