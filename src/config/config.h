#pragma once

#include "config/config_state.h"
#include "config/performance_presets.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace velmora {

// The one configuration of the process. Every thread reads it through copies:
// the state sits behind one lock, getters return values, and writers change
// it with the setters or update(). The settings file follows the state only
// at save_config() and at the write-back of a load.
class Config
{
public:
    using Callback = std::function<void()>;

    // The process-wide object, loaded from $HOME/.config/velmora on first use.
    static Config& instance();

    // A configuration kept in the given folder (tests, tools). It loads at once.
    explicit Config(const QString& data_dir, MachineInfo machine = {});
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Reads, migrates and applies the file; true unless the file was
    // unreadable, a section failed validation or the load failed.
    bool load_config();
    // Merge-saves the current state; announces nothing.
    bool save_config();

    // Listeners run in the announcing thread, in registration order.
    int add_config_callback(Callback callback);
    void remove_config_callback(int id);
    void notify_config_changed();

    // Applies a preset and announces it; the caller saves. Throws
    // std::invalid_argument for "custom".
    PresetApplyResult apply_performance_preset(const QString& mode);

    // Brings the switches into form after a caller wrote them, rebuilds
    // ws_urls and completes the poll periods.
    void normalize_enabled_sources(bool notify = true);

    // Copies of the state.
    ConfigState snapshot() const;
    GUIConfig gui_config() const;
    // gui_config().timezone without copying the rest: every time conversion asks.
    QString display_timezone() const;
    MessageConfig message_config() const;
    AlertConfig alert_config() const;
    WebSocketConfig ws_config() const;
    TranslationConfig translation_config() const;
    LogConfig log_config() const;
    QString data_provider() const;
    SourceSwitches enabled_sources() const;
    QStringList ws_urls() const;
    QString custom_data_source_url() const;
    bool custom_data_source_insecure_ssl() const;
    PollIntervals http_poll_intervals() const;

    // Queries.
    QString get_active_data_provider() const;
    QString get_vedad_host() const;
    QMap<QString, QString> get_vedad_endpoint_urls(const QString& host = {}) const;
    bool is_url_active_for_provider(const QString& url, const QString& provider = {}) const;
    bool is_custom_data_source_url(const QString& url) const;
    int get_http_poll_interval(const QString& url) const;
    // Path of settings.json; empty when the folder could not be determined.
    QString config_file() const;

    // Goes up with every write, so readers can keep what they derive from the
    // settings until it changes.
    std::uint64_t revision() const { return m_revision.load(std::memory_order_acquire); }

    // Writes. Nothing here saves or announces.
    void update(const std::function<void(ConfigState&)>& edit);
    void set_gui_config(const GUIConfig& v);
    void set_message_config(const MessageConfig& v);
    void set_alert_config(const AlertConfig& v);
    void set_ws_config(const WebSocketConfig& v);
    void set_translation_config(const TranslationConfig& v);
    void set_log_config(const LogConfig& v);
    void set_data_provider(const QString& provider);
    void set_source_enabled(const QString& key, bool on);

    // The complete state in file layout, secrets in plain text.
    Json get_full_config_dict() const;

private:
    Config();
    void init_folder(const QString& dir, bool determined, const QString& error);
    void load_or_default();
    void _apply_default_config(ConfigState& st) const;
    void _maybe_auto_match_performance_mode(ConfigState& st, bool had_saved_performance_mode) const;
    void commit(ConfigState st);
    bool _write_config_dict(const Json& data) const;
    bool write_back_at_load(const QByteArray& raw, const Json& read_data, bool version_changed,
        bool legacy_removed, bool plain_secret);
    void backup_old_version(const QByteArray& raw, const Json& stored) const;

    mutable std::mutex m_mutex;
    ConfigState m_state;
    std::atomic<std::uint64_t> m_revision { 1 };
    QString m_config_dir;
    QString m_config_file;
    MachineInfo m_machine;

    std::timed_mutex m_save_lock;
    // How long a save waits for another save.
    const std::chrono::milliseconds m_save_timeout { 5000 };

    std::mutex m_callbacks_mutex;
    std::vector<std::pair<int, Callback>> m_callbacks;
    int m_next_callback_id = 1;
    bool m_initialised = false;
};

namespace config_file {
// Top-level merge of a save: unknown keys survive at the top level and in each
// section, ENABLED_SOURCES is replaced whole, baidu_secret_key is dropped.
Json merge_for_save(const Json& existing, const Json& current);
// Write-back at load: adds what the read data lacks, never changes a value.
Json merge_config_file(const Json& existing, const Json& full);
bool has_missing_keys(const Json& existing, const Json& full);
// Removes the retired Nerith sections and keys; true when anything went.
bool remove_legacy_nerith_project_settings(Json& data);
}

}
