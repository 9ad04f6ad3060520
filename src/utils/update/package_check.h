#pragma once

// Checks a downloaded package before anything of it runs: the SHA-256 digest
// the manifest names, and the maker's Ed25519 signature of the file.

#include <QByteArray>
#include <QString>

namespace velmora {

// Lower-case hexadecimal SHA-256 of the file, read in 1 MiB blocks; empty
// when the file cannot be read.
QString sha256_file(const QString& path);
// The file's digest equals `expected` trimmed and lower-cased.
bool verify_sha256(const QString& path, const QString& expected);

// The maker's public key from the installation ("update_public_key"):
// 32 bytes, or empty when it is missing or not a valid key.
QByteArray update_public_key();
// Base64 of 32 bytes to the key, or empty.
QByteArray decode_public_key(const QString& base64);

// True only when `signature_base64` decodes to a 64-byte Ed25519 detached
// signature of the whole file by `public_key`.
bool verify_package_signature(
    const QString& path, const QString& signature_base64, const QByteArray& public_key);

}
