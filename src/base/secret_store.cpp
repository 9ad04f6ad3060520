/*
 * Encrypts and decrypts secret settings with libsodium's secretbox. The config functions walk the
 * listed fields and pass each through the string functions, which add or strip the prefix and
 * Base64 around the raw byte layer. That layer derives the key anew for each call and wipes it
 * from the stack afterwards. Only the protecting side may create the key file; the reading side
 * fails without it. Failures surface as empty values, not as clear text.
 */
#include "base/secret_store.h"

#include "base/logger.h"
#include "platform/platform.h"

#include <QDir>
#include <QMutex>
#include <QRegularExpression>

#include <sodium.h>

#include <thread>

namespace velmora {

namespace {

constexpr int kKeyBytes = crypto_secretbox_KEYBYTES;

QMutex g_path_mutex;
QString g_machine_id_path;

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// path.
QString machine_id_path()
{
    QMutexLocker lock(&g_path_mutex);
    return g_machine_id_path;
}

bool read_key_file(const QString& path, unsigned char* key, QString* error)
{
    switch (platform::read_private_file(path, key, kKeyBytes, error)) {
    case platform::PrivateRead::Read:
        return true;
    // Leaves the error text as the platform call left it, whereas a refused file gets the fixed
    // text below.
    case platform::PrivateRead::CannotOpen:
        return false;
    case platform::PrivateRead::Refused:
        break;
    }
    *error = QStringLiteral("key file unreadable");
    return false;
}

// The per-user file key: 32 random bytes, created once.
bool load_or_create_file_key(unsigned char* key, bool create, QString* error)
{
    const QString path = secret_key_file();
    // An existing key is tried first because replacing it would make every value stored under it
    // unreadable.
    if (read_key_file(path, key, error))
        return true;
    // A reader stops here: a fresh random key could not open an existing blob anyway.
    if (!create)
        return false;
    if (!platform::ensure_private_dir(secret_key_dir(), error))
        return false;
    randombytes_buf(key, kKeyBytes);
    // Exclusive creation lets one of several racing callers win. The others must drop their own
    // random bytes and take the winner's key, or they would encrypt under a key that is never
    // stored.
    switch (platform::create_exclusive_file(path, key, kKeyBytes, error)) {
    case platform::ExclusiveCreate::Created:
        return true;
    case platform::ExclusiveCreate::Failed:
        return false;
    case platform::ExclusiveCreate::AlreadyExists:
        break;
    }
    // Another thread or process is writing it: wait briefly for the 32 bytes.
    for (int i = 0; i < 50; ++i) {
        if (read_key_file(path, key, error))
            return true;
        // Fifty tries with 2 ms pauses give the writer about 100 ms before this fails with the
        // last read error.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool derive_key(unsigned char* out, bool create, QString* error)
{
    // Must run before the other libsodium calls. Repeated calls are allowed and return 1, so only
    // a negative result is a failure.
    if (sodium_init() < 0) {
        *error = QStringLiteral("libsodium unavailable");
        return false;
    }
    unsigned char file_key[kKeyBytes];
    if (!load_or_create_file_key(file_key, create, error)) {
        // Wiped on failure too, since random key bytes may already have been put in the buffer.
        sodium_memzero(file_key, sizeof file_key);
        return false;
    }
    // Bound to this machine and user, so a copied settings folder does not decrypt.
    QByteArray context = platform::machine_id(machine_id_path());
    // The uid goes in as four bytes, lowest first: 1000 (0x3e8) becomes e8 03 00 00. Changing the
    // width or order changes the key and makes stored values unreadable.
    const quint32 uid = platform::user_id();
    for (int i = 0; i < 4; ++i)
        context.append(char((uid >> (8 * i)) & 0xff));
    // A keyed hash with the file key as key and the machine and user context as message. The same
    // inputs give the same key, which is how decryption recovers it without storing it.
    crypto_generichash(out, kKeyBytes, reinterpret_cast<const unsigned char*>(context.constData()),
        size_t(context.size()), file_key, sizeof file_key);
    sodium_memzero(file_key, sizeof file_key);
    return true;
}

bool strict_base64(const QString& text, QByteArray* out)
{
    // \z, unlike $, does not accept a trailing newline. With the length check, "YWI=" passes and
    // "YWI" does not.
    static const QRegularExpression alphabet(QStringLiteral("\\A[A-Za-z0-9+/]*={0,2}\\z"));
    if (text.size() % 4 != 0 || !alphabet.match(text).hasMatch())
        return false;
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return false;
    *out = result.decoded;
    return true;
}

bool is_strict_utf8(const QByteArray& bytes, QString* out)
{
    // fromUtf8() replaces invalid bytes instead of failing, so damage shows only when encoding
    // back gives different bytes.
    const QString s = QString::fromUtf8(bytes);
    if (s.toUtf8() != bytes)
        return false;
    *out = s;
    return true;
}

// Gives non-string values their JSON text, so the number 123 is handled as "123", while null
// counts as empty.
QString secret_text_of(const nlohmann::ordered_json& v)
{
    if (v.is_null())
        return QString();
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

} // namespace

const QList<QPair<QString, QString>>& secret_fields()
{
    static const QList<QPair<QString, QString>> fields = {
        { QStringLiteral("WS_CONFIG"), QStringLiteral("vedad_token") },
        { QStringLiteral("WS_CONFIG"), QStringLiteral("vedad_cea_app_secret") },
        { QStringLiteral("WS_CONFIG"), QStringLiteral("zivor_client_secret") },
        { QStringLiteral("WS_CONFIG"), QStringLiteral("eqsc_login_token") },
        { QStringLiteral("WS_CONFIG"), QStringLiteral("nerith_login_token") },
        { QStringLiteral("WS_CONFIG"), QStringLiteral("nerith_refresh_token") },
        { QStringLiteral("TRANSLATION_CONFIG"), QStringLiteral("baidu_secret") },
    };
    return fields;
}

QString secret_key_dir()
{
    return QDir::homePath() + QStringLiteral("/.local/share/velmora");
}

QString secret_key_file()
{
    return secret_key_dir() + QStringLiteral("/secret.key");
}

void set_machine_id_path(const QString& path)
{
    QMutexLocker lock(&g_path_mutex);
    g_machine_id_path = path;
}

std::optional<QByteArray> protect_bytes(const QByteArray& raw)
{
    unsigned char key[kKeyBytes];
    QString error;
    if (!derive_key(key, true, &error)) {
        log_debug(QStringLiteral("DPAPI 加密失败: %1").arg(error));
        return std::nullopt;
    }
    // Layout is a 24-byte nonce, a 16-byte authentication tag and then ciphertext as long as the
    // input, so 5 bytes become 45.
    QByteArray blob(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + raw.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data());
    // A nonce must not repeat under the same key, so each call draws a new one; encrypting the
    // same secret twice gives different blobs.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
        reinterpret_cast<const unsigned char*>(raw.constData()), size_t(raw.size()), nonce, key);
    sodium_memzero(key, sizeof key);
    return blob;
}

std::optional<QByteArray> unprotect_bytes(const QByteArray& blob)
{
    const int header = int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    // Guards the size subtraction below from going negative. A blob of exactly 40 bytes passes and
    // holds an empty plaintext.
    if (blob.size() < header) {
        log_debug(QStringLiteral("DPAPI 解密失败: %1").arg(QStringLiteral("blob too short")));
        return std::nullopt;
    }
    unsigned char key[kKeyBytes];
    QString error;
    if (!derive_key(key, false, &error)) {
        log_debug(QStringLiteral("DPAPI 解密失败: %1").arg(error));
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.constData());
    QByteArray plain(blob.size() - header, '\0');
    // The length passed covers tag and ciphertext, so only the nonce is subtracted. A nonzero
    // result means the tag did not match, through altered bytes or a different key.
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
        nonce + crypto_secretbox_NONCEBYTES, size_t(blob.size()) - crypto_secretbox_NONCEBYTES, nonce, key);
    sodium_memzero(key, sizeof key);
    if (rc != 0) {
        log_debug(QStringLiteral("DPAPI 解密失败: %1").arg(QStringLiteral("authentication failed")));
        return std::nullopt;
    }
    return plain;
}

bool is_encrypted_value(const QString& value)
{
    return value.startsWith(ENC_PREFIX);
}

QString encrypt_secret(const QString& plaintext)
{
    if (plaintext.isEmpty())
        return QString();
    if (is_encrypted_value(plaintext))
        return plaintext;
    const auto blob = protect_bytes(plaintext.toUtf8());
    if (!blob)
        return QString();
    return ENC_PREFIX + QString::fromLatin1(blob->toBase64());
}

QString decrypt_secret(const QString& value)
{
    if (value.isEmpty())
        return QString();
    if (!is_encrypted_value(value))
        return value;
    QByteArray blob;
    // The prefix has to come off first, as its colons are outside the Base64 alphabet.
    if (!strict_base64(value.mid(ENC_PREFIX.size()), &blob)) {
        log_warning(QStringLiteral("敏感字段密文损坏，已忽略该值"));
        return QString();
    }
    const auto plain = unprotect_bytes(blob);
    if (!plain) {
        log_warning(QStringLiteral("敏感字段 DPAPI 解密失败（可能换用户/机器），已清空该密钥"));
        return QString();
    }
    QString text;
    if (!is_strict_utf8(*plain, &text)) {
        log_warning(QStringLiteral("敏感字段解密结果非 UTF-8，已清空"));
        return QString();
    }
    return text;
}

nlohmann::ordered_json protect_secrets_in_config_dict(const nlohmann::ordered_json& config_data)
{
    if (!config_data.is_object())
        return config_data;
    nlohmann::ordered_json out = config_data;
    bool any_present = false;
    for (const auto& [section, field] : secret_fields()) {
        const auto sec = out.find(section.toStdString());
        if (sec != out.end() && sec->is_object() && sec->contains(field.toStdString())) {
            any_present = true;
            break;
        }
    }
    // Returning before the key is derived means a config without secret fields does not cause a
    // key file to be created.
    if (!any_present)
        return out;

    // A trial derivation, wiped at once, shows up front whether encryption can work. It creates
    // the key file if needed, and a failure gives one warning here instead of one for each field.
    unsigned char probe[kKeyBytes];
    QString error;
    const bool available = derive_key(probe, true, &error);
    sodium_memzero(probe, sizeof probe);
    if (!available)
        log_warning(QStringLiteral("敏感字段无法加密（%1），本次写入的全部密钥字段已写为空").arg(error));

    for (const auto& [section, field] : secret_fields()) {
        const auto sec = out.find(section.toStdString());
        if (sec == out.end() || !sec->is_object())
            continue;
        const auto it = sec->find(field.toStdString());
        if (it == sec->end())
            continue;
        const QString plain = secret_text_of(*it);
        QString stored;
        // stored stays empty when there is no key or no value, and the field is overwritten in
        // either case, so clear text does not remain in the result.
        if (available && !plain.isEmpty()) {
            stored = encrypt_secret(plain);
            if (stored.isEmpty())
                log_warning(QStringLiteral("敏感字段 %1.%2 无法加密，已写为空").arg(section, field));
        }
        *it = stored.toStdString();
    }
    return out;
}

// Absent fields stay absent. A present one ends up as a string even if it was null or a number,
// and one that cannot be decrypted becomes empty, so a later save writes it back empty.
void reveal_secrets_in_config_dict(nlohmann::ordered_json& config_data)
{
    if (!config_data.is_object())
        return;
    for (const auto& [section, field] : secret_fields()) {
        const auto sec = config_data.find(section.toStdString());
        if (sec == config_data.end() || !sec->is_object())
            continue;
        const auto it = sec->find(field.toStdString());
        if (it == sec->end())
            continue;
        *it = decrypt_secret(secret_text_of(*it)).toStdString();
    }
}

}
