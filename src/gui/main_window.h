#pragma once

// The bar window: window flags, menus, tray, geometry, dragging and closing.
// It owns the bar, the alert sequence and the ticker, builds the feed links
// with the ticker's message callback and wires the three together; what the
// bar shows is the ticker's business.

#include "data_sources/connection_health.h"
#include "gui/bar/scrolling_text.h"
#include "gui/window_services.h"
#include "ticker/ticker.h"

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
class OfficialNoticeUi;
class ScrollingBarPort;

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
    int trim_after_settings_ms = 800;
    int settings_warm_up_ms = 2500;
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

    // Starts the ticker and the feeds, the tray and the idle trim; runs by
    // itself shortly after construction unless autostart is off.
    void start_background_tasks();

    // Status queries and commands of the settings window.
    QMap<QString, QString> get_data_source_status() const;
    // The HTTP poller's answer for one polled URL: "ok", "error" or "unknown".
    QString get_custom_source_status(const QString& url) const;
    QMap<QString, QVariantMap> get_data_source_health_snapshot() const;
    AuthStatus get_vedad_cea_auth_status() const;
    QSet<QString> get_parsed_status_keys() const;
    bool send_websocket_message(const QString& url, const QString& message);
    bool send_wolfx_manual_query(const QString& command);
    bool trigger_alert_simulation(const QString& place_name = QStringLiteral("测试地点"),
        double magnitude = 5.0, double epi_intensity = 7.0);

    // The settings window has gone; its memory is handed back shortly after.
    void settings_window_closed();

    ScrollingBar* scrolling_text() const { return m_bar; }
    BarAlertSequence* alert_controller() const { return m_alert.get(); }
    Ticker& ticker() const { return *m_ticker; }
    Config& config() const { return m_config; }
    // The maker's notices: poll, popups, notice centre and tray tooltip.
    OfficialNoticeUi* notices() const { return m_notices; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void setup_ui();
    BarEnvironment bar_environment() const;
    void adopt_bar(ScrollingBar* bar);
    void apply_window_chrome();
    void center_window();
    void follow_screen_changes();
    void schedule_screen_check();
    void keep_on_screen();
    void create_context_menu();
    void warm_up_context_menu();
    void show_context_menu(const QPoint& position, QWidget* source);
    void setup_system_tray();
    void show_from_tray();
    void quit_application();
    void start_data_sources();
    void trim_working_set_idle();
    void save_window_size_to_config();
    void save_window_position_to_config();
    void persist_window_geometry_to_config();
    QString wanted_render_backend() const;
    bool software_bar_stands_in_for_opengl(const GUIConfig& gui) const;
    // The bar's settings: the configuration's, with the frame rate of a
    // software bar standing in for a preset's OpenGL bar.
    BarSettings bar_settings() const;
    void on_config_changed();
    void hot_reload_render_backend();
    void hot_reload_data_sources();
    QString hot_snapshot_text() const;

    Config& m_config;
    WindowServices m_services;
    WindowOptions m_options;
    ScrollingBar* m_bar = nullptr;
    std::unique_ptr<ScrollingBarPort> m_bar_port;
    std::unique_ptr<BarAlertSequence> m_alert;
    // Declared after the bar port and the alert, which it points at.
    std::unique_ptr<Ticker> m_ticker;
    std::unique_ptr<FeedLink> m_ws_manager;
    std::unique_ptr<FeedLink> m_http_poller;
    QString m_active_render_backend;
    mutable bool m_software_opengl_noted = false;
    QString m_active_data_provider;
    std::optional<QString> m_hot_snapshot;
    int m_config_callback_id = 0;
    QMenu* m_context_menu = nullptr;
    QSystemTrayIcon* m_tray_icon = nullptr;
    OfficialNoticeUi* m_notices = nullptr;
    QTimer m_resize_save_timer;
    QTimer m_move_save_timer;
    std::optional<QPoint> m_drag_offset;
    bool m_initialized = false;
    bool m_force_quit = false;
    bool m_context_menu_connected = false;
    bool m_shut_down = false;
};

}
