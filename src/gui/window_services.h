#pragma once

// Everything the main window reaches outside the message path: the alert
// sequence, speech, sounds, notifications, report images, the settings and
// notice windows, and the two feed managers. Each is one member here with a
// harmless default, so the bar keeps working when a service is missing, and a
// test can swap in recording versions. The modules that provide a service set
// its member in default_window_services().

#include "data_sources/connection_health.h"
#include "gui/alert/bar_alert_sequence.h"
#include "record/parsed_data.h"
#include "ticker/text_color_segments.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velmora {

class Config;
class MainWindow;
class ScrollingBar;

using FeedMessageCallback = std::function<void(const QString& source_key, const ParsedData& record)>;

// What the window needs of a feed manager (WebSocket or HTTP polling).
class FeedLink
{
public:
    virtual ~FeedLink() = default;
    virtual void start() = 0;
    virtual void reload() = 0;
    // Asks every connection to stop; waits at most `wait_ms`; true when done in time.
    virtual bool stop(int wait_ms) = 0;
    virtual bool is_running() const { return true; }
    virtual void clear_running() { }
    virtual bool send_message(const QString& url, const QString& text)
    {
        Q_UNUSED(url);
        Q_UNUSED(text);
        return false;
    }
    virtual QMap<QString, QString> connection_status() const { return {}; }
    virtual QMap<QString, QVariantMap> health_status() const { return {}; }
    virtual AuthStatus vedad_cea_auth_status() const { return {}; }
    // Status of one polled URL: "unknown", "ok" or "error".
    virtual QString custom_source_status(const QString& url) const
    {
        Q_UNUSED(url);
        return QStringLiteral("unknown");
    }
};

struct WindowServices
{
    // The alert sequence for a bar; null means none (warnings are still shown).
    std::function<std::unique_ptr<BarAlertSequence>(ScrollingBar& bar, Config& config)>
        create_alert_controller;
    // The warning text followed by the white safety hint, or nothing.
    std::function<TextColorSegments(Config& config, const QVariantMap& parsed, const QString& text)>
        build_warning_hint_segments;

    // Feedback started by the intake; each returns at once (own workers).
    std::function<void(
        Config& config, const QString& message_type, const ParsedData& parsed, const QString& display_text)>
        trigger_alert_feedback;
    std::function<void(Config& config, const ParsedData& parsed)> play_jma_eew_alert_sound;
    std::function<void(Config& config, const ParsedData& parsed)> play_nhk_news_bell;
    std::function<void(Config& config, const QString& title, const QString& text)> show_event_notification;

    // Report images, drawn on a worker thread: the file written, or nothing.
    std::function<std::optional<QString>(
        const QString& nodal_plane, const QVariantMap& parsed, const std::optional<QString>& event_id)>
        render_beachball_to_file;
    std::function<std::optional<QString>(const QVariantMap& parsed)> render_cenc_station_map_to_file;

    // Feed managers, built with the window's message callback.
    std::function<std::unique_ptr<FeedLink>(FeedMessageCallback callback, Config& config)> create_ws_manager;
    std::function<std::unique_ptr<FeedLink>(FeedMessageCallback callback, Config& config)> create_http_poller;

    // Windows opened from the menus.
    std::function<void(MainWindow& window)> open_settings;
    // Idle warm-up that makes the first opening of the settings window quick.
    std::function<void()> warm_up_settings;
    std::function<void(MainWindow& window)> open_notice_center;
    std::function<void(MainWindow& window)> show_changelog_if_needed;
    // Hands unused memory back to the system; true on success.
    std::function<bool()> trim_process_working_set;
};

// The services of this build. Members whose module is not built yet do nothing.
WindowServices default_window_services();

// Fills every empty member of `services` with a do-nothing version.
void complete_with_null_services(WindowServices& services);

}
