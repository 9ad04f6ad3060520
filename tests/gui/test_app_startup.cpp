/*
 * Checks program start-up mostly by running the test binary again as a child, because the
 * application object, its attributes and the default surface format belong to a whole process. A
 * parent test passes a scenario string through an environment variable; run_child picks words out
 * of it, fills in the start-up hooks and calls run_application. The child reports by printing
 * lines, and the parent waits for it to end and checks its exit code and those lines. Tests of the
 * icon builder and the translation lookup call the functions directly, and one test starts the
 * real program with a home folder of its own.
 */
#include "base/pycompat.h"
#include "base/resource_path.h"
#include "base/startup_log.h"
#include "config/config_sections.h"
#include "gui/app_startup.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace velmora;

namespace {

// Prints one line of the report the parent reads. The flush is needed because output to a pipe is
// held in a buffer: without it "window" would arrive only when the child ends, and a parent
// waiting for the first instance would see nothing.
void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Child processes started by the tests below: each runs one start-up scenario
// in a process of its own, as a real start would.
int run_child(const QString& scenario)
{
    // A writable, null-terminated argument list as main would receive it. It lives in this frame,
    // so it outlasts the application object made inside run_application.
    int argc = 1;
    char name[] = "velmora-child";
    char* argv[] = { name, nullptr };

    if (scenario.startsWith(QLatin1String("render:"))) {
        // The fields are backend, cpu or gpu, and vsync or not. "render::gpu:vsync" splits into
        // "render", "", "gpu" and "vsync", so the backend is left blank and the choice falls to
        // use_gpu_rendering.
        const QStringList parts = scenario.split(QLatin1Char(':'));
        GUIConfig gui;
        gui.render_backend = parts.value(1);
        gui.use_gpu_rendering = parts.value(2) == QLatin1String("gpu");
        gui.vsync_enabled = parts.value(3) == QLatin1String("vsync");
        const QString backend = choose_render_backend(gui);
        apply_rendering_setup(backend, gui);
        // No application object is made on this path; what the setup left in the attribute and the
        // default format is read back directly.
        const QSurfaceFormat f = QSurfaceFormat::defaultFormat();
        say(QStringLiteral("backend=%1 desktopgl=%2 swap=%3 version=%4.%5 profile=%6")
                .arg(backend)
                .arg(QCoreApplication::testAttribute(Qt::AA_UseDesktopOpenGL) ? "true" : "false")
                .arg(f.swapInterval())
                .arg(f.majorVersion())
                .arg(f.minorVersion())
                .arg(f.profile() == QSurfaceFormat::CompatibilityProfile ? "compat" : "other"));
        return 0;
    }

    // A resource folder without logo/icon.ico.
    QTemporaryDir no_resources;
    // The folder is empty and lives until run_child returns, so the override stays valid for the
    // whole run.
    if (scenario.contains(QLatin1String("noicon")))
        set_resource_root_override(no_resources.path());
    // Opened before run_application so that messages logged ahead of the window hook are caught as
    // well, such as the one about a missing icon.
    test::LogCapture log;

    StartupHooks hooks;
    hooks.packaged_build = scenario.contains(QLatin1String("packaged"));
    // Line breaks in the text become '|' so that the refusal stays on one line and the parent can
    // match it whole.
    hooks.show_warning = [](const QString& title, const QString& text) {
        say(QStringLiteral("refused title=%1 text=%2")
                .arg(title, QString(text).replace(QLatin1Char('\n'), "|")));
    };
    // Returning true tells start-up that an update has taken over; the run then ends with code 0
    // and make_main_window is not called.
    hooks.run_update = [scenario](QApplication&, Config&) {
        if (scenario.contains(QLatin1String("handoff"))) {
            say(QStringLiteral("handoff"));
            return true;
        }
        return false;
    };
    hooks.make_main_window = [scenario, &log](Config&) -> QWidget* {
        if (scenario.contains(QLatin1String("throw")))
            throw std::runtime_error("window failed");
        // Matches by substring, so "dev icon noicon" prints this line too, with an empty size
        // list.
        if (scenario.contains(QLatin1String("icon"))) {
            QStringList sizes;
            for (const QSize& size : QApplication::windowIcon().availableSizes())
                sizes << QString::number(size.width());
            say(QStringLiteral("icon=[%1] missing_logged=%2")
                    .arg(sizes.join(QLatin1Char(',')),
                        log.contains(LogLevel::Debug, QStringLiteral("图标文件不存在: ")) ? "yes" : "no"));
        }
        // Ctrl+C while the window is still being built, before the event loop runs.
        if (scenario.contains(QLatin1String("interrupt")))
            ::raise(SIGINT);
        // setlocale with a null argument only asks for the current setting. A failed parse would
        // show as -1 in place of 4.5, so the parent can tell it from a good one.
        if (scenario.contains(QLatin1String("numbers")))
            say(QStringLiteral("numeric=%1 magnitude=%2 read=%3")
                    .arg(QString::fromLatin1(std::setlocale(LC_NUMERIC, nullptr)), py::fmt_1f(4.5),
                        py::float_repr(py::to_float(QStringLiteral("4.5")).value_or(-1))));
        // A variable that is missing prints as "unset", which keeps it apart from one set to an
        // empty value.
        if (scenario.contains(QLatin1String("puts")))
            say(QStringLiteral("x11_shared_memory_off=%1")
                    .arg(qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")
                            ? QString::fromLocal8Bit(qgetenv("QT_XCB_NO_MITSHM"))
                            : QStringLiteral("unset")));
        say(QStringLiteral("window"));
        auto* w = new QWidget;
        // The first instance stays up while the test starts a second one.
        const int life = scenario.contains(QLatin1String("long")) ? 4000 : 200;
        // Nobody closes the offscreen window, so this timer ends the run. It can fire only once
        // the event loop turns, which is after this hook has returned.
        QTimer::singleShot(life, qApp, &QCoreApplication::quit);
        return w;
    };
    const int code = run_application(argc, argv, hooks);
    // Looked up after run_application has returned, so a message logged while shutting down counts
    // too.
    if (log.contains(LogLevel::Info, QStringLiteral("程序被用户中断")))
        say(QStringLiteral("interrupted"));
    return code;
}

// The constant exists for its initialiser: run_child is registered during static initialisation,
// before main runs.
const bool g_child_registered = test::register_child_main(run_child);

// What a child left behind. The code is -1 until a normal exit supplies one.
struct ChildResult
{
    int code = -1;
    QString out;
};

// Starts this same test binary without arguments; the environment variable alone makes it a child.
// The offscreen platform means no display is needed. The caller owns the process and hands it to
// finish(), which deletes it.
QProcess* start_child(const QString& scenario)
{
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(test::child_env_name(), scenario);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p->setProcessEnvironment(env);
    p->start(QCoreApplication::applicationFilePath(), QStringList());
    return p;
}

// Waits up to 20 seconds, collects the result and deletes the process, so the pointer must not be
// used afterwards.
ChildResult finish(QProcess* p)
{
    ChildResult r;
    p->waitForFinished(20000);
    // After a crash the exit code means nothing, so -1 is reported, which no test expects.
    r.code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    // waitForReadyRead() in a test does not consume anything, so the text here still begins with
    // the child's first line.
    r.out = QString::fromUtf8(p->readAllStandardOutput());
    delete p;
    return r;
}

ChildResult run_scenario(const QString& scenario)
{
    return finish(start_child(scenario));
}

// `extra` holds variables to set ("name", "value") or, with a null value, to remove.
ChildResult run_scenario_with(const QString& scenario, const QList<QPair<QString, QString>>& extra)
{
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(test::child_env_name(), scenario);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Applied after the two defaults, so an entry here can also replace them.
    for (const auto& [name, value] : extra) {
        // Tests for null and not for empty: QString() removes the variable, while a non-null empty
        // string sets it to nothing.
        if (value.isNull())
            env.remove(name);
        else
            env.insert(name, value);
    }
    p->setProcessEnvironment(env);
    p->start(QCoreApplication::applicationFilePath(), QStringList());
    return finish(p);
}

// The start-up log as non-empty lines, or an empty list when it cannot be opened. Lines from
// earlier runs may be in it, so the tests compare with a count taken beforehand.
QStringList startup_log_lines()
{
    QFile f(startup_log_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}

TEST(Startup, secondPackagedStartIsRefusedWhileFirstRuns)
{
    QProcess* first = start_child(QStringLiteral("packaged long"));
    ASSERT_TRUE(first->waitForReadyRead(10000)); // "window": the first instance is up
    const ChildResult second = run_scenario(QStringLiteral("packaged"));
    // A refused start ends with 0: it is not reported as a failure.
    EXPECT_EQ(second.code, 0);
    EXPECT_TRUE(second.out.contains(
        QStringLiteral("refused title=提示 text=程序已在运行。|若正在更新，请等待当前窗口完成下载与安装。")))
        << second.out.toStdString();
    EXPECT_FALSE(second.out.contains(QStringLiteral("window")));
    // The refused start must leave the first one running; the first is then waited for and has to
    // end normally by its own timer.
    EXPECT_EQ(first->state(), QProcess::Running);
    const ChildResult first_result = finish(first);
    EXPECT_EQ(first_result.code, 0);
}

TEST(Startup, developmentBuildNeverRefuses)
{
    QProcess* first = start_child(QStringLiteral("dev long"));
    ASSERT_TRUE(first->waitForReadyRead(10000));
    const ChildResult second = run_scenario(QStringLiteral("dev"));
    EXPECT_EQ(second.code, 0);
    EXPECT_TRUE(second.out.contains(QStringLiteral("window")));
    EXPECT_FALSE(second.out.contains(QStringLiteral("refused")));
    // The result does not matter here, but the call still has to wait for the first child and free
    // it.
    finish(first);
}

TEST(Startup, updateHandOffEndsWithoutWindow)
{
    const ChildResult r = run_scenario(QStringLiteral("dev handoff"));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("handoff")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("window")));
}

TEST(Startup, failingWindowEndsWithCodeOneAndStartupLogLines)
{
    const int before = startup_log_lines().size();
    const ChildResult r = run_scenario(QStringLiteral("dev throw"));
    EXPECT_EQ(r.code, 1);
    // Skips what was in the log before: with 4 old lines, mid(4) begins at the first line this run
    // wrote.
    const QStringList lines = startup_log_lines().mid(before);
    ASSERT_GE(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("启动时间: ")));
    EXPECT_EQ(lines[1], QStringLiteral("---"));
    // The text after the prefix is the what() of the exception thrown in make_main_window.
    EXPECT_EQ(lines[2], QStringLiteral("异常: window failed"));
}

TEST(Startup, eachStartAddsOneStartLine)
{
    // Counts start lines in the whole log; the test relies on the difference of 1, not on the
    // total.
    const auto count = [] {
        int n = 0;
        for (const QString& l : startup_log_lines())
            n += l.startsWith(QStringLiteral("启动时间: ")) ? 1 : 0;
        return n;
    };
    const int before = count();
    EXPECT_EQ(run_scenario(QStringLiteral("dev")).code, 0);
    EXPECT_EQ(count(), before + 1);
    // The six-digit fraction is optional in the pattern, so a time without one passes too.
    EXPECT_TRUE(QRegularExpression(
        QStringLiteral("^启动时间: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$"))
                    .match(startup_time_line())
                    .hasMatch());
}

TEST(Startup, renderingSetupFollowsBackend)
{
    struct Row
    {
        const char* scenario;
        const char* expected;
    };
    // The cpu rows keep Qt's own defaults, version 2.0 and swap interval 1. The first row shows
    // that a named backend wins over the gpu switch; the last two show a blank backend following
    // it.
    const Row rows[] = {
        { "render:cpu:gpu:vsync", "backend=cpu desktopgl=false swap=1 version=2.0 profile=other" },
        { "render:opengl:cpu:novsync", "backend=opengl desktopgl=true swap=0 version=2.1 profile=compat" },
        { "render:opengl:cpu:vsync", "backend=opengl desktopgl=true swap=1 version=2.1 profile=compat" },
        { "render::gpu:vsync", "backend=opengl desktopgl=true swap=1 version=2.1 profile=compat" },
        { "render::cpu:vsync", "backend=cpu desktopgl=false swap=1 version=2.0 profile=other" },
    };
    // Each row needs a fresh process, because the attribute and the default format would otherwise
    // carry over from the row before.
    for (const Row& row : rows) {
        const ChildResult r = run_scenario(QString::fromLatin1(row.scenario));
        EXPECT_EQ(r.out.trimmed(), QString::fromLatin1(row.expected)) << row.scenario;
    }
}

TEST(Startup, iconFromImageHasFourSizesAndUnreadableFileStillGivesIcon)
{
    const QString dir = test::make_temp_dir(QStringLiteral("icon"));
    const QString good = dir + QStringLiteral("/good.png");
    // Larger than the biggest icon size, 256, so each of the four sizes is scaled down from it.
    QImage img(300, 300, QImage::Format_ARGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(good));
    const QIcon icon = build_application_icon(good);
    QList<int> sizes;
    for (const QSize& s : icon.availableSizes())
        sizes << s.width();
    // Sorted so that the check does not depend on the order in which the icon lists its sizes.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int> { 16, 32, 48, 256 }));

    const QString bad = dir + QStringLiteral("/bad.ico");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
    f.close();
    // A file that exists but cannot be decoded still gives a non-null icon, while a missing file
    // gives a null one.
    EXPECT_FALSE(build_application_icon(bad).isNull());
    EXPECT_TRUE(build_application_icon(dir + QStringLiteral("/missing.ico")).isNull());
}

TEST(Startup, applicationIconComesFromTheShippedIconFileInFourSizes)
{
    const ChildResult shipped = run_scenario(QStringLiteral("dev icon"));
    EXPECT_EQ(shipped.code, 0);
    EXPECT_TRUE(shipped.out.contains(QStringLiteral("icon=[16,32,48,256] missing_logged=no")))
        << shipped.out.toStdString();

    // Without the file: a DEBUG line, no icon, and start-up goes on to the window.
    const ChildResult missing = run_scenario(QStringLiteral("dev icon noicon"));
    EXPECT_EQ(missing.code, 0);
    EXPECT_TRUE(missing.out.contains(QStringLiteral("icon=[] missing_logged=yes")))
        << missing.out.toStdString();
    EXPECT_TRUE(missing.out.contains(QStringLiteral("window")));
}

TEST(Startup, interruptBeforeTheEventLoopRunsStillEndsCleanly)
{
    // The window's own quit timer would also end with 0; the log line tells them apart.
    const ChildResult r = run_scenario(QStringLiteral("dev long interrupt"));
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("interrupted"))) << r.out.toStdString();
}

TEST(Startup, translationFallsBackToToolkitFolder)
{
    const QString empty_resources = test::make_temp_dir(QStringLiteral("translations"));
    const QString toolkit = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    ASSERT_TRUE(QFile::exists(toolkit + QStringLiteral("/qtbase_zh_CN.qm")))
        << "qttranslations5-l10n provides the toolkit catalogue";
    // The first folder holds no catalogue, so the search moves on to the second, and the return
    // value names the folder that was used.
    EXPECT_EQ(install_toolkit_translation(*QCoreApplication::instance(), empty_resources, toolkit), toolkit);
    EXPECT_EQ(install_toolkit_translation(*QCoreApplication::instance(), empty_resources,
                  test::make_temp_dir(QStringLiteral("none"))),
        QString());
}

TEST(Startup, realProgramEndsCleanlyOnInterrupt)
{
    // Settings that keep the public feeds off: a test never dials a real host.
    const QString home = test::make_temp_dir(QStringLiteral("home"));
    // The folder must exist before the file is opened, since QFile does not create parent folders.
    QDir().mkpath(home + QStringLiteral("/.config/velmora"));
    QFile settings(home + QStringLiteral("/.config/velmora/settings.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({
  "GUI_CONFIG": {"performance_mode": "medium", "render_backend": "cpu"},
  "ENABLED_SOURCES": {
    "aux://master": false,
    "wolfx://master": false,
    "wss://ws-api.wolfx.jp/all_eew": false,
    "wss://ws-api.wolfx.jp/cwa_eew": false,
    "wss://ws-api.wolfx.jp/cenc_eqlist": false,
    "wss://ws-api.wolfx.jp/jma_eqlist": false,
    "wss://api.p2pquake.net/v2/ws": false,
    "https://api.p2pquake.net/v2/history?codes=551&codes=552&limit=10": false
  }
})");
    // Closed before the program starts, so the buffered text is on disk when it reads its
    // settings.
    settings.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELMORA_BIN_DIR "/velmora"), QStringList());
    ASSERT_TRUE(p.waitForStarted(5000));
    // waitForStarted() only tells that the process was launched. The pause gives it time to set up
    // its SIGINT handling; a signal that came earlier would kill it and show as a crash exit.
    QThread::msleep(3000);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    // The program's log lines are read from standard error, which also serves as the failure
    // message.
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("程序启动")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("数据源: \\d+个")).match(err).hasMatch());
    EXPECT_TRUE(err.contains(QStringLiteral("程序被用户中断")));
    EXPECT_FALSE(
        err.contains(QStringLiteral("wolfx.jp")) || err.contains(QStringLiteral("p2pquake.net/v2/ws")))
        << "the test settings must keep public hosts off";
}

TEST(Startup, numbersKeepThePointWhateverTheUserLocale)
{
    // The toolkit adopts the environment's locale; C.UTF-8 is always installed
    // and is enough to show whether the numeric part is put back to C.
    const ChildResult r = run_scenario_with(
        QStringLiteral("dev numbers"), { { QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8") } });
    EXPECT_EQ(r.code, 0);
    // The locale name is checked along with one number written and one read back, so the test
    // covers both directions as well as the setting.
    EXPECT_TRUE(r.out.contains(QStringLiteral("numeric=C magnitude=4.5 read=4.5"))) << r.out.toStdString();
}

TEST(Startup, x11PaintsUsePlainPutsAndAValueAlreadySetStands)
{
    struct Row
    {
        const char* name;
        QString set; // null: not in the environment
        const char* expected;
    };
    // The null value in the first row removes the variable from the child even when the
    // environment running the tests has it set.
    const Row rows[] = {
        { "not set", QString(), "x11_shared_memory_off=1" },
        { "the user's own value stands", QStringLiteral("yes"), "x11_shared_memory_off=yes" },
    };
    for (const Row& row : rows) {
        const ChildResult r = run_scenario_with(
            QStringLiteral("dev puts"), { { QStringLiteral("QT_XCB_NO_MITSHM"), row.set } });
        EXPECT_EQ(r.code, 0) << row.name;
        EXPECT_TRUE(r.out.contains(QString::fromLatin1(row.expected)))
            << row.name << ": " << r.out.toStdString();
    }
}
