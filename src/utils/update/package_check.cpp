/*
 * Verifies a file by its SHA-256 digest and by an Ed25519 detached signature, using libsodium. The
 * two checks are independent and each opens the file itself. Failures to read or decode end as an
 * empty result or false, not as an exception.
 */
#include "utils/update/package_check.h"

#include "config/endpoints.h"

#include <QFile>

#include <sodium.h>

namespace velmora {

namespace {
constexpr qint64 kHashBlock = 1048576;
}

QString sha256_file(const QString& path)
{
    // sodium_init() may be called repeatedly; it returns 1 when already initialised, so only a
    // negative value is a failure.
    if (sodium_init() < 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    QByteArray block;
    for (;;) {
        block = file.read(kHashBlock);
        if (block.isEmpty())
            break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.constData()),
            static_cast<unsigned long long>(block.size()));
    }
    // An empty block means end of file or a read error. Without this test a read that broke off
    // would yield the digest of the first part only.
    if (file.error() != QFile::NoError)
        return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(sizeof digest)).toHex());
}

bool verify_sha256(const QString& path, const QString& expected)
{
    const QString actual = sha256_file(path);
    // Without the emptiness test an unreadable file would match an empty expected digest.
    return !actual.isEmpty() && actual == expected.trimmed().toLower();
}

QByteArray decode_public_key(const QString& base64)
{
    const QByteArray key
        = QByteArray::fromBase64(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The size matters because libsodium reads exactly 32 bytes from the pointer, whatever the
    // array holds.
    return key.size() == int(crypto_sign_PUBLICKEYBYTES) ? key : QByteArray();
}

QByteArray update_public_key()
{
    return decode_public_key(installation_values().update_public_key);
}

bool verify_package_signature(
    const QString& path, const QString& signature_base64, const QByteArray& public_key)
{
    if (sodium_init() < 0 || public_key.size() != int(crypto_sign_PUBLICKEYBYTES))
        return false;
    // The decoding option makes an illegal character fail the whole text instead of being skipped.
    const QByteArray signature = QByteArray::fromBase64(
        signature_base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (signature.size() != int(crypto_sign_BYTES))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // Mapped, not read: the package is never held in memory as a whole.
    const unsigned char* data = nullptr;
    unsigned char empty = 0;
    if (size > 0) {
        data = file.map(0, size);
        if (!data)
            return false;
    } else {
        // An empty file is not mapped; the check gets a valid pointer together with length 0.
        data = &empty;
    }
    const bool ok = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                        data, static_cast<unsigned long long>(size),
                        reinterpret_cast<const unsigned char*>(public_key.constData()))
        == 0;
    // The mapping must last until the signature check above has returned.
    if (size > 0)
        file.unmap(const_cast<unsigned char*>(data));
    return ok;
}

}
