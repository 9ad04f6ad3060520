/*
 * Builds the main window around one scrolling bar and connects it to the ticker, the alert
 * controller, the data sources and the config. The constructor creates the ticker first, then
 * setup_ui makes the bar, alert, frame and menu; start_background_tasks later starts the ticker,
 * the sources and the tray. Records travel from the sources through a callback to the ticker,
 * which is given the bar through m_bar_port. Moves and resizes reach the config through delayed
 * saves, and closeEvent stops the parts in order, leaving m_shut_down set for the destructor.
 */
#include "gui/main_window.h"

#include "gui/alert/desktop_notify.h"
#include "gui/official_notice_ui.h"

#include "gui/screen_placement.h"
#include "gui/ticker_adapters.h"

#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/resource_path.h"
#include "base/screen_geometry.h"
#include "base/time_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/performance_presets.h"
#include "utils/text/message_processor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace velmora {

namespace {

const char* kMenuStyle = "QMenu { background-color: white; color: black; border: 1px solid #ccc; }"
                         "QMenu::item { padding: 5px 20px 5px 20px; }"
                         "QMenu::item:selected { background-color: #e0e0e0; }";

} // namespace

MainWindow::MainWindow(Config& config, WindowServices services, WindowOptions options)
    : QMainWindow(nullptr)
    , m_config(config)
    , m_services(std::move(services))
    , m_options(std::move(options))
{
    // Later code calls the service functions without testing whether they are set, so this has to
    // come before any use of m_services.
    complete_with_null_services(m_services);
    TickerTimings ticker_timings;
    ticker_timings.first_batch_ms = m_options.timings.first_batch_ms;
    ticker_timings.batch_interval_ms = m_options.timings.batch_interval_ms;
    ticker_timings.switch_to_report_ms = m_options.timings.switch_to_report_ms;
    ticker_timings.autostart = m_options.timings.autostart;
    m_ticker = std::make_unique<Ticker>(m_config, ticker_timings);
    m_ticker->set_feedback(std::make_shared<ServiceFeedback>(m_config, m_services));
    // The ticker is given the port before any bar exists. adopt_bar puts the bar into the port
    // later, so the ticker's own pointer stays the same whichever bar is in use.
    m_bar_port = std::make_unique<ScrollingBarPort>();
    m_ticker->set_bar(m_bar_port.get());
    // A settled burst of feed records gives its heap pages back through the
    // same trim as the idle one.
    m_ticker->set_trim_request([this] { trim_working_set_idle(); });

    m_active_data_provider = m_config.get_active_data_provider();

    // Both timers are restarted by every resize or move event, so a drag ends in one save, once
    // the window has been still for geometry_save_ms.
    m_resize_save_timer.setSingleShot(true);
    m_move_save_timer.setSingleShot(true);
    m_resize_save_timer.setInterval(m_options.timings.geometry_save_ms);
    m_move_save_timer.setInterval(m_options.timings.geometry_save_ms);
    connect(&m_resize_save_timer, &QTimer::timeout, this, &MainWindow::save_window_size_to_config);
    connect(&m_move_save_timer, &QTimer::timeout, this, &MainWindow::save_window_position_to_config);

    // The callback is held by the config, outside this window. The QPointer turns null when the
    // window is destroyed, and a late call then does nothing.
    QPointer<MainWindow> self(this);
    m_config_callback_id = m_config.add_config_callback([self] {
        if (self)
            self->on_config_changed();
    });

    // A constructor that throws does not run its class's destructor, so the config callback has to
    // be removed here before the exception goes on.
    try {
        setup_ui();
    } catch (const std::exception& e) {
        log_error(QStringLiteral("用户界面初始化失败: %1").arg(QString::fromUtf8(e.what())));
        m_config.remove_config_callback(m_config_callback_id);
        throw;
    }

    // The tray icon is created later, in start_background_tasks. The lambda therefore reads
    // m_tray_icon when it is called instead of taking its present null value.
    m_notices = new OfficialNoticeUi(this, [self] { return self ? self->m_tray_icon : nullptr; });

    if (m_options.timings.autostart)
        QTimer::singleShot(m_options.timings.delayed_startup_ms, this, &MainWindow::start_background_tasks);

    // Until this is set, resizeEvent and moveEvent start no save, so the geometry calls made while
    // building the window do not write the config.
    m_initialized = true;
    log_debug(QStringLiteral("主窗口初始化完成"));
}

MainWindow::~MainWindow()
{
    // A window destroyed without a completed closeEvent still has its ticker, callback, alert and
    // sources running; they are stopped here. After a normal close this part is skipped.
    if (!m_shut_down) {
        m_ticker->stop();
        m_config.remove_config_callback(m_config_callback_id);
        if (m_alert)
            m_alert->dispose();
        if (m_ws_manager)
            m_ws_manager->stop(m_options.timings.ws_stop_wait_ms);
        if (m_http_poller)
            m_http_poller->stop(0);
    }
    // The ticker holds a plain pointer to the alert controller, so it is cleared before the
    // controller is destroyed.
    m_ticker->set_alert(nullptr);
    m_alert.reset();
}

// ---- window build ---------------------------------------------------------------------------

void MainWindow::setup_ui()
{
    setWindowTitle(QStringLiteral("岚汐 V%1").arg(APP_VERSION));
    try {
        const QString icon_path = get_resource_path(QStringLiteral("logo/icon.ico"));
        if (QFileInfo::exists(icon_path)) {
            setWindowIcon(QIcon(icon_path));
            log_info(QStringLiteral("已设置窗口图标: %1").arg(icon_path));
        } else {
            // Run from a source tree without the resource folder beside it.
            const QString dev_icon_path = QStringLiteral(VELMORA_SOURCE_RESOURCES "/logo/icon.ico");
            if (QFileInfo::exists(dev_icon_path)) {
                setWindowIcon(QIcon(dev_icon_path));
                log_info(QStringLiteral("已设置窗口图标（开发环境）: %1").arg(dev_icon_path));
            }
        }
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("设置窗口图标失败: %1").arg(QString::fromUtf8(e.what())));
    }

    const GUIConfig gui = m_config.gui_config();
    // The position 100, 100 is provisional; place_window sets the real one below, once the window
    // flags are final.
    setGeometry(100, 100, gui.window_width, gui.window_height);
    setMinimumHeight(100);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);

    m_active_render_backend = wanted_render_backend();
    ScrollingBar* bar = create_scrolling_bar(m_active_render_backend, central, bar_environment());
    layout->addWidget(bar->widget());
    // The alert controller takes *m_bar, so the bar must be adopted before it is created.
    adopt_bar(bar);

    try {
        m_alert = m_services.create_alert_controller(*m_bar, m_config);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("创建 AlertController 失败: %1").arg(QString::fromUtf8(e.what())));
        // A failed alert controller is not fatal: the pointer stays null, the ticker is told so,
        // and the window is built without it.
        m_alert.reset();
    }
    m_ticker->set_alert(m_alert.get());

    setStyleSheet(QStringLiteral("QMainWindow { background-color: %1; }").arg(gui.bg_color));
    // An opacity of 0 or less counts as unset and becomes 1.0. Other values are held within 0.1 to
    // 1.0, so 0.05 gives 0.1 and the window cannot become wholly invisible.
    setWindowOpacity(std::clamp(gui.opacity > 0 ? gui.opacity : 1.0, 0.1, 1.0));

    m_drag_offset.reset();
    // Changing the flags can rebuild the native window and alters its frame, so this comes before
    // the placing.
    apply_window_chrome();

    try {
        place_window(this, gui.window_x, gui.window_y);
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("恢复窗口位置失败，回退居中: %1").arg(QString::fromUtf8(e.what())));
        center_window();
    }
    follow_screen_changes();

    create_context_menu();
    log_debug(QStringLiteral("用户界面初始化完成"));
}

void MainWindow::center_window()
{
    try {
        // The pair -1, -1 stands for no stored position and asks place_window for the centre.
        place_window(this, -1, -1);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("窗口居中失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// An unplugged monitor or a changed resolution or scale can leave the window
// where no screen shows it; it then moves to the nearest screen. The check
// waits a turn of the event loop so that Qt's screen list is up to date.
void MainWindow::follow_screen_changes()
{
    // The lambda has no captured references to locals, so the screenAdded handler can keep a copy
    // and watch monitors plugged in later. All connections have this window as receiver and end
    // with it.
    const auto watch = [this](QScreen* screen) {
        if (!screen)
            return;
        connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::schedule_screen_check);
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &MainWindow::schedule_screen_check);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
        watch(screen);
        schedule_screen_check();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &MainWindow::schedule_screen_check);
}

void MainWindow::schedule_screen_check()
{
    // One screen change can emit several signals and so schedule several checks. That does no
    // harm, since a check moves the window only when its corner has to change.
    QTimer::singleShot(0, this, &MainWindow::keep_on_screen);
}

void MainWindow::keep_on_screen()
{
    const QList<QRect> areas = screen_work_areas();
    // While displays are being switched there may be no screen at all; the window then stays where
    // it is until a later signal.
    if (areas.isEmpty())
        return;
    const QPoint corner = screens::kept_on_screen(frameGeometry(), areas);
    if (corner != frameGeometry().topLeft()) {
        log_info(QStringLiteral("窗口已不在任何屏幕上，移到 (%1, %2)").arg(corner.x()).arg(corner.y()));
        move(corner);
    }
}

BarEnvironment MainWindow::bar_environment() const
{
    BarEnvironment env = m_options.bar_env;
    // The settings function and its revision function are installed as a pair, so the revision
    // describes the same source as the settings. An environment that brings its own settings keeps
    // its own revision too.
    if (!env.settings) {
        env.settings = [this] { return bar_settings(); };
        env.settings_revision = [this] { return m_config.revision(); };
    }
    if (!env.message_color) {
        env.message_color = [this](const QString& type, const QVariantMap& parsed) {
            // The ticker is created before setup_ui, so it exists when the bar first asks for a
            // colour.
            return m_ticker->message_processor().get_message_color(type, &parsed);
        };
    }
    return env;
}

// The bar's scroll ends drive the ticker; its menu and drag go to the window.
void MainWindow::adopt_bar(ScrollingBar* bar)
{
    m_bar = bar;
    // The port is switched before the scroll signal is connected, so when a scroll ends the ticker
    // already addresses this bar.
    m_bar_port->set_bar(bar);
    QObject::connect(
        m_bar->core(), &ScrollingTextCore::scroll_completed, m_ticker.get(), &Ticker::on_scroll_completed);
    m_bar->widget()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_bar->widget(), &QWidget::customContextMenuRequested, this,
        [this](const QPoint& pos) { show_context_menu(pos, m_bar ? m_bar->widget() : nullptr); });
    // The bar fills the central widget and receives the mouse events itself; without the filter, a
    // borderless window could not be dragged by it.
    m_bar->widget()->installEventFilter(this);
}

void MainWindow::apply_window_chrome()
{
    try {
        const GUIConfig gui = m_config.gui_config();
        const Qt::WindowFlags current = windowFlags();
        const bool on_top_now = current.testFlag(Qt::WindowStaysOnTopHint);
        const bool frameless_now = current.testFlag(Qt::FramelessWindowHint);
        // setWindowFlags hides the window and may rebuild it, so nothing is touched when both
        // settings already match.
        if (on_top_now == gui.always_on_top && frameless_now == gui.borderless
            && current.testFlag(Qt::Window))
            return;
        // The flags are built anew from Qt::Window, so hints of the former style do not linger.
        // Only the maximize button is carried over from the current flags, and only with a frame.
        Qt::WindowFlags flags = Qt::Window;
        if (gui.borderless)
            flags |= Qt::FramelessWindowHint;
        else
            flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                | Qt::WindowCloseButtonHint | (current & Qt::WindowMaximizeButtonHint);
        if (gui.always_on_top)
            flags |= Qt::WindowStaysOnTopHint;
        // Visibility is read before setWindowFlags hides the window. A window that was not yet
        // shown, as during start-up, stays hidden.
        const bool was_visible = isVisible();
        setWindowFlags(flags);
        if (was_visible)
            show();
        log_info(QStringLiteral("窗口外观已更新: borderless=%1, always_on_top=%2")
                     .arg(py::str(QVariant(gui.borderless)), py::str(QVariant(gui.always_on_top))));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("应用窗口外观设置失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::create_context_menu()
{
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu can be asked for from several places, and a second connection would open it twice
    // per right click; the flag allows just one.
    if (!m_context_menu_connected) {
        connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { show_context_menu(pos, this); });
        m_context_menu_connected = true;
    }
    m_context_menu = new QMenu(this);
    m_context_menu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    m_context_menu->addAction(QStringLiteral("设置"), this, [this] { m_services.open_settings(*this); });
    m_context_menu->addAction(
        QStringLiteral("通知中心"), this, [this] { m_services.open_notice_center(*this); });
    m_context_menu->addAction(QStringLiteral("退出"), this, &MainWindow::quit_application);
    log_debug(QStringLiteral("右键菜单已创建"));
}

// The first popup of a menu builds its native window and styles; doing it
// once off every screen makes the first real right click open at once.
void MainWindow::warm_up_context_menu()
{
    try {
        if (!m_context_menu)
            create_context_menu();
        m_context_menu->popup(QPoint(-10000, -10000));
        // The hide waits for the next turn of the event loop, so that the popup is really shown
        // before it goes.
        QTimer::singleShot(0, m_context_menu, &QMenu::hide);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("右键菜单预弹失败（可忽略）: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::show_context_menu(const QPoint& position, QWidget* source)
{
    if (!m_context_menu)
        create_context_menu();
    // The position is relative to the widget that sent the request, so that widget has to convert
    // it to screen coordinates.
    QWidget* from = source ? source : this;
    m_context_menu->popup(from->mapToGlobal(position));
}

void MainWindow::setup_system_tray()
{
    try {
        // A second call leaves the existing icon alone. Where the system has no tray, m_tray_icon
        // stays null and closeEvent then really closes the window instead of hiding it.
        if (m_tray_icon || !QSystemTrayIcon::isSystemTrayAvailable())
            return;
        m_tray_icon = new QSystemTrayIcon(windowIcon(), this);
        m_tray_icon->setToolTip(QStringLiteral("岚汐"));
        // Warnings are announced in this icon's balloon while it lives.
        set_tray_icon_provider([tray = QPointer<QSystemTrayIcon>(m_tray_icon)] { return tray.data(); });
        auto* menu = new QMenu(this);
        menu->setStyleSheet(QString::fromLatin1(kMenuStyle));
        menu->addAction(QStringLiteral("显示窗口"), this, &MainWindow::show_from_tray);
        menu->addAction(QStringLiteral("设置"), this, [this] { m_services.open_settings(*this); });
        menu->addAction(QStringLiteral("通知中心"), this, [this] { m_services.open_notice_center(*this); });
        menu->addAction(QStringLiteral("退出"), this, &MainWindow::quit_application);
        m_tray_icon->setContextMenu(menu);
        connect(
            m_tray_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                // Other activations, such as a single click, are left alone; the context menu is
                // opened by the icon itself.
                if (reason == QSystemTrayIcon::DoubleClick)
                    show_from_tray();
            });
        m_tray_icon->show();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("系统托盘初始化失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::show_from_tray()
{
    // showNormal alone may leave the window behind others, so it is also raised and activated.
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::quit_application()
{
    // The flag must be set before close, or closeEvent would only hide the window in the tray when
    // minimize_to_tray is on.
    m_force_quit = true;
    close();
    QCoreApplication::quit();
}

// ---- start-up --------------------------------------------------------------------------------

void MainWindow::start_background_tasks()
{
    try {
        // The ticker starts before the sources, so it is already running when their first records
        // arrive.
        m_ticker->start();
        start_data_sources();
        m_hot_snapshot = hot_snapshot_text();
        log_info(QStringLiteral("后台任务已启动"));
        // The extras are spread over time to keep the start responsive: the menu after 300 ms, the
        // changelog after 800 ms, the settings fonts after their own delay. Without autostart just
        // the ticker, the sources and the tray are set up.
        if (m_options.timings.autostart) {
            QTimer::singleShot(300, this, &MainWindow::warm_up_context_menu);
            QTimer::singleShot(800, this, [this] { m_services.show_changelog_if_needed(*this); });
            QTimer::singleShot(m_options.timings.settings_warm_up_ms, this, [this] {
                // This runs later from the event loop, when the surrounding try has long been
                // left, so it needs its own handler.
                try {
                    m_services.warm_up_settings();
                } catch (const std::exception& e) {
                    log_debug(
                        QStringLiteral("设置页字体预热失败（可忽略）: %1").arg(QString::fromUtf8(e.what())));
                }
            });
        }
        setup_system_tray();
        if (m_options.timings.autostart) {
            m_notices->start_polling();
            QTimer::singleShot(
                m_options.timings.trim_after_startup_ms, this, &MainWindow::trim_working_set_idle);
        }
    } catch (const std::exception& e) {
        log_error(QStringLiteral("延迟启动后台任务失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::settings_window_closed()
{
    // The delay lets the closed settings window release its memory first, so that the trim finds
    // something to give back.
    QTimer::singleShot(m_options.timings.trim_after_settings_ms, this, &MainWindow::trim_working_set_idle);
}

void MainWindow::trim_working_set_idle()
{
    try {
        if (m_services.trim_process_working_set())
            log_debug(QStringLiteral("已压缩进程工作集"));
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("压缩工作集失败（可忽略）: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::start_data_sources()
{
    try {
        // The callback only posts the pair to the ticker; it may run on any thread.
        QPointer<Ticker> self(m_ticker.get());
        const FeedMessageCallback callback = [self](const QString& key, const ParsedData& parsed) {
            if (self)
                self->on_message_received(key, parsed);
        };
        m_ws_manager = m_services.create_ws_manager(callback, m_config);
        // A service may return no manager. The pointer then stays null, and each later use tests
        // it and returns a default.
        if (m_ws_manager) {
            m_ws_manager->start();
            log_debug(QStringLiteral("WebSocket连接线程已启动"));
        }
        m_http_poller = m_services.create_http_poller(callback, m_config);
        if (m_http_poller) {
            m_http_poller->start();
            log_debug(QStringLiteral("HTTP轮询管理器已启动"));
        }
    } catch (const std::exception& e) {
        log_error(QStringLiteral("启动数据源失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// ---- status queries --------------------------------------------------------------------------

QMap<QString, QString> MainWindow::get_data_source_status() const
{
    // Before start_data_sources has run there is no manager, and the result is an empty map, the
    // same as after an exception. The other status queries here follow the same pattern, so
    // callers can poll at any time.
    try {
        if (m_ws_manager)
            return m_ws_manager->connection_status();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("获取数据源连接状态失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return {};
}

QString MainWindow::get_custom_source_status(const QString& url) const
{
    try {
        if (m_http_poller)
            return m_http_poller->custom_source_status(url);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("获取自定义数据源状态失败: %1").arg(QString::fromUtf8(e.what())));
    }
    // The same text is given for a poller that does not exist and for one that threw.
    return QStringLiteral("unknown");
}

QMap<QString, QVariantMap> MainWindow::get_data_source_health_snapshot() const
{
    try {
        if (m_ws_manager)
            return m_ws_manager->health_status();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("获取数据源健康状态失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return {};
}

AuthStatus MainWindow::get_vedad_cea_auth_status() const
{
    try {
        if (m_ws_manager)
            return m_ws_manager->vedad_cea_auth_status();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("获取 CEA App 鉴权状态失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return {};
}

QSet<QString> MainWindow::get_parsed_status_keys() const
{
    return m_ticker->get_parsed_status_keys();
}

bool MainWindow::send_websocket_message(const QString& url, const QString& message)
{
    // Sending is possible once start_data_sources has created the manager; earlier calls are
    // refused with a warning.
    if (!m_ws_manager) {
        log_warning(QStringLiteral("WebSocket管理器未初始化"));
        return false;
    }
    try {
        return m_ws_manager->send_message(url, message);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("发送WebSocket消息失败: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

bool MainWindow::send_wolfx_manual_query(const QString& command)
{
    static const QStringList allowed = { QStringLiteral("query_cqeew"), QStringLiteral("query_fjeew"),
        QStringLiteral("query_sceew"), QStringLiteral("query_jmaeew"), QStringLiteral("query_cenceew"),
        QStringLiteral("query_jmaeqlist"), QStringLiteral("query_cenceqlist") };
    // The command is normalised before the check and sent in that form: " Query_CQEEW " goes out
    // as query_cqeew. A command outside the list is refused without touching the connection.
    const QString cmd = command.trimmed().toLower();
    if (!allowed.contains(cmd)) {
        log_warning(QStringLiteral("不支持的 Wolfx 查询指令: %1").arg(command));
        return false;
    }
    return send_websocket_message(WOLFX_ALL_EEW_URL.get(), cmd);
}

bool MainWindow::trigger_alert_simulation(const QString& place_name, double magnitude, double epi_intensity)
{
    return m_ticker->trigger_alert_simulation(place_name, magnitude, epi_intensity);
}

// ---- shell: drag, geometry, close ------------------------------------------------------------

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    // A framed window is moved by its title bar, so presses inside it are passed on unchanged;
    // only a borderless one is dragged by its surface.
    if (event->button() == Qt::LeftButton && m_config.gui_config().borderless) {
        QWindow* handle = windowHandle();
        // When the platform takes over the move, m_drag_offset stays empty and mouseMoveEvent does
        // nothing. The manual drag below is the fallback for when it declines.
        if (handle && handle->startSystemMove()) {
            event->accept();
            return;
        }
        // The distance from the window's corner to the cursor stays fixed during the drag.
        // Pressing at (510, 320) with the corner at (500, 300) stores (10, 20); moving the cursor
        // to (610, 330) then puts the corner at (600, 310).
        m_drag_offset = event->globalPos() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    // The offset is present only during a manual drag, so a press that began elsewhere does not
    // move the window.
    if ((event->buttons() & Qt::LeftButton) && m_drag_offset) {
        move(event->globalPos() - *m_drag_offset);
        event->accept();
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_drag_offset.reset();
    QMainWindow::mouseReleaseEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (m_bar && watched == m_bar->widget()) {
        if (event->type() == QEvent::MouseButtonPress) {
            mousePressEvent(static_cast<QMouseEvent*>(event));
            // The press is kept from the bar just when it was accepted for a borderless drag. A
            // right click is passed on, so the bar's context menu request still comes about.
            return event->isAccepted() && m_config.gui_config().borderless;
        }
        if (event->type() == QEvent::MouseMove && m_drag_offset) {
            mouseMoveEvent(static_cast<QMouseEvent*>(event));
            return true;
        }
        // The release only ends the drag and still reaches the bar, as the filter does not consume
        // it.
        if (event->type() == QEvent::MouseButtonRelease)
            m_drag_offset.reset();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Starting a running timer begins its interval again, so the save waits for the last event.
    if (m_initialized)
        m_resize_save_timer.start();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_initialized)
        m_move_save_timer.start();
}

void MainWindow::save_window_size_to_config()
{
    try {
        // The limits apply to the stored values, not to the window itself: a width of 640 is saved
        // as 800 and a height of 60 as 100.
        const int w = std::clamp(width(), 800, 20000);
        const int h = std::clamp(height(), 100, 5000);
        GUIConfig gui = m_config.gui_config();
        // Comparing after the clamp avoids writing the file and changing the config when nothing
        // new would be stored.
        if (gui.window_width == w && gui.window_height == h)
            return;
        m_config.update([w, h](ConfigState& st) {
            st.gui_config.window_width = w;
            st.gui_config.window_height = h;
        });
        m_config.save_config();
        log_debug(QStringLiteral("主窗口大小已写入配置: %1x%2").arg(w).arg(h));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("保存窗口大小到配置失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::save_window_position_to_config()
{
    try {
        // Negative positions are valid, since a monitor can lie to the left of or above the main
        // one. The explicit this-> is needed because the new local x hides the method.
        const int x = std::clamp(this->x(), -32000, 32000);
        const int y = std::clamp(this->y(), -32000, 32000);
        GUIConfig gui = m_config.gui_config();
        if (gui.window_x == x && gui.window_y == y)
            return;
        m_config.update([x, y](ConfigState& st) {
            st.gui_config.window_x = x;
            st.gui_config.window_y = y;
        });
        m_config.save_config();
        log_debug(QStringLiteral("主窗口位置已写入配置: (%1, %2)").arg(x).arg(y));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("保存窗口位置到配置失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::persist_window_geometry_to_config()
{
    try {
        // Position and size go into one update and one save, in place of the two delayed saves
        // that closeEvent has just stopped. The limits must match those of the two separate
        // methods, or a close would alter values they had stored.
        const int x = std::clamp(this->x(), -32000, 32000);
        const int y = std::clamp(this->y(), -32000, 32000);
        const int w = std::clamp(width(), 800, 20000);
        const int h = std::clamp(height(), 100, 5000);
        const GUIConfig gui = m_config.gui_config();
        if (gui.window_x == x && gui.window_y == y && gui.window_width == w && gui.window_height == h)
            return;
        m_config.update([x, y, w, h](ConfigState& st) {
            st.gui_config.window_x = x;
            st.gui_config.window_y = y;
            st.gui_config.window_width = w;
            st.gui_config.window_height = h;
        });
        m_config.save_config();
        log_debug(QStringLiteral("主窗口几何已写入配置: (%1,%2) %3x%4").arg(x).arg(y).arg(w).arg(h));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("保存窗口几何到配置失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Hiding needs the setting, an existing tray icon and no forced quit; without the icon the
    // user could not bring the window back. The ticker and sources keep running in this case.
    if (m_config.gui_config().minimize_to_tray && m_tray_icon && !m_force_quit) {
        event->ignore();
        hide();
        m_tray_icon->showMessage(QStringLiteral("岚汐"),
            QStringLiteral("程序已最小化到系统托盘，仍在后台接收地震信息。"), QSystemTrayIcon::Information,
            3000);
        return;
    }
    try {
        m_ticker->stop();
        // The pending saves are stopped before the final one, so neither fires while the window is
        // being taken down.
        m_resize_save_timer.stop();
        m_move_save_timer.stop();
        persist_window_geometry_to_config();
        m_config.remove_config_callback(m_config_callback_id);
        // Disposing the alert and stopping each source have their own handlers, so a failure in
        // one does not keep the following ones from being stopped.
        try {
            if (m_alert)
                m_alert->dispose();
        } catch (const std::exception& e) {
            log_debug(QStringLiteral("关闭时释放 AlertController 失败（可忽略）: %1")
                          .arg(QString::fromUtf8(e.what())));
        }
        // The scroll timer is stopped as well, so the bar does not go on moving during the wait
        // for the WebSocket thread.
        if (m_bar && m_bar->timer())
            m_bar->timer()->stop();
        try {
            if (m_ws_manager) {
                if (m_ws_manager->is_running()) {
                    // The stop runs on the WebSocket thread; the GUI waits for it with a bound.
                    if (!m_ws_manager->stop(m_options.timings.ws_stop_wait_ms))
                        log_debug(QStringLiteral("等待 WebSocket 停止超时或失败（可忽略）: timeout"));
                } else {
                    // A manager that is not running has no thread to wait for, so just its running
                    // state is cleared.
                    m_ws_manager->clear_running();
                }
            }
        } catch (const std::exception& e) {
            log_error(QStringLiteral("停止 WebSocket 管理器失败: %1").arg(QString::fromUtf8(e.what())));
        }
        try {
            if (m_http_poller)
                m_http_poller->stop(0);
        } catch (const std::exception& e) {
            log_error(QStringLiteral("停止HTTP轮询管理器失败: %1").arg(QString::fromUtf8(e.what())));
        }
        // This is reached when no exception escaped the steps above. Otherwise the flag stays
        // false, and the destructor goes through its own stops.
        m_shut_down = true;
        log_info(QStringLiteral("程序正在关闭..."));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("关闭窗口时出错: %1").arg(QString::fromUtf8(e.what())));
    }
    // The close is accepted even after an error, so a failing step cannot keep the window open.
    event->accept();
}

}
