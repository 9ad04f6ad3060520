/*
 * Turns settings.json into a ConfigState and puts it in place in one step. load_config() reads and
 * parses the bytes, reveals secrets, strips retired keys and then fills a working copy: the
 * provider first, then the sections, the switches, the poll periods and last the performance mode.
 * A value that a field cannot hold falls back to that field's default. Listeners are told only
 * after commit(), and write_back_at_load() then completes the file where needed. A file that
 * cannot be read or applied leads to the built-in defaults and stays on disk as it was.
 */
#include "config/config.h"

#include "base/logger.h"
#include "base/secret_store.h"
#include "config/catalogue.h"
#include "config/config_internal.h"
#include "config/source_rules.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <exception>
#include <limits>

namespace velmora {

using config_detail::dump_settings;
using config_detail::parse_settings;
using config_detail::py_list;
using config_detail::s;

namespace {

// Section and key of the values has_plain_secret() looks at. A secret not listed here would not by
// itself cause a write-back when it is found in clear.
const char* const SECRET_FIELDS[][2] = {
    { "WS_CONFIG", "vedad_token" },
    { "WS_CONFIG", "vedad_cea_app_secret" },
    { "WS_CONFIG", "zivor_client_secret" },
    { "WS_CONFIG", "eqsc_login_token" },
    { "WS_CONFIG", "nerith_login_token" },
    { "WS_CONFIG", "nerith_refresh_token" },
    { "TRANSLATION_CONFIG", "baidu_secret" },
};

// Old files kept the Baidu secret under this key.
const char* const LEGACY_SECRET_FIELD[2] = { "TRANSLATION_CONFIG", "baidu_secret_key" };

// True at the first listed field that holds non-empty text not marked as encrypted; absent
// sections, absent keys and values that are not text are passed over. It has to see the data as
// stored, because after reveal_secrets_in_config_dict() a decrypted secret would look like one
// kept in clear.
bool has_plain_secret(const Json& data)
{
    if (!data.is_object())
        return false;
    std::vector<const char* const*> fields;
    for (const auto& f : SECRET_FIELDS)
        fields.push_back(f);
    fields.push_back(LEGACY_SECRET_FIELD);
    for (const auto* f : fields) {
        auto sec = data.find(f[0]);
        if (sec == data.end() || !sec->is_object())
            continue;
        auto v = sec->find(f[1]);
        if (v == sec->end() || !v->is_string())
            continue;
        const QString text = json_text(*v);
        if (!text.isEmpty() && !is_encrypted_value(text))
            return true;
    }
    return false;
}

// A stored value a field cannot hold (text where a number is compared, say)
// takes the field's default, with an ERROR: falling back to the defaults
// for everything would let the next save overwrite every setting and token
// in the file. False when any field was reset.
template <typename Section> bool reset_unusable_fields(Section& section)
{
    if (section.uncomparable.empty())
        return true;
    // A default-built section supplies the replacements. Only fields recorded in uncomparable are
    // overwritten; the others keep what the file gave them.
    const Section fresh;
    bool ok = true;
    for (const auto& info : Section::fields()) {
        const QString name = QLatin1String(info.name);
        if (auto text = section.uncomparable.take(info.name)) {
            log_error(QStringLiteral("配置项 %1.%2 的值无法使用: %3，改用默认值")
                          .arg(QLatin1String(Section::section_key), name, *text));
            section.set_value(name, fresh.value(name));
            ok = false;
        }
    }
    // Also drops records whose name matches no field; those do not turn the result false.
    section.uncomparable.clear();
    return ok;
}

// Gives null for an absent key and for a value that is not an object, so a section spoilt into
// text or a number is handled as if it were absent. The pointer leads into data and holds only
// while that section stays in place.
const Json* section_of(const Json& data, const char* key)
{
    auto it = data.find(key);
    if (it == data.end() || !it->is_object())
        return nullptr;
    return &*it;
}

}

// Works on the caller's copy, which takes effect only at commit(). The provider and switches are
// set before the rules run, and ws_urls is built once they are final. The poll periods are not
// assigned here, so callers pass a snapshot() that already carries them.
void Config::_apply_default_config(ConfigState& st) const
{
    st.gui_config = GUIConfig();
    st.message_config = MessageConfig();
    st.alert_config = AlertConfig();
    st.ws_config = WebSocketConfig();
    st.translation_config = TranslationConfig();
    st.log_config = LogConfig();
    st.data_provider = DATA_PROVIDER_NERITH;
    st.enabled_sources = source_rules::default_enabled_sources();
    source_rules::apply_default_rules(st);
    // The provider given here has to match the one set in st.data_provider above.
    enforce_weather_source_mutex(st.message_config, DATA_PROVIDER_NERITH);
    enforce_jma_report_mutex(st.message_config);
    st.ws_urls = source_rules::build_ws_urls_ordered(st);
    st.custom_data_source_url.clear();
    st.custom_data_source_insecure_ssl = false;
    log_info(QStringLiteral("已应用默认配置（主源 Nerith Project）: %1").arg(py_list(st.ws_urls)));
}

// With a saved mode only its name is normalised and the hardware is not looked at. Without one,
// memory size and processor count choose a preset, which is applied to st together with the
// provider's master switch.
void Config::_maybe_auto_match_performance_mode(ConfigState& st, bool had_saved_performance_mode) const
{
    if (had_saved_performance_mode) {
        st.gui_config.performance_mode = normalize_performance_mode(st.gui_config.performance_mode);
        return;
    }
    const qint64 memory_mb = get_system_total_memory_mb(m_machine);
    const int processors = get_processor_count(m_machine);
    const QString mode = detect_auto_performance_mode(memory_mb, processors);
    // The qualified name picks the free function that edits st. The method of the same name would
    // work on m_state, take m_mutex and announce the change.
    velmora::apply_performance_preset(st, mode);
    const bool vedad = normalize_data_provider(st.data_provider) == DATA_PROVIDER_VEDAD;
    st.enabled_sources.set(vedad ? VEDAD_MASTER_KEY : NERITH_MASTER_KEY, true);
    // A preset can change the switches, so the list derived from them is built again.
    st.ws_urls = source_rules::build_ws_urls_ordered(st);
    log_info(QStringLiteral("已根据本机配置自动匹配性能模式: %1（物理内存约 %2MB，CPU 核心 %3）")
                 .arg(performance_mode_label(mode))
                 .arg(memory_mb)
                 .arg(processors));
}

// There are four ways out. A missing file gives defaults and true; an unreadable one, or an
// exception while applying it, gives defaults and false. Otherwise the state is committed,
// listeners are told, the file is completed if needed, and the result is false only if some
// section had a bad value. The defaults paths commit without announcing or writing.
bool Config::load_config()
{
    // An empty path means the folder was never settled. No file is created here; that is left to a
    // later save.
    if (m_config_file.isEmpty() || !QFileInfo::exists(m_config_file)) {
        log_warning(QStringLiteral("配置文件不存在，使用默认配置"));
        ConfigState st = snapshot();
        _apply_default_config(st);
        _maybe_auto_match_performance_mode(st, false);
        commit(std::move(st));
        return true;
    }

    QByteArray raw;
    Json data;
    {
        // The enclosing block closes the file before the backup or the write-back touches it.
        QFile f(m_config_file);
        QString error;
        if (!f.open(QIODevice::ReadOnly)) {
            error = f.errorString();
        } else {
            raw = f.readAll();
            // readAll() has no way to report a failure and may return only part of the data, so
            // the device's error state is asked afterwards.
            if (f.error() != QFileDevice::NoError)
                error = f.errorString();
        }
        if (error.isEmpty()) {
            try {
                bool replaced = false;
                data = parse_settings(raw, &replaced);
                if (replaced)
                    log_warning(QStringLiteral("配置文件含有非 UTF-8 字节，已按替换字符读取"));
                // Text such as [] or 5 is valid JSON but has no sections to read, so it counts as
                // unreadable.
                if (!data.is_object())
                    error = QStringLiteral("顶层不是 JSON 对象");
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        }
        if (!error.isEmpty()) {
            // Returning from this branch skips the write-back, so the user can still repair the
            // file by hand.
            log_warning(QStringLiteral("读取配置文件失败: %1，使用默认配置").arg(error));
            ConfigState st = snapshot();
            _apply_default_config(st);
            _maybe_auto_match_performance_mode(st, false);
            commit(std::move(st));
            return false;
        }
    }

    // Turns false when a section has a bad value, but the load carries on and commits the rest.
    bool ok = true;
    bool version_changed = false;
    bool legacy_removed = false;
    // A secret kept in clear (a hand-edited or old file) gets protected now,
    // not at some later save.
    const bool plain_secret = has_plain_secret(data);
    try {
        // Taken before secrets are revealed and retired keys removed, because the backup needs the
        // contents as the file had them.
        const Json stored = data;
        try {
            reveal_secrets_in_config_dict(data);
        } catch (const std::exception& e) {
            log_warning(QStringLiteral("敏感配置解密失败(可忽略): %1").arg(QString::fromUtf8(e.what())));
        }

        QString saved_version;
        // config_version wins over app_version. A value that is not text is compared in its JSON
        // form, so the number 2 becomes "2". With neither key the version stays empty and counts
        // as changed against a non-empty APP_VERSION.
        if (data.contains("config_version"))
            saved_version = data["config_version"].is_string()
                ? json_text(data["config_version"])
                : QString::fromStdString(data["config_version"].dump());
        else if (data.contains("app_version"))
            saved_version = data["app_version"].is_string()
                ? json_text(data["app_version"])
                : QString::fromStdString(data["app_version"].dump());
        version_changed = saved_version != APP_VERSION;

        // Has to come before the provider is chosen: this clean-up can turn on the Nerith master
        // switch, which the choice below reads.
        try {
            legacy_removed = config_file::remove_legacy_nerith_project_settings(data);
        } catch (const std::exception& e) {
            log_debug(QStringLiteral("清理遗留 Nerith Project 配置失败(可忽略): %1")
                          .arg(QString::fromUtf8(e.what())));
            legacy_removed = false;
        }

        if (version_changed) {
            log_info(
                QStringLiteral("配置版本(%1)与当前程序版本(%2)不一致，将合并加载并补全缺失项，保留用户设置")
                    .arg(saved_version.isEmpty() ? QStringLiteral("无") : saved_version, APP_VERSION));
            // Made before the file can be written back. A failure inside is only logged and does
            // not stop the load.
            backup_old_version(raw, stored);
        }

        // Starting from the present state means that a section such as WS_CONFIG keeps its current
        // values when the file lacks it.
        ConfigState st = snapshot();

        // Provider.
        {
            // Points into data rather than at a copy, because the Orvane switch may be turned off
            // below and the switches are read from data again later.
            Json* es = data.contains("ENABLED_SOURCES") && data["ENABLED_SOURCES"].is_object()
                ? &data["ENABLED_SOURCES"]
                : nullptr;
            auto stored_on = [es](const QString& key) {
                if (!es)
                    return false;
                auto it = es->find(s(key));
                return it != es->end() && py::truthy(*it);
            };
            const QString provider
                = data.contains("DATA_PROVIDER") ? json_text(data["DATA_PROVIDER"]) : QString();
            if (provider.trimmed().isEmpty()) {
                // With no provider saved, it is inferred from the stored switches. Vedad is chosen
                // only if it alone was on; Vedad together with Orvane, or nothing on at all, gives
                // Nerith.
                bool vedad_on = stored_on(VEDAD_MASTER_KEY);
                if (es)
                    for (auto it = es->begin(); it != es->end(); ++it)
                        if (is_vedad_all_url(QString::fromStdString(it.key())) && py::truthy(*it))
                            vedad_on = true;
                const bool nerith_on = stored_on(NERITH_MASTER_KEY) || stored_on(NERITH_PROJECT_ALL_URL);
                const bool orvane_on = stored_on(ORVANE_ALL_URL);
                if (vedad_on && !nerith_on && !orvane_on) {
                    st.data_provider = DATA_PROVIDER_VEDAD;
                } else {
                    st.data_provider = DATA_PROVIDER_NERITH;
                    // es cannot be null here, since stored_on() returns false without it. Turning
                    // the switch off in data makes the later read of the switches see it off too.
                    if (orvane_on)
                        (*es)[s(ORVANE_ALL_URL)] = false;
                }
            } else {
                st.data_provider = normalize_data_provider(provider);
            }
        }

        bool had_saved_mode = false;
        if (const Json* g = section_of(data, "GUI_CONFIG")) {
            // Only the presence of the key matters here; the value itself is normalised in
            // _maybe_auto_match_performance_mode().
            had_saved_mode = g->contains("performance_mode");
            section_apply_json(st.gui_config, *g);
            // A file without render_backend still says through use_gpu_rendering which backend was
            // wanted: true gives opengl, false gives cpu.
            if (!g->contains("render_backend"))
                st.gui_config.render_backend
                    = st.gui_config.use_gpu_rendering ? QStringLiteral("opengl") : QStringLiteral("cpu");
            QString backend = st.gui_config.render_backend.trimmed().toLower();
            // Case and outer spaces are forgiven, so " OpenGL " becomes opengl, while an unknown
            // name such as "other" becomes cpu. The older flag is then set from the result so that
            // the two fields agree.
            if (backend != QLatin1String("cpu") && backend != QLatin1String("opengl"))
                backend = QStringLiteral("cpu");
            st.gui_config.render_backend = backend;
            st.gui_config.use_gpu_rendering = backend == QLatin1String("opengl");
            // Unusable fields are reset before validate() compares them. Since the calls are
            // joined with &=, validation runs even when the reset has already reported a problem.
            ok &= reset_unusable_fields(st.gui_config);
            ok &= st.gui_config.validate();
        }

        const Json* msg = section_of(data, "MESSAGE_CONFIG");
        if (msg) {
            section_apply_json(st.message_config, *msg);
            ok &= reset_unusable_fields(st.message_config);
            ok &= st.message_config.validate();
            // Depends on the provider settled above, so this section cannot be read before that
            // step.
            enforce_weather_source_mutex(st.message_config, normalize_data_provider(st.data_provider));
            enforce_jma_report_mutex(st.message_config);
        }

        if (const Json* a = section_of(data, "ALERT_CONFIG")) {
            section_apply_json(st.alert_config, *a);
            // Tiered sound fields need nothing; feedback is always speech.
            st.alert_config.alert_feedback_mode = QStringLiteral("tts");
        } else {
            // Without an ALERT_CONFIG object the settings are built from older MESSAGE_CONFIG
            // fields. For example, enable_china_intensity true with an interval of "250" gives
            // enabled and 250 ms; with no MESSAGE_CONFIG it is disabled and 400 ms. A throw
            // happens before the values are applied, so a bad interval drops the enabled flag as
            // well.
            try {
                Json legacy = Json::object();
                bool enabled = false;
                qint64 interval = 400;
                if (msg) {
                    auto e = msg->find("enable_china_intensity");
                    enabled = e != msg->end() && py::truthy(*e);
                    auto i = msg->find("alert_flash_interval_ms");
                    if (i != msg->end() && i->is_number()) {
                        const double v = i->get<double>();
                        // Tested before the cast below, because converting a value that is not
                        // finite to an integer is undefined.
                        if (!std::isfinite(v))
                            throw std::runtime_error("alert_flash_interval_ms 不是有效数字");
                        // int() of a huge value is a huge whole number: saturate
                        // instead of casting out of range, the field's clamp then
                        // brings it into its own range.
                        constexpr qint64 top = std::numeric_limits<qint64>::max();
                        // Whole numbers are read in their own type, since a double is exact only
                        // up to 2^53. Unsigned is asked first because is_number_integer() is also
                        // true for it: 18446744073709551615 becomes the largest qint64 instead of
                        // wrapping to -1. Fractions are cut, so 250.7 gives 250, and doubles
                        // saturate at 9.2e18, just inside the qint64 range.
                        qint64 whole = 0;
                        if (i->is_number_unsigned())
                            whole = i->get<quint64>() > quint64(top) ? top : qint64(i->get<quint64>());
                        else if (i->is_number_integer())
                            whole = i->get<qint64>();
                        else if (v >= 9.2e18)
                            whole = top;
                        else if (v <= -9.2e18)
                            whole = std::numeric_limits<qint64>::min();
                        else
                            whole = static_cast<qint64>(v);
                        // Zero counts as not set and keeps the 400 ms; the text branch does the
                        // same.
                        if (whole != 0)
                            interval = whole;
                    } else if (i != msg->end() && i->is_string()) {
                        bool num = false;
                        // Only whole numbers pass: " 250 " gives 250, while "250.5" throws,
                        // although the JSON number 250.5 would have been cut to 250.
                        const qint64 v = json_text(*i).trimmed().toLongLong(&num);
                        if (!num)
                            throw std::runtime_error("alert_flash_interval_ms 不是整数");
                        if (v != 0)
                            interval = v;
                    }
                }
                legacy["enabled"] = enabled;
                legacy["flash_interval_ms"] = interval;
                legacy["flash_scope"] = "scrolling_only";
                section_apply_json(st.alert_config, legacy);
                log_info(QStringLiteral("已从旧版字段迁移 AlertConfig（首次升级）"));
            } catch (const std::exception& e) {
                log_warning(QStringLiteral("迁移旧版告警配置失败（使用默认值）: %1")
                                .arg(QString::fromUtf8(e.what())));
            }
        }
        // Stands after both branches so that migrated values are checked just like stored ones.
        ok &= reset_unusable_fields(st.alert_config);
        ok &= st.alert_config.validate();

        if (const Json* w = section_of(data, "WS_CONFIG")) {
            section_apply_json(st.ws_config, *w);
            ok &= reset_unusable_fields(st.ws_config);
            ok &= st.ws_config.validate();
        }

        if (const Json* t = section_of(data, "TRANSLATION_CONFIG")) {
            // The old keys are translated in a copy, so data keeps the section as it was read and
            // the write-back still notices that a new key is absent.
            Json tr = *t;
            auto legacy = tr.find("use_volcano_translation");
            // The old flag counts only when the file has no "enabled" of its own, and only when it
            // was on. Place name fixing is turned off along with it.
            if (!tr.contains("enabled") && legacy != tr.end() && py::truthy(*legacy)) {
                tr["enabled"] = true;
                tr["use_place_name_fix"] = false;
            }
            // The newer key wins when both are present; the older one is used only to fill the
            // gap.
            if (tr.contains("baidu_secret_key") && !tr.contains("baidu_secret"))
                tr["baidu_secret"] = tr["baidu_secret_key"];
            section_apply_json(st.translation_config, tr);
            ok &= reset_unusable_fields(st.translation_config);
            ok &= st.translation_config.validate();
        }

        if (const Json* l = section_of(data, "LOG_CONFIG")) {
            section_apply_json(st.log_config, *l);
            ok &= reset_unusable_fields(st.log_config);
            ok &= st.log_config.validate();
        }

        // Switches, custom feed and poll periods.
        SourceSwitches switches;
        // The switches start empty instead of from the snapshot, so one absent from the file does
        // not survive a reload. Individual Orvane URLs are left out.
        if (const Json* es = section_of(data, "ENABLED_SOURCES")) {
            for (auto it = es->begin(); it != es->end(); ++it) {
                const QString key = QString::fromStdString(it.key());
                if (!source_rules::is_orvane_individual_url(key))
                    switches.set(key, py::truthy(*it));
            }
        }
        st.enabled_sources = switches;
        // The migrations see the switches as the file had them, ahead of the defaults filled in
        // further down.
        source_rules::migrate_typhoon_http_url(st);
        source_rules::migrate_openquake_ws_url(st);
        // Before the clean-up below drops it: an old EQSC WebSocket switch
        // becomes the HTTP master.
        source_rules::migrate_eqsc_ws_to_http_master(st);
        // Likewise the switches of feeds old versions polled directly.
        source_rules::migrate_legacy_http_to_nerith_logical_keys(st);
        QStringList removed_ws = source_rules::enforce_public_ws_sources(st);
        if (!removed_ws.isEmpty())
            log_info(QStringLiteral("已清理非公开 WebSocket 数据源: %1").arg(py_list(removed_ws)));

        // Unlike the sections, an absent key clears the custom feed and its SSL option instead of
        // keeping the present value.
        st.custom_data_source_url = data.contains("CUSTOM_DATA_SOURCE_URL")
            ? json_text(data["CUSTOM_DATA_SOURCE_URL"]).trimmed()
            : QString();
        st.custom_data_source_insecure_ssl = data.contains("CUSTOM_DATA_SOURCE_INSECURE_SSL")
            && py::truthy(data["CUSTOM_DATA_SOURCE_INSECURE_SSL"]);

        {
            // The stored periods are taken as a whole or not at all. If the second of three
            // entries is rejected, the first is cleared again, the third is not looked at and the
            // default table is used; an absent or empty section gives the table too.
            PollIntervals periods;
            bool all_numbers = true;
            const Json* p = section_of(data, "HTTP_POLL_INTERVALS");
            if (p && !p->empty()) {
                for (auto it = p->begin(); it != p->end(); ++it) {
                    const std::optional<qint64> secs = source_rules::poll_seconds_from_json(*it);
                    if (!secs) {
                        all_numbers = false;
                        break;
                    }
                    periods.set(QString::fromStdString(it.key()), *secs);
                }
            }
            if (!p || p->empty() || !all_numbers) {
                periods.clear();
                for (const auto& row : DEFAULT_HTTP_POLL_INTERVALS)
                    periods.set(row.first, row.second);
            }
            st.http_poll_intervals = periods;
            source_rules::ensure_http_poll_interval_defaults(st);
        }

        auto& es = st.enabled_sources;
        // Nothing usable was stored, so the default switches come in together with the provider
        // they belong to, even if the file named another one.
        if (es.empty()) {
            es = source_rules::default_enabled_sources();
            st.data_provider = DATA_PROVIDER_NERITH;
            log_info(QStringLiteral("配置文件中没有数据源配置，使用默认配置（Nerith Project）"));
        } else {
            // Fills in only keys that are absent, so a switch the user turned on or off keeps its
            // value.
            es.set_if_missing(ORVANE_ALL_URL, false);
            es.set_if_missing(P2PQUAKE_HISTORY_AGGREGATE_URL, false);
            es.set_if_missing(NERITH_TYPHOON_HTTP, true);
            // Applies when the file names neither the Nerith master nor its aggregate URL; without
            // it the chosen provider would have no switch at all.
            if (normalize_data_provider(st.data_provider) == DATA_PROVIDER_NERITH
                && !es.contains(NERITH_MASTER_KEY) && !es.contains(NERITH_PROJECT_ALL_URL))
                es.set(NERITH_MASTER_KEY, true);
            for (const QString& k : QStringList { WOLFX_ALL_EEW_URL, WOLFX_CWA_EEW_URL, WOLFX_CENC_EQLIST_URL,
                     WOLFX_JMA_EQLIST_URL, NOWQUAKE_CENCINT_WSS_URL, P2PQUAKE_WSS_URL, OPENQUAKE_WS_ALL_URL })
                es.set_if_missing(k, false);
        }

        source_rules::sync_p2pquake_http_with_wss(st);
        source_rules::ensure_nerith_source_defaults(st);
        source_rules::ensure_wolfx_source_defaults(st);
        source_rules::ensure_krel_defaults(st);
        source_rules::ensure_vedad_source_defaults(st);
        source_rules::ensure_eqsc_http_defaults(st);
        source_rules::cleanup_invalid_orvane_ws_sources(st);
        // A second pass, because switches were written since the first one. It has to come before
        // ws_urls is built, or a source about to be removed would still be in the list.
        removed_ws = source_rules::enforce_public_ws_sources(st);
        if (!removed_ws.isEmpty())
            log_info(
                QStringLiteral("URL 规范化后再次清理非公开 WebSocket 数据源: %1").arg(py_list(removed_ws)));
        st.ws_urls = source_rules::build_ws_urls_ordered(st);
        for (const auto& u : st.ws_urls)
            log_debug(QStringLiteral("已添加数据源到ws_urls: %1").arg(source_rules::mask_token(u)));
        log_info(QStringLiteral("配置加载成功，启用 %1 个WebSocket数据源").arg(st.ws_urls.size()));

        // Comes after the stored settings, so for a file without a performance mode the preset has
        // the last word on the fields it sets.
        _maybe_auto_match_performance_mode(st, had_saved_mode);
        // Up to this point only st was changed, so other threads kept reading the previous
        // settings.
        commit(std::move(st));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("配置加载失败: %1").arg(QString::fromUtf8(e.what())));
        // The half-filled st is gone with the try block, so the defaults are laid over a fresh
        // copy of the current state. Returning false skips the write-back as well.
        ConfigState st = snapshot();
        _apply_default_config(st);
        _maybe_auto_match_performance_mode(st, false);
        commit(std::move(st));
        return false;
    }

    // Called with no lock held, so listeners may read the settings or save them. Such a save is
    // why write_back_at_load() compares the file with raw before writing. Its own result is not
    // used: a failed write-back leaves the loaded settings valid.
    notify_config_changed();
    write_back_at_load(raw, data, version_changed, legacy_removed, plain_secret);
    return ok;
}

void Config::backup_old_version(const QByteArray& raw, const Json& stored) const
{
    const QString bak = m_config_file + QStringLiteral(".bak");
    const QString tmp = bak + QStringLiteral(".tmp");
    QString error;
    // A secret kept in clear by an old version must not be copied in clear.
    QByteArray content = raw;
    // Without a secret in clear the backup is the file byte for byte. Otherwise the JSON is
    // protected and written out anew, so its layout can differ from the original.
    if (has_plain_secret(stored)) {
        Json protected_copy = protect_secrets_in_config_dict(stored);
        auto tr = protected_copy.find(LEGACY_SECRET_FIELD[0]);
        if (tr != protected_copy.end() && tr->is_object()) {
            // The old Baidu key is encrypted in a step of its own, and only if it holds text.
            auto legacy = tr->find(LEGACY_SECRET_FIELD[1]);
            if (legacy != tr->end() && legacy->is_string())
                *legacy = s(encrypt_secret(json_text(*legacy)));
        }
        content = dump_settings(protected_copy);
    }
    if (!platform::replace_file(bak, tmp, content, &error)) {
        log_debug(QStringLiteral("备份旧配置失败(可忽略): %1").arg(error));
        return;
    }
    platform::copy_file_times(m_config_file, bak);
    log_debug(QStringLiteral("已备份旧配置到 %1").arg(bak));
}

// Compares what was read with the full current state and writes only for a reason: a new version,
// removed keys, absent keys or a secret in clear. False means that the write failed or the save
// lock was not obtained; having nothing to do is a success.
bool Config::write_back_at_load(const QByteArray& raw, const Json& read_data, bool version_changed,
    bool legacy_removed, bool plain_secret)
{
    try {
        const Json full = get_full_config_dict();
        const bool missing = config_file::has_missing_keys(read_data, full);
        if (!(version_changed || legacy_removed || missing || plain_secret))
            return true;
        Json merged = config_file::merge_config_file(read_data, full);
        // The merge keeps stored values and stored keys, which would bring back switches that the
        // load has migrated or cleaned out, so the current set replaces them.
        merged["ENABLED_SOURCES"] = full["ENABLED_SOURCES"];
        auto tr = merged.find("TRANSLATION_CONFIG");
        // The load has already used this value as baidu_secret where that key was absent.
        if (tr != merged.end() && tr->is_object())
            tr->erase("baidu_secret_key");
        // The merge does not touch an existing version, so without this line the next load would
        // see the old one and make another backup.
        if (version_changed)
            merged["config_version"] = s(APP_VERSION);
        // Waits at most m_save_timeout, 5000 ms, for a save in progress. This lock is separate
        // from m_mutex, so the settings stay readable during the write.
        std::unique_lock<std::timed_mutex> lock(m_save_lock, std::defer_lock);
        if (!lock.try_lock_for(m_save_timeout)) {
            log_warning(QStringLiteral("补全配置写回失败(可忽略)"));
            return false;
        }
        // A save since the file was read (a listener, or the feed thread
        // after a token rotation) wrote the complete state; merging into the
        // older read data would undo it.
        {
            QFile f(m_config_file);
            // Compared with the lock held, so a save that takes the same lock cannot slip in
            // between this check and the write. A file that can no longer be opened also counts as
            // changed and is left alone.
            if (!f.open(QIODevice::ReadOnly) || f.readAll() != raw) {
                log_debug(QStringLiteral("配置文件在加载期间已被保存，跳过补全写回"));
                return true;
            }
        }
        if (!_write_config_dict(merged)) {
            log_warning(QStringLiteral("补全配置写回失败(可忽略)"));
            return false;
        }
        // One message is logged even when several reasons apply: removed keys are named first, and
        // the secret only when it was the sole reason.
        if (legacy_removed)
            log_info(QStringLiteral("已清理 settings.json 中遗留的 Nerith Project 配置并写回"));
        else if (plain_secret && !missing && !version_changed)
            log_info(QStringLiteral("已将 settings.json 中的明文密钥改为加密保存"));
        else
            log_info(QStringLiteral("已补全缺失配置项并写回，保留用户自定义设置"));
        return true;
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("写回补全配置失败(可忽略): %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}
}
