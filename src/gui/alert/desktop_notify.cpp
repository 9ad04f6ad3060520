/*
 * Shows an earthquake notice on the desktop, through the tray icon when one is usable and
 * otherwise over the D-Bus session bus. The text is checked and shortened first, and then one of
 * the two routes is chosen. The bus route is asynchronous: it asks whether the notification
 * service is present, sends the notice only if so, and reports the outcome through an optional
 * callback.
 */
#include "gui/alert/desktop_notify.h"

#include "base/logger.h"
#include "base/pycompat.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStyle>
#include <QSystemTrayIcon>

namespace velmora {

namespace {

// Being local to the function, the provider is built on first use, whatever the order in which
// other static objects are set up. It is empty until set_tray_icon_provider is called, and
// find_tray_icon then gives null.
std::function<QSystemTrayIcon*()>& tray_provider()
{
    static std::function<QSystemTrayIcon*()> provider;
    return provider;
}

QSystemTrayIcon* find_tray_icon()
{
    return tray_provider() ? tray_provider()() : nullptr;
}

// Runs `then(reply)` on the GUI thread when the call is answered or times out.
void call_async(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusPendingCall pending = bus.asyncCall(message, NOTIFY_BUS_TIMEOUT_MS);
    // The application owns the watcher in case no answer arrives before exit. Otherwise it removes
    // itself with deleteLater, because it can't be deleted directly inside its own signal.
    auto* watcher = new QDBusPendingCallWatcher(pending, QCoreApplication::instance());
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, then](QDBusPendingCallWatcher*) {
            then(watcher->reply());
            watcher->deleteLater();
        });
}

}

// An empty body cancels the notice, while an empty title only gets a default. The limits are 120
// for the title and 500 for the body.
std::optional<NotificationText> notification_text(
    const GUIConfig& gui, const QString& title, const QString& body)
{
    if (!gui.toast_notifications_enabled)
        return std::nullopt;
    QString t = title.trimmed();
    if (t.isEmpty())
        t = QStringLiteral("地震情报");
    const QString b = body.trimmed();
    if (b.isEmpty())
        return std::nullopt;
    return NotificationText { py::cp_left(t, 120), py::cp_left(b, 500) };
}

void set_tray_icon_provider(std::function<QSystemTrayIcon*()> provider)
{
    tray_provider() = std::move(provider);
}

void notify_over_bus(const NotificationText& text, std::function<void(bool sent)> done)
{
    // Lets callers leave out the callback. Without a bus it runs before notify_over_bus returns,
    // in the other cases later.
    const auto finish = [done](bool sent) {
        if (done)
            done(sent);
    };
    // Connecting to the bus is synchronous; a missing bus is asked about once.
    static const bool connected = QDBusConnection::sessionBus().isConnected();
    if (!connected) {
        log_debug(QStringLiteral("系统通知跳过：托盘与桌面通知服务均不可用（无会话总线）"));
        finish(false);
        return;
    }
    QDBusMessage has_owner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("NameHasOwner"));
    has_owner << NOTIFY_SERVICE;
    call_async(has_owner, [text, finish](const QDBusMessage& reply) {
        // An error reply, including a timeout, counts as an absent service, as does an answer
        // without arguments.
        const bool registered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().first().toBool();
        if (!registered) {
            log_debug(QStringLiteral("系统通知跳过：托盘与桌面通知服务均不可用"));
            finish(false);
            return;
        }
        QDBusMessage notify = QDBusMessage::createMethodCall(
            NOTIFY_SERVICE, NOTIFY_PATH, NOTIFY_SERVICE, QStringLiteral("Notify"));
        // The desktop entry ties the notification to the program's identity
        // (its name and icon in the notification centre).
        QVariantMap hints;
        if (!QGuiApplication::desktopFileName().isEmpty())
            hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
        // Order and types must match the Notify call of the desktop notification standard, because
        // Qt derives the D-Bus signature from the C++ types; hence the uint and int conversions.
        // The zero asks for a new notification instead of replacing an earlier one.
        notify << NOTIFY_APP_NAME << uint(0) << QString() << text.title << text.body << QStringList() << hints
               << int(NOTIFY_TIMEOUT_MS);
        call_async(notify, [finish](const QDBusMessage& answer) {
            const bool ok = answer.type() == QDBusMessage::ReplyMessage;
            if (!ok)
                log_debug(QStringLiteral("系统通知失败: %1").arg(answer.errorMessage()));
            finish(ok);
        });
    });
}

// Returns the route taken. "bus" means only that the request was queued; a later failure shows up
// in the log, not here.
QString show_event_notification(const GUIConfig& gui, const QString& title, const QString& body)
{
    const std::optional<NotificationText> text = notification_text(gui, title, body);
    if (!text)
        return QStringLiteral("none");
    QSystemTrayIcon* tray = find_tray_icon();
    // A hidden icon or a platform without tray messages falls through to the bus.
    if (tray && QSystemTrayIcon::supportsMessages() && tray->isVisible()) {
        const QIcon icon = tray->icon().isNull()
            ? QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation)
            : tray->icon();
        tray->showMessage(text->title, text->body, icon, NOTIFY_TIMEOUT_MS);
        return QStringLiteral("tray");
    }
    // Posted, so the warning reaches the bar before any bus work starts.
    const NotificationText request = *text;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [request] { notify_over_bus(request); }, Qt::QueuedConnection);
    return QStringLiteral("bus");
}

}
