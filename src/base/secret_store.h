#pragma once

// Protects secret settings (tokens, keys) so the settings file never holds them
// in clear. A protected value reads back only for the same user on the same
// machine: the key is derived from a per-user key file, the machine id and the uid.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace velmora {

inline const QString ENC_PREFIX = QStringLiteral("enc:v1:");

// (section, field) of every secret setting, in order.
const QList<QPair<QString, QString>>& secret_fields();

bool is_encrypted_value(const QString& value);
// "enc:v1:" + Base64(nonce ‖ ciphertext); empty for an empty value; a value
// already in that form stays as it is; empty when protection fails.
QString encrypt_secret(const QString& plaintext);
// The plain value; empty (with a warning) for damaged, foreign or non-UTF-8 blobs.
// A value without the prefix is an old plain value and is returned as it is.
QString decrypt_secret(const QString& value);

// A copy with every present secret field in stored form (the input is untouched).
nlohmann::ordered_json protect_secrets_in_config_dict(const nlohmann::ordered_json& config_data);
// Replaces every present secret field by its plain value, in place.
void reveal_secrets_in_config_dict(nlohmann::ordered_json& config_data);

// The raw protection layer: bytes in, blob (nonce ‖ ciphertext) out.
std::optional<QByteArray> protect_bytes(const QByteArray& raw);
std::optional<QByteArray> unprotect_bytes(const QByteArray& blob);

// Folder of the key file: $HOME/.local/share/velmora.
QString secret_key_dir();
QString secret_key_file();
// Tests point the machine id elsewhere (empty restores /etc/machine-id).
void set_machine_id_path(const QString& path);

}
