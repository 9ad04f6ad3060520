/*
 * Keeps the settings state behind m_mutex and hands out copies of it. Construction seeds the
 * default poll periods, fixes the path of the settings file and then loads, falling back to
 * defaults when the load throws. Writers change m_state under the lock and raise m_revision;
 * listeners sit behind a lock of their own and are called from a copy of the list. Questions about
 * sources go to source_rules, and ws_urls is a derived list that has to be rebuilt after the
 * switches change.
 */
#include "config/config.h"

#include "base/logger.h"
#include "base/time_utils.h"
#include "base/user_data_dir.h"
#include "config/catalogue.h"
#include "config/config_internal.h"
#include "config/source_rules.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace velmora {

using config_detail::py_list;

Config& Config::instance()
{
    // Built once, under the compiler's own lock. Never destroyed: feed threads
    // that are still busy at exit may read or save it while the process ends.
    static Config* config = new Config();
    return *config;
}

Config::Config()
{
    // The folder comes first because load_config() finds the file through m_config_file, which
    // init_folder() sets. An empty folder name still gives a working object that runs on defaults.
    const QString dir = get_user_data_dir();
    init_folder(dir, !dir.isEmpty(), QStringLiteral("无法确定用户数据目录"));
    load_or_default();
    // Every time conversion reads the zone setting anew, from any thread.
    set_display_zone_source([this] { return display_timezone(); });
}

// Unlike the constructor of the process-wide object, this one does not register itself as the zone
// source, so time conversions do not depend on how long it lives.
Config::Config(const QString& data_dir, MachineInfo machine)
    : m_machine(std::move(machine))
{
    init_folder(data_dir, !data_dir.isEmpty(), QStringLiteral("未指定配置目录"));
    load_or_default();
}

Config::~Config() = default;

void Config::init_folder(const QString& dir, bool determined, const QString& error)
{
    {
        // Seeded before the folder is checked, so the periods are there on the early return below
        // as well.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& row : DEFAULT_HTTP_POLL_INTERVALS)
            m_state.http_poll_intervals.set(row.first, row.second);
        ++m_revision;
    }
    if (!determined) {
        log_error(QStringLiteral("配置目录初始化失败: %1，使用默认配置").arg(error));
        return;
    }
    m_config_dir = dir;
    QFileInfo info(dir);
    if (!info.exists()) {
        if (QDir().mkpath(dir))
            log_info(QStringLiteral("已创建配置目录: %1").arg(dir));
        else
            log_warning(
                QStringLiteral("无法创建配置目录 %1: %2，使用默认配置").arg(dir, QStringLiteral("创建失败")));
    } else {
        log_debug(QStringLiteral("配置目录已存在: %1").arg(dir));
    }
    // Set even when the folder could not be created; the load then finds no file and uses
    // defaults.
    m_config_file = QDir(dir).filePath(QStringLiteral("settings.json"));
}

void Config::load_or_default()
{
    try {
        load_config();
    } catch (const std::exception& e) {
        log_error(QStringLiteral("配置加载失败: %1，使用默认配置").arg(QString::fromUtf8(e.what())));
        // Starts from a copy because _apply_default_config() does not assign http_poll_intervals
        // itself; the periods seeded by init_folder() travel with the copy.
        ConfigState st = snapshot();
        _apply_default_config(st);
        _maybe_auto_match_performance_mode(st, false);
        commit(std::move(st));
    }
    m_initialised = true;
    log_debug(QStringLiteral("配置管理器初始化完成"));
}

// Swaps in the whole state under one lock, so a snapshot() sees either the old settings or the new
// ones and not a half-loaded mix.
void Config::commit(ConfigState st)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = std::move(st);
    ++m_revision;
}

int Config::add_config_callback(Callback callback)
{
    std::lock_guard<std::mutex> lock(m_callbacks_mutex);
    const int id = m_next_callback_id++;
    m_callbacks.emplace_back(id, std::move(callback));
    return id;
}

// An unknown id is ignored. An announcement already under way works on its own copy of the list,
// so a listener can still be called shortly after its removal.
void Config::remove_config_callback(int id)
{
    std::lock_guard<std::mutex> lock(m_callbacks_mutex);
    for (auto it = m_callbacks.begin(); it != m_callbacks.end(); ++it) {
        if (it->first == id) {
            m_callbacks.erase(it);
            return;
        }
    }
}

void Config::notify_config_changed()
{
    // Calling from a copy with the lock released lets a listener add or remove listeners;
    // m_callbacks_mutex is not recursive and would deadlock.
    std::vector<std::pair<int, Callback>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_callbacks_mutex);
        listeners = m_callbacks;
    }
    for (const auto& l : listeners) {
        // The try sits inside the loop so that one throwing listener does not keep the rest from
        // being told.
        try {
            if (l.second)
                l.second();
        } catch (const std::exception& e) {
            log_error(QStringLiteral("配置变更回调执行失败: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            log_error(QStringLiteral("配置变更回调执行失败: 未知错误"));
        }
    }
}

PresetApplyResult Config::apply_performance_preset(const QString& mode)
{
    PresetApplyResult result;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Edits go to a copy, so a throw for an unsuitable mode leaves m_state and the revision as
        // they were.
        ConfigState st = m_state;
        // Qualified to reach the free function; the bare name would find this method.
        result = velmora::apply_performance_preset(st, mode);
        // The current provider's master switch is turned on whatever the preset did, and ws_urls
        // is built after that because it is derived from the switches.
        const bool vedad = normalize_data_provider(st.data_provider) == DATA_PROVIDER_VEDAD;
        st.enabled_sources.set(vedad ? VEDAD_MASTER_KEY : NERITH_MASTER_KEY, true);
        st.ws_urls = source_rules::build_ws_urls_ordered(st);
        m_state = std::move(st);
        ++m_revision;
    }
    // Announced after the lock is released, since a listener that calls a getter would otherwise
    // block on m_mutex for good.
    notify_config_changed();
    log_info(QStringLiteral("已应用性能模式 %1（render_changed=%2, sources_changed=%3）")
                 .arg(mode, result.render_backend_changed ? QStringLiteral("True") : QStringLiteral("False"),
                     result.sources_changed ? QStringLiteral("True") : QStringLiteral("False")));
    return result;
}

void Config::normalize_enabled_sources(bool notify)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ConfigState& st = m_state;
        // Raised ahead of the edits, yet a reader that sees the new number still waits on m_mutex
        // until they are finished.
        ++m_revision;
        source_rules::disable_vedad_dedicated_endpoints(st);
        source_rules::sync_p2pquake_http_with_wss(st);
        source_rules::ensure_wolfx_source_defaults(st);
        source_rules::sync_eqsc_http_from_parse_flags(st);
        source_rules::ensure_vedad_source_defaults(st);
        const QStringList removed = source_rules::enforce_public_ws_sources(st);
        if (!removed.isEmpty())
            log_debug(QStringLiteral("同步数据源连接开关时已清理非公开 WebSocket: %1").arg(py_list(removed)));
        st.ws_urls = source_rules::build_ws_urls_ordered(st);
        source_rules::ensure_http_poll_interval_defaults(st);
    }
    if (notify)
        notify_config_changed();
}

// Use this when several settings must belong together: two separate getter calls can have a write
// between them.
ConfigState Config::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

#define VELMORA_GETTER(type, name)                                                                           \
    type Config::name() const                                                                                \
    {                                                                                                        \
        std::lock_guard<std::mutex> lock(m_mutex);                                                           \
        return m_state.name;                                                                                 \
    }
VELMORA_GETTER(GUIConfig, gui_config)
VELMORA_GETTER(MessageConfig, message_config)
VELMORA_GETTER(AlertConfig, alert_config)
VELMORA_GETTER(WebSocketConfig, ws_config)
VELMORA_GETTER(TranslationConfig, translation_config)
VELMORA_GETTER(LogConfig, log_config)
VELMORA_GETTER(QString, data_provider)

QString Config::display_timezone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.gui_config.timezone;
}
VELMORA_GETTER(SourceSwitches, enabled_sources)
VELMORA_GETTER(QStringList, ws_urls)
VELMORA_GETTER(QString, custom_data_source_url)
VELMORA_GETTER(bool, custom_data_source_insecure_ssl)
VELMORA_GETTER(PollIntervals, http_poll_intervals)
#undef VELMORA_GETTER

QString Config::get_active_data_provider() const
{
    return normalize_data_provider(data_provider());
}

QString Config::get_vedad_host() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return source_rules::get_vedad_host(m_state);
}

QMap<QString, QString> Config::get_vedad_endpoint_urls(const QString& host) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return source_rules::get_vedad_endpoint_urls(m_state, host);
}

bool Config::is_url_active_for_provider(const QString& url, const QString& provider) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return source_rules::is_url_active_for_provider(m_state, url, provider);
}

bool Config::is_custom_data_source_url(const QString& url) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return source_rules::is_custom_data_source_url(m_state, url);
}

int Config::get_http_poll_interval(const QString& url) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return source_rules::get_http_poll_interval(m_state, url);
}

QString Config::config_file() const
{
    return m_config_file;
}

void Config::update(const std::function<void(ConfigState&)>& edit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs with m_mutex held, so edit must work on the state it is given and not call this
    // object's getters or setters, which would deadlock.
    edit(m_state);
    ++m_revision;
}

// Each setter replaces one member whole. To change one field, a caller takes a copy, edits it and
// passes it back; ws_urls is not rebuilt here.
#define VELMORA_SETTER(setter, type, name)                                                                   \
    void Config::setter(const type& v)                                                                       \
    {                                                                                                        \
        std::lock_guard<std::mutex> lock(m_mutex);                                                           \
        m_state.name = v;                                                                                    \
        ++m_revision;                                                                                        \
    }
VELMORA_SETTER(set_gui_config, GUIConfig, gui_config)
VELMORA_SETTER(set_message_config, MessageConfig, message_config)
VELMORA_SETTER(set_alert_config, AlertConfig, alert_config)
VELMORA_SETTER(set_ws_config, WebSocketConfig, ws_config)
VELMORA_SETTER(set_translation_config, TranslationConfig, translation_config)
VELMORA_SETTER(set_log_config, LogConfig, log_config)
VELMORA_SETTER(set_data_provider, QString, data_provider)
#undef VELMORA_SETTER

void Config::set_source_enabled(const QString& key, bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the switch changes; ws_urls follows when normalize_enabled_sources() rebuilds it.
    m_state.enabled_sources.set(key, on);
    ++m_revision;
}
}
