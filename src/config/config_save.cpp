/*
 * Builds the settings document from a snapshot of the live configuration and writes it to the
 * settings file. save_config holds the save lock while it builds the document, reads the file,
 * merges the two and passes the result to _write_config_dict, which protects secrets, serialises
 * and replaces the file. The writer takes no lock itself. Standard exceptions and write errors on
 * this path end as a log line and a false return.
 */
#include "config/config.h"

#include "base/logger.h"
#include "base/secret_store.h"
#include "config/catalogue.h"
#include "config/config_internal.h"
#include "config/nerith_endpoint.h"
#include "config/source_rules.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>

#include <exception>

namespace velmora {

using config_detail::dump_settings;
using config_detail::parse_settings;
using config_detail::s;

Json Config::get_full_config_dict() const
{
    // One snapshot feeds every section, so the document describes a single state even if settings
    // change while it is being built.
    const ConfigState st = snapshot();
    Json out = Json::object();
    out["config_version"] = s(APP_VERSION);

    Json gui = section_to_json(st.gui_config);
    if (!gui.contains("auto_update_manifest_url") || json_text(gui["auto_update_manifest_url"]).isEmpty())
        gui["auto_update_manifest_url"] = s(AUTO_UPDATE_MANIFEST_URL_DEFAULT);
    out["GUI_CONFIG"] = gui;

    out["MESSAGE_CONFIG"] = section_to_json(st.message_config);

    Json alert = section_to_json(st.alert_config);
    alert["alert_feedback_mode"] = "tts";
    out["ALERT_CONFIG"] = alert;

    Json ws = section_to_json(st.ws_config);
    ws["vedad_host"] = s(normalize_vedad_host(st.ws_config.vedad_host));
    ws["nerith_endpoint_mode"] = s(normalize_nerith_endpoint_mode(st.ws_config.nerith_endpoint_mode));
    out["WS_CONFIG"] = ws;

    Json tr = section_to_json(st.translation_config);
    // This key stays out of the file even when the section serialiser produced it.
    tr.erase("use_volcano_translation");
    out["TRANSLATION_CONFIG"] = tr;

    out["LOG_CONFIG"] = section_to_json(st.log_config);
    out["DATA_PROVIDER"] = s(normalize_data_provider(st.data_provider));

    Json es = Json::object();
    // The switches pass through source_rules first, so the file gets its selection and not the raw
    // table held in the state.
    const SourceSwitches persisted = source_rules::get_persisted_enabled_sources(st.enabled_sources);
    for (const auto& e : persisted.entries())
        es[s(e.first)] = e.second;
    out["ENABLED_SOURCES"] = es;

    out["CUSTOM_DATA_SOURCE_URL"] = s(st.custom_data_source_url);
    out["CUSTOM_DATA_SOURCE_INSECURE_SSL"] = st.custom_data_source_insecure_ssl;

    Json polls = Json::object();
    for (const auto& e : st.http_poll_intervals.entries())
        polls[s(e.first)] = e.second;
    out["HTTP_POLL_INTERVALS"] = polls;
    return out;
}

bool Config::_write_config_dict(const Json& data) const
{
    if (m_config_file.isEmpty())
        return false;
    QString error;
    try {
        const QByteArray bytes = dump_settings(protect_secrets_in_config_dict(data));
        // The temporary name is fixed, so two writers at once would share it. The lock in
        // save_config keeps its own calls apart.
        const QString tmp = QDir(m_config_dir).filePath(QStringLiteral("settings.tmp"));
        if (platform::replace_file(m_config_file, tmp, bytes, &error))
            return true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    log_warning(QStringLiteral("写回配置文件失败: %1").arg(error));
    return false;
}

bool Config::save_config()
{
    if (m_config_file.isEmpty()) {
        log_error(QStringLiteral("配置保存失败: 配置文件路径未设置"));
        return false;
    }
    std::unique_lock<std::timed_mutex> lock(m_save_lock, std::defer_lock);
    // The wait is bounded: a save that cannot get the lock within m_save_timeout gives up and
    // returns false instead of blocking its thread.
    if (!lock.try_lock_for(m_save_timeout)) {
        log_error(QStringLiteral("配置保存失败: 无法获取文件锁，可能正在被其他线程使用"));
        return false;
    }
    try {
        const Json full = get_full_config_dict();
        Json merged = full;
        QFile f(m_config_file);
        if (f.exists()) {
            Json existing = Json::object();
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray raw = f.readAll();
                try {
                    bool replaced = false;
                    existing = parse_settings(raw, &replaced);
                } catch (const std::exception&) {
                    // Content that does not parse counts as an empty object, so the merge then
                    // starts from the current settings alone.
                    existing = Json::object();
                }
            }
            merged = config_file::merge_for_save(existing, full);
        }
        if (!_write_config_dict(merged)) {
            log_error(QStringLiteral("配置保存失败: 写入配置文件失败"));
            return false;
        }
        log_info(QStringLiteral("配置保存成功"));
        return true;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("配置保存失败: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

}
