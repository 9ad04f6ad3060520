#pragma once

// The ticker: everything between the feed layer and the bar. Records arrive
// through on_message_received (any thread), are taken in on the ticker's
// thread by the intake, queued, moved into the buffers by the batch loop and
// shown by the display state machine at every scroll end. The window owns one,
// plugs in the bar, the alert sequence and the feedback, and forwards the
// bar's scroll ends.

#include "record/parsed_data.h"
#include "ticker/burst_trim.h"
#include "ticker/display_state.h"
#include "ticker/message_intake.h"
#include "ticker/message_manager.h"
#include "ticker/ticker_ports.h"

#include <QObject>
#include <QSet>

#include <memory>

namespace velmora {

class Config;
class MessageProcessor;

class Ticker : public QObject
{
    Q_OBJECT

public:
    explicit Ticker(Config& config, TickerTimings timings = {}, QObject* parent = nullptr);
    ~Ticker() override;

    // ---- wiring (null parts are skipped)
    void set_bar(TickerBar* bar) { m_links.bar = bar; }
    void set_alert(AlertSequence* alert) { m_links.alert = alert; }
    void set_feedback(std::shared_ptr<TickerFeedback> feedback);
    // Asked on the ticker's thread once a burst of records has settled, to
    // hand the heap pages it used back to the system.
    void set_trim_request(std::function<void()> request) { m_burst_trim.set_request(std::move(request)); }

    // Buffers the custom text when it is on, starts the batch loop and puts
    // the loading text on the bar.
    void start();
    // The batch loop stops scheduling itself.
    void stop() { m_display->stop(); }
    bool running() const { return m_display->running(); }

    // The one message callback of both feed managers; any thread. The record
    // is handed to the ticker's thread.
    void on_message_received(const QString& source_key, const ParsedData& parsed);
    // The intake itself, on the ticker's thread.
    void process_message_received(const QString& source_key, const ParsedData& parsed);
    void process_batch_tick() { m_display->process_batch_tick(); }
    // The bar's line has left it.
    void on_scroll_completed() { m_display->on_scroll_completed(); }

    // A made-up strong warning for the alert sequence (settings window, shot tool).
    bool trigger_alert_simulation(const QString& place_name = QStringLiteral("测试地点"),
        double magnitude = 5.0, double epi_intensity = 7.0);

    // ---- settings changes
    void reload_custom_text_mode() { m_display->reload_custom_text_mode(); }
    // Drops buffered items their switch or provider no longer lets in; a
    // provider switch empties both buffers.
    void purge_inactive_buffer_messages(bool force_clear_all);

    QSet<QString> get_parsed_status_keys() const { return m_intake->parsed_status_keys(); }
    DisplayState& display() { return *m_display; }
    MessageQueue& message_queue() { return *m_queue; }
    MessageBuffer& warning_buffer() { return *m_warning_buffer; }
    MessageBuffer& report_buffer() { return *m_report_buffer; }
    MessageProcessor& message_processor() const { return *m_processor; }

Q_SIGNALS:
    // Fired after an item enters the message queue (benchmarks, tests).
    void item_queued(const velmora::MessageItemPtr& item);

private:
    Config& m_config;
    // Shared with the image workers, which may outlive the ticker.
    std::shared_ptr<MessageProcessor> m_processor;
    std::unique_ptr<MessageQueue> m_queue;
    std::unique_ptr<MessageBuffer> m_warning_buffer;
    std::unique_ptr<MessageBuffer> m_report_buffer;
    TickerLinks m_links;
    std::unique_ptr<DisplayState> m_display;
    std::unique_ptr<MessageIntake> m_intake;
    BurstTrim m_burst_trim;
};

}

Q_DECLARE_METATYPE(velmora::MessageItemPtr)
