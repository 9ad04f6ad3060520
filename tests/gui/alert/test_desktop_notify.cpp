/*
 * Checks the rules for notification text directly, and the delivery over D-Bus with real
 * processes. For the latter the test binary starts itself again under dbus-run-session as a client
 * on a private session bus, and that client starts the binary once more as a fake notification
 * service. An environment variable tells each child which role to play, and another names the log
 * file that the service writes. The client judges whether the calls behaved and answers with its
 * exit code; the test process then reads the log to see what was received.
 */
#include "gui/alert/desktop_notify.h"
#include "support/env.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>

using namespace velmora;

namespace {

const QString kLogVariable = QStringLiteral("VELMORA_NOTIFY_LOG");
const QString kTitle = QStringLiteral("地震预警");
// The markup characters at the end would come out changed if anything on the way escaped the text.
const QString kBody = QStringLiteral("【中国地震预警网】第1报，四川泸定发生5.2级地震 <&>");

// The fake notification service: records every Notify as one line.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotifications(const QString& log_path)
        : m_log(log_path)
    {
    }

public Q_SLOTS:
    // The parameter types form the D-Bus signature that a call is matched against, so the unused
    // ones have to stay.
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout)
    {
        Q_UNUSED(replaces_id);
        Q_UNUSED(app_icon);
        Q_UNUSED(actions);
        QFile f(m_log);
        // Opened and closed within the call, so the line is on disk when the call returns and the
        // polling client can count it.
        if (f.open(QIODevice::Append)) {
            QTextStream out(&f);
            // Otherwise the stream would encode in the locale's charset, which may not hold the
            // Chinese text.
            out.setCodec("UTF-8");
            out << app_name << '|' << summary << '|' << body << '|' << expire_timeout << '|'
                << hints.value(QStringLiteral("desktop-entry")).toString() << '\n';
        }
        // Ids start at 1, as 0 is not a valid notification id.
        return ++m_count;
    }
    QStringList GetCapabilities() { return { QStringLiteral("body") }; }

private:
    QString m_log;
    uint m_count = 0;
};

// Gives the exit code as its result so that callers can return it directly. The message reaches
// the test's failure output, because the server forwards its channels and the client's are merged.
int fail(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    return 3;
}

// Polls while running the event loop, without which asynchronous replies would not arrive. The
// condition is evaluated again at the end, so it must bear repeated calls.
bool wait_until(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return done();
}

// Counts line ends, so a line still being written does not count. A log that does not exist yet
// gives 0.
int lines_in(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().count('\n');
}

int run_server(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakeNotifications service(qEnvironmentVariable("VELMORA_NOTIFY_LOG"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes first: the client waits for the name and may call the moment it appears.
    if (!bus.registerObject(NOTIFY_PATH, &service, QDBusConnection::ExportAllSlots)
        || !bus.registerService(NOTIFY_SERVICE))
        return fail("cannot own the notification service");
    return app.exec();
}

int run_client(int argc, char** argv)
{
    // Has to be set before the QApplication exists, which picks its platform plugin on
    // construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Comes back in the log as the desktop-entry hint.
    QGuiApplication::setDesktopFileName(QStringLiteral("Orvane.Velmora"));
    const QString log = qEnvironmentVariable("VELMORA_NOTIFY_LOG");
    GUIConfig gui;
    gui.toast_notifications_enabled = true;

    // No service yet: nothing is sent and the caller hears so.
    std::optional<bool> sent;
    // The optional keeps "no answer yet" apart from a false answer.
    notify_over_bus(NotificationText { kTitle, kBody }, [&sent](bool ok) { sent = ok; });
    if (!wait_until([&] { return sent.has_value(); }, 10000) || *sent)
        return fail("a missing service was not reported");

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Overrides the inherited client role; otherwise the child would run this function again. The
    // log path and bus address are passed on unchanged.
    env.insert(test::child_env_name(), QStringLiteral("notify-server"));
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(QCoreApplication::applicationFilePath(), QStringList());
    QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
    if (!wait_until([&] { return names->isServiceRegistered(NOTIFY_SERVICE).value(); }, 10000))
        return fail("the fake service did not come up");

    if (show_event_notification(gui, kTitle, kBody) != QLatin1String("bus"))
        return fail("the notification did not go to the bus");
    const bool arrived = wait_until([&] { return lines_in(log) >= 1; }, 10000);
    // Give a second, unwanted call the chance to show up.
    wait_until([] { return false; }, 300);
    server.kill();
    server.waitForFinished(3000);
    return arrived ? 0 : fail("no Notify reached the service");
}

int child_main(const QString& scenario)
{
    // Qt keeps references to argc and argv, so both must outlive the application object.
    static char name[] = "test_desktop_notify";
    static char* argv[] = { name, nullptr };
    int argc = 1;
    if (scenario == QLatin1String("notify-server"))
        return run_server(argc, argv);
    if (scenario == QLatin1String("notify-client"))
        return run_client(argc, argv);
    return fail("unknown scenario");
}

// Registration happens during static initialisation, so the role is known before main() runs.
const bool g_child_registered = test::register_child_main(child_main);

}

TEST(DesktopNotify, TextRules)
{
    GUIConfig on;
    on.toast_notifications_enabled = true;
    EXPECT_FALSE(notification_text(GUIConfig {}, kTitle, kBody)) << "switched off by default";
    EXPECT_FALSE(notification_text(on, kTitle, QStringLiteral("   ")));
    EXPECT_EQ(notification_text(on, QStringLiteral("  "), kBody)->title, QStringLiteral("地震情报"));
    const std::optional<NotificationText> cut
        = notification_text(on, QString(130, QChar(0x9707)), QString(600, QLatin1Char('x')));
    // Dereferenced below, so an empty result must stop the test here. Titles are cut from 130 to
    // 120 and bodies from 600 to 500.
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->title.size(), 120);
    EXPECT_EQ(cut->body.size(), 500);
    EXPECT_EQ(notification_text(on, kTitle, kBody)->body, kBody) << "unchanged, no escaping";
    EXPECT_EQ(show_event_notification(GUIConfig {}, kTitle, kBody), QStringLiteral("none"));
}

TEST(DesktopNotify, OneWarningGivesExactlyOneNotifyOnTheSessionBus)
{
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (runner.isEmpty())
        GTEST_SKIP() << "dbus-run-session is not installed";
    const QString log = test::make_temp_dir() + QStringLiteral("/notify.log");
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(test::child_env_name(), QStringLiteral("notify-client"));
    env.insert(kLogVariable, log);
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(runner, { QStringLiteral("--"), QCoreApplication::applicationFilePath() });
    // The client's own waits add up to about 33 s at worst (three of 10 s, 0.3 s and 3 s), so it
    // can report its own failure before this limit.
    ASSERT_TRUE(client.waitForFinished(60000));
    const QString output = QString::fromUtf8(client.readAll());
    ASSERT_EQ(client.exitCode(), 0) << output.toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One list element means exactly one call; the fields are application name, title, body,
    // timeout in ms and desktop entry.
    EXPECT_EQ(lines,
        QStringList { QStringLiteral("岚汐|地震预警|") + kBody + QStringLiteral("|8000|Orvane.Velmora") });
}

#include "test_desktop_notify.moc"
