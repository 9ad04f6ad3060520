#pragma once

// The maker's update manifest and the choice of package in it.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace velmora {

// The manifest as published: a JSON object; other keys are ignored.
//   latest_version   text
//   installer        { url, sha256, signature, user_interface | installer_user_interface }
//   zip              { url, sha256, signature }
// `signature` is the standard Base64 of the 64-byte Ed25519 detached
// signature of the package file by the maker's key.
struct UpdateManifest
{
    nlohmann::json doc = nlohmann::json::object();

    QString latest_version() const; // trimmed; empty when missing
    // The installer's interface mode, trimmed and lower-cased; "progress" when unset.
    QString installer_ui_mode() const;
};

// The manifest from a response body (UTF-8, a leading byte-order mark
// allowed), or nothing with `error` set when the text is not a JSON object.
std::optional<UpdateManifest> parse_update_manifest(const QByteArray& body, QString* error = nullptr);

struct UpdateAsset
{
    QString url; // empty: no usable entry
    QString sha256;
    QString signature;
    QString kind_label; // "zip" or "installer"
};

// "zip" when `package_kind` trimmed and lower-cased says so, else the
// installer. The entry counts only with a non-empty url and sha256.
UpdateAsset pick_asset(const UpdateManifest& manifest, const QString& package_kind);

// Inno Setup switches for an interface mode.
QString installer_inno_flags(const QString& ui_mode);
// The modes that show the installer's full wizard.
bool is_full_installer_ui(const QString& ui_mode);

// "岚汐 V{version}" and the same with ".exe".
QString portable_dist_folder_name(const QString& version);
QString portable_exe_basename(const QString& version);

}
