/*
 * Takes the process from its first log line to its exit code. run_application catches whatever
 * main_routine throws, and main_routine runs the steps in a fixed order: interrupt pipe,
 * configuration, rendering setup, application object, single-instance check, update step, window,
 * event loop. Settings that Qt reads while the application object is built must come before it,
 * and the ones that need an application come after. The update step, the refusal box and the
 * window come in through StartupHooks, and an unset hook is skipped.
 */
#include "gui/app_startup.h"

#include "gui/update_flow.h"

#include "base/logger.h"
#include "base/resource_path.h"
#include "base/single_instance.h"
#include "base/startup_log.h"
#include "config/config.h"
#include "gui/bar/scrolling_text.h"
#include "gui/main_window.h"
#include "platform/platform.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSurfaceFormat>
#include <QTimer>
#include <QTranslator>

#include <clocale>
#include <exception>

namespace velmora {

namespace {

// Negative means no pipe is armed, and watch_interrupt then installs nothing.
int g_interrupt_fd = -1;

// Ctrl+C ends the event loop like a normal quit. It is armed before the
// configuration loads, so an interrupt during start-up waits in the socket
// until the event loop runs instead of killing the process.
void arm_interrupt_signal()
{
    g_interrupt_fd = platform::arm_interrupt_pipe();
}

// `interrupted` is written from the event loop, so the flag it points to must live as long as
// events are processed.
void watch_interrupt(QApplication& app, bool* interrupted)
{
    if (g_interrupt_fd < 0)
        return;
    auto* notifier = new QSocketNotifier(g_interrupt_fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, interrupted]() {
        // Done first because a read notifier keeps firing while unread data waits on its
        // descriptor.
        platform::consume_interrupt(g_interrupt_fd);
        *interrupted = true;
        get_logger().info(QStringLiteral("程序被用户中断"));
        app.exit(0);
    });
}

// Qt takes these settings up when the application object is created, so setting them later would
// have no effect.
void set_high_dpi_attributes()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    // PassThrough keeps fractional scale factors: a 150 % display is drawn at 1.5 instead of being
    // rounded to 2.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void install_application_icon(QApplication& app)
{
    const QString icon_path = get_resource_path(QStringLiteral("logo/icon.ico"));
    if (!QFileInfo::exists(icon_path)) {
        get_logger().debug(QStringLiteral("图标文件不存在: %1").arg(icon_path));
        return;
    }
    // An icon that cannot be built is only logged; start-up goes on with the toolkit's default.
    const QIcon icon = build_application_icon(icon_path);
    if (icon.isNull()) {
        get_logger().warning(QStringLiteral("设置应用程序图标失败: %1").arg(QStringLiteral("无法读取图标")));
        return;
    }
    app.setWindowIcon(icon);
    get_logger().info(QStringLiteral("已设置应用程序图标: %1").arg(icon_path));
}

// Runs on the GUI thread; what puts it off is the caller's timer, not a thread of its own.
void load_translator_async(QApplication& app)
{
    const QString resource_dir = get_resource_path(QStringLiteral("translations"));
    const QString toolkit_dir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (install_toolkit_translation(app, resource_dir, toolkit_dir).isEmpty())
        get_logger().warning(QStringLiteral("加载Qt中文翻译失败: %1，将使用系统默认语言")
                                 .arg(QStringLiteral("未找到翻译文件")));
}

// Runs the main routine; exceptions are left to the caller.
int main_routine(int argc, char** argv, const StartupHooks& hooks)
{
    Logger& log = get_logger();
    arm_interrupt_signal();
    log.info(QStringLiteral("程序启动"));

    Config& config = Config::instance();
    log.set_log_config(config.log_config());
    log.info(QStringLiteral("数据源: %1个").arg(config.ws_urls().size()));

    // A copy, so the backend choice and the surface format are made from the same values.
    const GUIConfig gui = config.gui_config();
    const QString backend = choose_render_backend(gui);
    apply_rendering_setup(backend, gui);

    ensure_windows_app_id();
    prefer_plain_x11_puts();

    QApplication app(argc, argv);
    // The toolkit takes the whole C locale from the environment; under a
    // comma-decimal language magnitudes would be written "4,5" and "4.5" read
    // as 4, so numbers keep the C conventions everywhere.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(QStringLiteral("岚汐"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    // From here an interrupt also ends a dialog's loop (the refusal box).
    bool interrupted = false;
    watch_interrupt(app, &interrupted);

    // Comes before the update step and the window, so a second instance reaches neither. It leaves
    // with code 0, as a refusal is not an error.
    if (!try_acquire_single_instance(&app, hooks.packaged_build)) {
        if (hooks.show_warning)
            hooks.show_warning(QStringLiteral("提示"),
                QStringLiteral("程序已在运行。\n若正在更新，请等待当前窗口完成下载与安装。"));
        return 0;
    }

    install_application_icon(app);
    // The timer can fire only once some event loop runs, be it a start-up dialog's or the main
    // one.
    QTimer::singleShot(100, &app, [&app]() { load_translator_async(app); });

    // A failed update check must not keep the program from starting, so its exception is logged
    // and dropped here instead of reaching run_application.
    try {
        if (hooks.run_update && hooks.run_update(app, config))
            std::_Exit(0); // the hand-off owns the installation now; no clean-up
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("启动时检查更新异常（已忽略）: %1").arg(QString::fromUtf8(e.what())));
    }

    // An exit() that ended a dialog's loop does not carry over to app.exec() below, which would
    // start a fresh loop. The flag is what remembers the interrupt.
    if (interrupted)
        return 0; // interrupted while a start-up dialog was open

    // Without a factory, or when it returns null, the event loop still runs, just with no window.
    QWidget* window = hooks.make_main_window ? hooks.make_main_window(config) : nullptr;
    if (window)
        window->show();

    // Raised only now, so the messages logged during start-up are still under the earlier console
    // level.
    if (hooks.packaged_build && platform::stderr_is_terminal())
        log.set_console_level(LogLevel::Error);

    const int code = app.exec();
    // The window has no owner here and must go while `app` still exists, since widgets cannot
    // outlive the application object. Deleting null is harmless.
    delete window;
    return interrupted ? 0 : code;
}

} // namespace

// A non-empty render_backend wins over use_gpu_rendering: " OpenGL " gives "opengl" even with the
// GPU switch off. Other text is passed on unchecked, and the users of the result treat whatever is
// not "opengl" as software rendering.
QString choose_render_backend(const GUIConfig& gui)
{
    const QString backend = gui.render_backend.trimmed().toLower();
    if (!backend.isEmpty())
        return backend;
    return gui.use_gpu_rendering ? QStringLiteral("opengl") : QStringLiteral("cpu");
}

void prefer_plain_x11_puts()
{
    static const char kNoSharedMemory[] = "QT_XCB_NO_MITSHM";
    if (!qEnvironmentVariableIsSet(kNoSharedMemory))
        qputenv(kNoSharedMemory, "1");
}

void apply_rendering_setup(const QString& backend, const GUIConfig& gui)
{
    // Needed by both backends, hence before the early return for software rendering.
    set_high_dpi_attributes();
    if (backend != QLatin1String("opengl")) {
        get_logger().info(QStringLiteral("已选择 CPU（软件）渲染，跳过 OpenGL 设置"));
        return;
    }
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    // Version and profile match ScrollingText::surface_format_for, so the default format and the
    // bar's own ask for the same kind of context.
    format.setVersion(2, 1);
    format.setSwapInterval(gui.vsync_enabled ? 1 : 0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    // Applies to contexts and surfaces created afterwards, which is why it has to precede the
    // application object and its widgets.
    QSurfaceFormat::setDefaultFormat(format);
    get_logger().info(QStringLiteral("OpenGL 默认格式已设置（VSync: %1）")
                          .arg(gui.vsync_enabled ? QStringLiteral("开启") : QStringLiteral("关闭")));
}

QIcon build_application_icon(const QString& icon_path)
{
    if (!QFileInfo::exists(icon_path))
        return {};
    QImage image(icon_path);
    // Qt's image reader could not decode the file, so the path goes to QIcon, which may have an
    // engine for it.
    if (image.isNull())
        return QIcon(icon_path);
    QIcon icon;
    // The aspect ratio is kept, so these are bounding boxes: a 64x32 image becomes 16x8, 32x16,
    // 48x24 and 256x128.
    for (int size : { 16, 32, 48, 256 })
        icon.addPixmap(
            QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return icon;
}

QString install_toolkit_translation(
    QCoreApplication& app, const QString& resource_dir, const QString& toolkit_dir)
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    // Owned by the application once installed, since an installed translator must stay alive while
    // its texts are used. It is deleted below when neither folder has a catalogue.
    auto* translator = new QTranslator(&app);
    // load() tries names from specific to general, such as qtbase_zh_CN and then qtbase_zh. After
    // a failure the same translator is used for the second folder.
    if (!resource_dir.isEmpty() && QDir(resource_dir).exists()
        && translator->load(chinese, QStringLiteral("qtbase_"), QString(), resource_dir)) {
        app.installTranslator(translator);
        get_logger().info(QStringLiteral("已加载Qt中文翻译"));
        return resource_dir;
    }
    if (!toolkit_dir.isEmpty() && QDir(toolkit_dir).exists()
        && translator->load(chinese, QStringLiteral("qtbase_"), QString(), toolkit_dir)) {
        app.installTranslator(translator);
        get_logger().info(QStringLiteral("已从Qt安装目录加载Qt中文翻译"));
        return toolkit_dir;
    }
    delete translator;
    return {};
}

void ensure_windows_app_id()
{
    // Only the first call sets the name; later calls return at once.
    static bool done = false;
    if (done)
        return;
    done = true;
    QGuiApplication::setDesktopFileName(QStringLiteral("Orvane.Velmora"));
}

// True makes main_routine end the process immediately, so it must be returned only when a hand-off
// has begun.
bool run_startup_auto_update(QApplication&, Config& config, bool packaged_build)
{
    if (!packaged_build || !config.gui_config().auto_update_check_on_startup)
        return false;
    return run_startup_update_check(config, default_update_environment(packaged_build));
}

StartupHooks default_startup_hooks()
{
    StartupHooks hooks;
#ifdef VELMORA_PACKAGED_BUILD
    hooks.packaged_build = true;
#endif
    // Read after the build switch above has set it, and captured by value because `hooks` is a
    // local that is returned.
    const bool packaged = hooks.packaged_build;
    hooks.run_update = [packaged](QApplication& app, Config& config) {
        return run_startup_auto_update(app, config, packaged);
    };
    hooks.show_warning
        = [](const QString& title, const QString& text) { QMessageBox::warning(nullptr, title, text); };
    hooks.make_main_window = [](Config& config) -> QWidget* { return new MainWindow(config); };
    return hooks;
}

int run_application(int argc, char** argv, const StartupHooks& hooks)
{
    // Written before anything that can throw, so even a failure while loading the configuration
    // leaves a trace of the start.
    append_startup_log(startup_time_line());
    try {
        return main_routine(argc, argv, hooks);
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        append_startup_log(
            { QStringLiteral("---"), QStringLiteral("异常: ") + what, QStringLiteral("Traceback: ") + what });
        get_logger().error(QStringLiteral("程序运行失败: %1").arg(what));
        get_logger().error(QStringLiteral("详细错误信息:\n%1").arg(what));
        return 1;
    } catch (...) {
        // Something not derived from std::exception carries no text to report, so a fixed line
        // goes to the start-up log.
        append_startup_log({ QStringLiteral("---"), QStringLiteral("启动或导入阶段异常:"),
            QStringLiteral("unknown exception") });
        return 1;
    }
}

}
