/*
 * Turns the manifest's response body into a JSON object and answers questions about it.
 * parse_update_manifest guarantees an object at the top level but checks no keys; the accessors
 * and pick_asset read these on demand through text_of, so a missing or mistyped value shows up as
 * empty text, not as a parse error. The remaining functions derive installer switches and portable
 * names from plain strings.
 */
#include "utils/update/update_manifest.h"

#include "base/bounded_json.h"

#include <string_view>

namespace velmora {

namespace {

// Gives trimmed text, or empty text when the key is absent, null or neither string nor number. A
// number goes through dump(), so an unquoted 1.10 in the manifest reads as "1.1".
QString text_of(const nlohmann::json& obj, const char* key)
{
    if (!obj.is_object())
        return {};
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>()).trimmed();
    // A number written as the version still reads as its text.
    if (it->is_number())
        return QString::fromStdString(it->dump()).trimmed();
    return {};
}

}

QString UpdateManifest::latest_version() const
{
    return text_of(doc, "latest_version");
}

QString UpdateManifest::installer_ui_mode() const
{
    QString mode;
    auto it = doc.find("installer");
    if (it != doc.end() && it->is_object()) {
        mode = text_of(*it, "user_interface");
        // The longer key is a fallback, consulted when the first one is missing or blank.
        if (mode.isEmpty())
            mode = text_of(*it, "installer_user_interface");
    }
    mode = mode.trimmed().toLower();
    return mode.isEmpty() ? QStringLiteral("progress") : mode;
}

std::optional<UpdateManifest> parse_update_manifest(const QByteArray& body, QString* error)
{
    QByteArray bytes = body;
    // The mark is not JSON, so it is cut from the copy before parsing.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    bounded_json::Failure failure;
    std::optional<nlohmann::json> doc = bounded_json::parse<nlohmann::json>(
        std::string_view(bytes.constData(), std::size_t(bytes.size())), {}, &failure);
    if (!doc) {
        if (error)
            *error = QStringLiteral("清单不是有效的 JSON: %1").arg(QString::fromStdString(failure.reason));
        return std::nullopt;
    }
    if (!doc->is_object()) {
        if (error)
            *error = QStringLiteral("清单不是 JSON 对象");
        return std::nullopt;
    }
    UpdateManifest m;
    m.doc = std::move(*doc);
    return m;
}

UpdateAsset pick_asset(const UpdateManifest& manifest, const QString& package_kind)
{
    UpdateAsset asset;
    const bool zip = package_kind.trimmed().toLower() == QLatin1String("zip");
    // Set before the lookups, so the label is right even when the entry turns out unusable.
    asset.kind_label = zip ? QStringLiteral("zip") : QStringLiteral("installer");
    auto it = manifest.doc.find(zip ? "zip" : "installer");
    if (it == manifest.doc.end() || !it->is_object())
        return asset;
    const QString url = text_of(*it, "url");
    const QString sha = text_of(*it, "sha256");
    // Returning before any field is filled keeps the rule that an empty url means no usable entry.
    // A missing signature does not disqualify the entry; it comes back empty.
    if (url.isEmpty() || sha.isEmpty())
        return asset;
    asset.url = url;
    asset.sha256 = sha;
    asset.signature = text_of(*it, "signature");
    return asset;
}

bool is_full_installer_ui(const QString& ui_mode)
{
    const QString m = ui_mode.trimmed().toLower();
    return m == QLatin1String("full") || m == QLatin1String("wizard") || m == QLatin1String("normal");
}

QString installer_inno_flags(const QString& ui_mode)
{
    const QString common = QStringLiteral("/NORESTART /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS /SP-");
    const QString m = ui_mode.trimmed().toLower();
    if (is_full_installer_ui(m))
        return common;
    // Modes not named here, "progress" among them, fall through to /SILENT, which still shows the
    // progress window; /VERYSILENT hides that too.
    if (m == QLatin1String("verysilent") || m == QLatin1String("none"))
        return QStringLiteral("/VERYSILENT /SUPPRESSMSGBOXES ") + common;
    return QStringLiteral("/SILENT /SUPPRESSMSGBOXES ") + common;
}

// portable_exe_basename builds on this name, so folder and executable stay in step: " 2.1 " gives
// "岚汐 V2.1" and "岚汐 V2.1.exe".
QString portable_dist_folder_name(const QString& version)
{
    return QStringLiteral("岚汐 V") + version.trimmed();
}

QString portable_exe_basename(const QString& version)
{
    return portable_dist_folder_name(version) + QStringLiteral(".exe");
}

}
