/*
 * Fills a WindowServices with this build's functions, then gives each member still empty an inert
 * one, so that all of them can be called without a test. The order matters:
 * default_window_services assigns first and completes last, and complete_with_null_services leaves
 * filled members alone. A caller can therefore set a few members itself and have the rest
 * completed.
 */
#include "gui/window_services.h"

#include "gui/alert/alert_controller.h"
#include "gui/alert/feedback_services.h"
#include "gui/change_list_dialog.h"
#include "gui/main_window.h"
#include "gui/report_images/beachball.h"
#include "gui/report_images/station_map.h"

#include "base/logger.h"

namespace velmora {

// Builds the WebSocket manager behind the FeedLink interface; null when this
// build has no WebSocket manager.
std::unique_ptr<FeedLink> create_websocket_feed_link(FeedMessageCallback callback, Config& config);
// These functions are declared by hand, so a change to their parameters must be repeated here or
// the program will not link.
std::unique_ptr<FeedLink> create_http_poll_feed_link(FeedMessageCallback callback, Config& config);
bool trim_working_set_service();
// The settings window's opener and warm-up (gui/settings, above this folder).
void open_settings_window(MainWindow& window);
void prefetch_settings_assets();

namespace {

// Stands for a feed manager with no connections: stop has nothing to wait for and reports success
// at once. The inherited is_running answers true even before start.
class NullFeedLink : public FeedLink
{
public:
    void start() override { }
    void reload() override { }
    bool stop(int) override { return true; }
};

}

void complete_with_null_services(WindowServices& s)
{
    // The default yields a null pointer, so whoever calls this must test the result before using
    // it.
    if (!s.create_alert_controller)
        s.create_alert_controller
            = [](ScrollingBar&, Config&) { return std::unique_ptr<BarAlertSequence>(); };
    if (!s.build_warning_hint_segments)
        s.build_warning_hint_segments
            = [](Config&, const QVariantMap&, const QString&) { return TextColorSegments(); };
    if (!s.trigger_alert_feedback)
        s.trigger_alert_feedback = [](Config&, const QString&, const ParsedData&, const QString&) {};
    if (!s.play_jma_eew_alert_sound)
        s.play_jma_eew_alert_sound = [](Config&, const ParsedData&) {};
    if (!s.play_nhk_news_bell)
        s.play_nhk_news_bell = [](Config&, const ParsedData&) {};
    if (!s.show_event_notification)
        s.show_event_notification = [](Config&, const QString&, const QString&) {};
    if (!s.render_beachball_to_file)
        s.render_beachball_to_file = [](const QString&, const QVariantMap&, const std::optional<QString>&) {
            return std::optional<QString>();
        };
    if (!s.render_cenc_station_map_to_file)
        s.render_cenc_station_map_to_file = [](const QVariantMap&) { return std::optional<QString>(); };
    // A missing factory gives a link that does nothing, not null. A factory that is set may still
    // return null, as create_websocket_feed_link can, so the result needs a test all the same.
    if (!s.create_ws_manager)
        s.create_ws_manager
            = [](FeedMessageCallback, Config&) { return std::unique_ptr<FeedLink>(new NullFeedLink); };
    if (!s.create_http_poller)
        s.create_http_poller
            = [](FeedMessageCallback, Config&) { return std::unique_ptr<FeedLink>(new NullFeedLink); };
    // This is the one default that leaves a trace: a log line tells why no window opened.
    if (!s.open_settings)
        s.open_settings = [](MainWindow&) { log_info(QStringLiteral("设置窗口尚不可用")); };
    if (!s.warm_up_settings)
        s.warm_up_settings = [] {};
    if (!s.open_notice_center)
        s.open_notice_center = [](MainWindow&) {};
    if (!s.show_changelog_if_needed)
        s.show_changelog_if_needed = [](MainWindow&) {};
    // False because no memory was handed back.
    if (!s.trim_process_working_set)
        s.trim_process_working_set = [] { return false; };
}

WindowServices default_window_services()
{
    WindowServices s;
    // The callback arrives by value and is moved on, so each call to the factory uses up only its
    // own copy.
    s.create_ws_manager = [](FeedMessageCallback callback, Config& config) {
        return create_websocket_feed_link(std::move(callback), config);
    };
    s.create_http_poller = [](FeedMessageCallback callback, Config& config) {
        return create_http_poll_feed_link(std::move(callback), config);
    };
    s.trim_process_working_set = [] { return trim_working_set_service(); };
    s.create_alert_controller = [](ScrollingBar& bar, Config& config) -> std::unique_ptr<BarAlertSequence> {
        return std::make_unique<AlertController>(&bar, config);
    };
    s.build_warning_hint_segments = [](Config& config, const QVariantMap& parsed, const QString& text) {
        // When there is no hint the result becomes an empty segment list, the same answer the
        // default above gives, so callers have one case to handle.
        return build_warning_hint_segments(config, parsed, std::nullopt, text).value_or(TextColorSegments());
    };
    // The changelog takes its configuration from the window itself, so no separate Config is
    // needed here.
    s.show_changelog_if_needed
        = [](MainWindow& window) { show_changelog_if_needed(&window, window.config()); };
    s.trigger_alert_feedback = speak_alert_feedback;
    s.play_jma_eew_alert_sound
        = [](Config& config, const ParsedData& parsed) { sound_jma_eew_alert(config, parsed); };
    s.play_nhk_news_bell
        = [](Config& config, const ParsedData& parsed) { sound_nhk_news_bell(config, parsed); };
    s.render_beachball_to_file
        = [](const QString& plane, const QVariantMap& parsed, const std::optional<QString>& event_id) {
              return render_beachball_to_file(plane, parsed, event_id);
          };
    s.render_cenc_station_map_to_file
        = [](const QVariantMap& parsed) { return render_cenc_station_map_to_file(parsed); };
    s.open_settings = open_settings_window;
    s.warm_up_settings = prefetch_settings_assets;
    // This must stay last. show_event_notification and open_notice_center are not assigned above
    // and get their inert versions here; left empty, they would throw std::bad_function_call when
    // called.
    complete_with_null_services(s);
    return s;
}

}
