#pragma once

// The bar window: owner of everything between the feed layer and the screen.
// Records arrive through on_message_received (any thread), are taken in on the
// GUI thread (source gate, filters, cancellation, validity, formatting,
// feedback), queued, moved into the buffers by the batch loop, and shown by the
// display state machine at every scroll end.

#include "record/parsed_data.h"
#include "data_sources/connection_health.h"
#include "ticker/message_manager.h"
#include "gui/bar/scrolling_text.h"
#include "ticker/source_gate.h"
#include "gui/window_services.h"

#include <QMainWindow>
#include <QPoint>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace velmora {

class Config;
class MessageProcessor;

// The window's own delays in ms, shrunk or switched off by tests.
struct WindowTimings
{
    int delayed_startup_ms = 100;
    int first_batch_ms = 500;
    int batch_interval_ms = 100;
    int switch_to_report_ms = 100;
    int ws_stop_wait_ms = 3000;
    int geometry_save_ms = 400;
    int trim_after_startup_ms = 5000;
    // Off: nothing starts by itself; a test drives the steps.
    bool autostart = true;
};

struct WindowOptions
{
    WindowTimings timings;
    // The bar's environment (settings, colours, motion clock); empty members
    // read the configuration and the real clock.
    BarEnvironment bar_env;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(
        Config& config, WindowServices services = default_window_services(), WindowOptions options = {});
    ~MainWindow() override;

    // The one message callback of both feed managers; any thread.
    void on_message_received(const QString& source_key, const ParsedData& parsed);

    // Status queries and commands of the settings window.
    QMap<QString, QString> get_data_source_status() const;
    QMap<QString, QVariantMap> get_data_source_health_snapshot() const;
    AuthStatus get_vedad_cea_auth_status() const;
    QSet<QString> get_parsed_status_keys() const;
    bool send_websocket_message(const QString& url, const QString& message);
    bool send_wolfx_manual_query(const QString& command);
    bool trigger_alert_simulation(const QString& place_name = QStringLiteral("测试地点"),
        double magnitude = 5.0, double epi_intensity = 7.0);

    Config& config() const { return m_config; }
    ScrollingBar* scrolling_text() const { return m_bar; }
    AlertSequence* alert_controller() const { return m_alert.get(); }
    MessageQueue& message_queue() { return *m_queue; }
    MessageBuffer& warning_buffer() { return *m_warning_buffer; }
    MessageBuffer& report_buffer() { return *m_report_buffer; }
    MessageProcessor& message_processor() const { return *m_processor; }
    QSystemTrayIcon* tray_icon() const { return m_tray_icon; }

    // Display state (read by tests and the settings window).
    std::optional<QString> current_display_type;
    MessageItemPtr _current_displaying_message;
    MessageItemPtr _pending_update_message;
    bool running = true;
    bool initialized = false;
    bool _report_order_ready = true;
    bool _nerith_snapshot_seen = false;
    bool _switching_to_report = false;
    std::optional<double> _custom_text_return_at;
    bool _post_warning_showing_report = false;
    bool _use_custom_text_active = false;
    bool _force_quit = false;

    // Steps of start-up, intake and display, public so that tests can drive them.
    void _delayed_startup();
    void _start_data_sources();
    void _start_message_processing();
    void _process_batch_tick();
    void _process_message_received(const QString& source_key, const ParsedData& parsed);
    bool _should_process_data_source_message(const QString& source_key, const ParsedData& parsed) const;
    void _mark_source_parsed(const QString& source_key, const ParsedData& parsed);
    static QStringList _resolve_parse_status_keys(const QString& source_key, const ParsedData& parsed);
    void _show_cancellation_notice(const QString& label, const MessageItemPtr& cancelled);
    void _start_deferred_report_image_render(const MessageItemPtr& item);
    void _update_message_image_path(const MessageItemPtr& item, const QString& path);

    void _on_scroll_completed();
    void _switch_to_warning_mode(const MessageItemPtr& item, bool force_interrupt = false);
    void _switch_to_report_mode();
    void _do_switch_to_report(const MessageItemPtr& item);
    void _switch_to_custom_text_only(const QString& reason);
    void _start_limited_report_mode(bool from_warning);
    void _after_warning_buffer_emptied();
    void _ensure_nonempty_display(const QString& reason = QString());
    bool _should_wait_nerith_order() const;
    void _hold_loading_until_order_ready();
    void _maybe_open_report_order();
    bool _clean_expired_warnings();
    bool _is_warning_still_valid(const MessageItemPtr& item) const;
    void _assign_current_display_type(const QString& type);
    void _stop_alert_flash_sync();
    TextColorSegments _warning_display_segments(const MessageItemPtr& item) const;

    void _on_config_changed();
    void _apply_window_chrome();
    void _quit_application();

    static bool _display_type_is_warning_or_test(const std::optional<QString>& t);
    static bool _display_mode_like_report_for_incoming_warning(const std::optional<QString>& t);

Q_SIGNALS:
    void weather_image_update(const QVariantMap& raw_data);
    void message_received_signal(const QString& source_key, const velmora::ParsedData& parsed);
    // Fired after an item enters the message queue (benchmarks, tests).
    void item_queued(const velmora::MessageItemPtr& item);

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void _setup_ui();
    void _connect_bar();
    void _create_context_menu();
    void _show_context_menu(const QPoint& position, QWidget* source);
    void _setup_system_tray();
    void _show_from_tray();
    void _trim_working_set_idle();
    void _save_window_size_to_config();
    void _save_window_position_to_config();
    void _persist_window_geometry_to_config();
    void _hot_reload_render_backend();
    void _hot_reload_custom_text_mode();
    void _hot_reload_data_sources();
    void _purge_inactive_buffer_messages(bool force_clear_all);
    GateSettings gate_settings() const;
    QString hot_snapshot_text() const;
    MessageItemPtr make_custom_text_item() const;
    bool offer_to_bar(const MessageItemPtr& item, bool force, const TextColorSegments& segments = {});
    // offer_to_bar with a warning's coloured segments; once shown it is
    // marked as the warning on the bar and logged.
    bool offer_warning_to_bar(const MessageItemPtr& item, bool force);
    void mark_on_bar_as_warning(const MessageItemPtr& item);
    void schedule_next_tick(int delay_ms);

    Config& m_config;
    WindowServices m_services;
    WindowOptions m_options;
    // Shared with the icon workers, which may outlive a closed window.
    std::shared_ptr<MessageProcessor> m_processor;
    std::unique_ptr<MessageQueue> m_queue;
    std::unique_ptr<MessageBuffer> m_warning_buffer;
    std::unique_ptr<MessageBuffer> m_report_buffer;
    ScrollingBar* m_bar = nullptr;
    std::unique_ptr<AlertSequence> m_alert;
    std::unique_ptr<FeedLink> m_ws_manager;
    std::unique_ptr<FeedLink> m_http_poller;
    QSet<QString> m_parsed_status_keys;
    QString m_active_render_backend;
    QString m_active_data_provider;
    std::optional<QString> m_hot_snapshot;
    int m_config_callback_id = 0;
    QMenu* m_context_menu = nullptr;
    QSystemTrayIcon* m_tray_icon = nullptr;
    QTimer m_resize_save_timer;
    QTimer m_move_save_timer;
    std::optional<QPoint> m_drag_offset;
    bool m_context_menu_connected = false;
    bool m_shut_down = false;
};

// Rate limit of the "expired warning ignored" WARNING line, per event.
inline constexpr double EXPIRED_WARNING_LOG_TTL_SEC = 600.0;
void _log_expired_warning_ignored(const QString& source_key, const ParsedData& parsed);
// Forgets the rate-limit history (tests).
void _reset_expired_warning_log();

// Runs `work` on a named worker thread nobody waits for.
void run_daemon(const char* name, std::function<void()> work);

// The nine record keys every stored message keeps.
const QStringList& msg_provenance_keys();

}

Q_DECLARE_METATYPE(velmora::MessageItemPtr)
