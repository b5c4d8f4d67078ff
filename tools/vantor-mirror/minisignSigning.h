#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// Signing in minisign's format with a minisign secret key file, so the mirror's manifest is
// signed in the same command that builds it and checks with `minisign -V`.
struct SecretKey {
    std::array<unsigned char, 8> keyId;
    std::array<unsigned char, 64> key; // libsodium's Ed25519 secret key (seed and public key)
};

// Reads a key file as `minisign -G` writes it. A password-protected key is opened with the
// password from the environment variable VANTOR_MINISIGN_PASSWORD, else from the first line of
// standard input; a key made with -W needs none. nullopt with *error on failure.
std::optional<SecretKey> readSecretKey(const QString &path, QString *error);

// The four-line signature file (prehashed form, as minisign writes by default).
QByteArray signMessage(
    const SecretKey &key, const QByteArray &message, const QString &trustedComment);

extern const char *const kPasswordVariable; // "VANTOR_MINISIGN_PASSWORD"
