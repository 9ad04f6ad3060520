#pragma once

// Desktop notifications for accepted warnings: the tray icon's balloon where
// the tray can show messages, otherwise the freedesktop notification service
// over the session bus. The bus is asked first whether the service is
// registered, and every call is asynchronous, so the GUI thread never waits on
// a bus that does not answer. All calls come from the GUI thread.

#include "config/config_sections.h"

#include <QString>

#include <functional>
#include <optional>

class QSystemTrayIcon;

namespace velmora {

inline const QString NOTIFY_SERVICE = QStringLiteral("org.freedesktop.Notifications");
inline const QString NOTIFY_PATH = QStringLiteral("/org/freedesktop/Notifications");
inline const QString NOTIFY_APP_NAME = QStringLiteral("岚汐");
constexpr int NOTIFY_TIMEOUT_MS = 8000;
constexpr int NOTIFY_BUS_TIMEOUT_MS = 3000;

struct NotificationText
{
    QString title;
    QString body;
};

// Nothing when switched off or the body is blank; an empty title becomes
// "地震情报"; title cut to 120, body to 500 characters.
std::optional<NotificationText> notification_text(
    const GUIConfig& gui, const QString& title, const QString& body);

// Null clears it. Without a provider the window's own tray icon is looked for.
void set_tray_icon_provider(std::function<QSystemTrayIcon*()> provider);

// "tray", "bus" (a request sent; the service may still refuse it) or "none".
QString show_event_notification(const GUIConfig& gui, const QString& title, const QString& body);

// Sends Notify when the service is registered; `done(sent)` runs on the GUI
// thread when the request has been answered or given up.
void notify_over_bus(const NotificationText& text, std::function<void(bool sent)> done = {});

}
