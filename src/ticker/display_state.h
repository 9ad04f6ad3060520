#pragma once

// What the bar shows next. The batch loop moves queued items into the
// warning and report buffers; at every scroll end (and when a warning cuts
// in) the state machine picks the next line: warnings first, expired ones
// cleaned out, then the report rotation behind the order gate, or the custom
// text, never an empty bar.

#include "ticker/message_manager.h"
#include "ticker/ticker_ports.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Config;
class MessageProcessor;

inline const QString kCustomTextSource = QStringLiteral("__custom_text__");

// The custom text of these settings as a report-buffer item.
MessageItemPtr make_custom_text_item(const Config& config);

// Takes every queued item that matches out of the queue, in order; the rest
// stay queued in their order.
std::vector<MessageItemPtr> take_queued_where(
    MessageQueue& queue, const std::function<bool(const MessageItemPtr&)>& match);

// Points the rotation at the first item that matches and marks it as on show;
// false when none does.
bool focus_first_where(
    MessageBuffer::Locked& locked, const std::function<bool(const MessageItemPtr&)>& match);

// The ticker's own delays in ms, shrunk or switched off by tests.
struct TickerTimings
{
    int first_batch_ms = 500;
    int batch_interval_ms = 100;
    int switch_to_report_ms = 100;
    // Off: the batch loop never schedules itself; a test drives the ticks.
    bool autostart = true;
};

// The outside parts the ticker draws on and starts; set by the facade.
struct TickerLinks
{
    TickerBar* bar = nullptr;
    AlertSequence* alert = nullptr;
    std::shared_ptr<TickerFeedback> feedback = std::make_shared<TickerFeedback>();
};

struct TickerStore
{
    MessageQueue& queue;
    MessageBuffer& warnings;
    MessageBuffer& reports;
};

class DisplayState : public QObject
{
    Q_OBJECT

public:
    DisplayState(Config& config, std::shared_ptr<MessageProcessor> processor, TickerStore store,
        const TickerLinks& links, TickerTimings timings);

    // ---- batch loop
    void start_message_processing();
    void process_batch_tick();
    // A warning entered the queue: its part of the tick runs as soon as the
    // event loop is free instead of waiting for the next tick.
    void note_warning_queued();
    void stop() { m_running = false; }
    bool running() const { return m_running; }
    // Called at the end of every batch tick that ran.
    void set_after_tick(std::function<void()> after_tick) { m_after_tick = std::move(after_tick); }

    // ---- state machine
    void on_scroll_completed();
    void switch_to_warning_mode(const MessageItemPtr& item, bool force_interrupt = false);
    void after_warning_buffer_emptied();
    // The loading text, with nothing counted as on the bar.
    void show_loading();
    // "【…】收到取消报，撤回当前预警信息" for a withdrawn warning.
    void show_cancellation_notice(const QString& label, const MessageItemPtr& cancelled);
    // The alert sequence drew this warning at intake: it is the item on the bar.
    void note_alert_sequence_took_bar(const MessageItemPtr& item);
    // An alert test has taken the bar.
    void note_alert_test_started() { m_display_type = QStringLiteral("test"); }

    // ---- report order gate
    // The feed announced that its snapshot is complete.
    void note_nerith_snapshot();
    bool report_order_ready() const { return m_report_order_ready; }

    // ---- settings changes
    void reload_custom_text_mode();
    // After a provider switch: both buffers emptied, the order gate closed again.
    void restart_after_provider_switch();

    std::optional<QString> current_display_type() const { return m_display_type; }
    MessageItemPtr current_message() const { return m_current; }
    std::optional<double> custom_text_return_at() const { return m_custom_text_return_at; }

private:
    void switch_to_report_mode();
    void do_switch_to_report(const MessageItemPtr& item);
    void switch_to_custom_text_only(const QString& reason);
    void start_limited_report_mode(bool from_warning);
    void ensure_nonempty_display(const QString& reason = QString());
    bool should_wait_nerith_order() const;
    void hold_loading_until_order_ready();
    void maybe_open_report_order();
    bool clean_expired_warnings();
    bool is_warning_still_valid(const MessageItemPtr& item) const;
    void assign_current_display_type(const QString& type);
    void stop_alert_flash_sync();
    TextColorSegments warning_display_segments(const MessageItemPtr& item) const;
    bool offer_to_bar(const MessageItemPtr& item, bool force, const TextColorSegments& segments = {});
    // offer_to_bar with a warning's coloured segments; once shown it is
    // marked as the warning on the bar and logged.
    bool offer_warning_to_bar(const MessageItemPtr& item, bool force);
    void mark_on_bar_as_warning(const MessageItemPtr& item);
    // The warning rotation counts the item as on show in its round.
    void count_as_shown_in_rotation(const MessageItemPtr& item);
    void schedule_next_tick(int delay_ms);
    // Batch loop parts.
    void process_queued_warnings();
    void take_warnings(const std::vector<MessageItemPtr>& warnings);
    void take_reports(const std::vector<MessageItemPtr>& others, bool warnings_in_batch);
    void start_weather_image_lookup(const MessageItemPtr& item);
    void start_deferred_report_image_render(const MessageItemPtr& item);
    void update_message_image_path(const MessageItemPtr& item, const QString& path);

    Config& m_config;
    // Shared with the image workers, which may outlive the ticker.
    std::shared_ptr<MessageProcessor> m_processor;
    MessageQueue& m_queue;
    MessageBuffer& m_warning_buffer;
    MessageBuffer& m_report_buffer;
    const TickerLinks& m_links;
    TickerTimings m_timings;

    std::optional<QString> m_display_type;
    MessageItemPtr m_current;
    MessageItemPtr m_pending_update;
    bool m_running = true;
    bool m_processing_started = false;
    bool m_warning_pass_posted = false;
    bool m_report_order_ready = true;
    bool m_nerith_snapshot_seen = false;
    bool m_switching_to_report = false;
    std::optional<double> m_custom_text_return_at;
    bool m_use_custom_text_active = false;
    std::function<void()> m_after_tick;
};

}
