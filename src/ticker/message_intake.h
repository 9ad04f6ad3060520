#pragma once

// The intake of one record on the GUI thread: the source gate and the user's
// filters, cancellations, the validity window of warnings, the display text,
// the feedback it starts, and the hand-off to the batch loop's queue. Marks
// the settings page's parse-status keys on the way.

#include "record/parsed_data.h"
#include "ticker/display_state.h"
#include "ticker/source_gate.h"

#include <QHash>
#include <QSet>

#include <functional>

namespace velmora {

class Config;
class MessageProcessor;

// Rate limit of the "expired warning ignored" WARNING line, per event.
inline constexpr double EXPIRED_WARNING_LOG_TTL_SEC = 600.0;

class MessageIntake
{
public:
    MessageIntake(Config& config, MessageProcessor& processor, TickerStore store, const TickerLinks& links,
        DisplayState& display);

    void process_message_received(const QString& source_key, const ParsedData& parsed);
    // Called after an item entered the queue.
    void set_on_queued(std::function<void(const MessageItemPtr&)> on_queued)
    {
        m_on_queued = std::move(on_queued);
    }

    QSet<QString> parsed_status_keys() const { return m_parsed_status_keys; }
    // The source switches and provider of the current settings.
    GateSettings gate_settings() const;

private:
    bool should_process_data_source_message(const QString& source_key, const ParsedData& parsed) const;
    void mark_source_parsed(const QString& source_key, const ParsedData& parsed);
    // A warning cancellation: the event leaves the queue, the buffer and the bar.
    void withdraw_warning(const QString& source_key, const ParsedData& parsed);
    void log_expired_warning_ignored(const QString& source_key, const ParsedData& parsed);
    // True when the warning's alert sequence started and drew it on the bar.
    bool feedback_for(const QString& type, const ParsedData& parsed, const QString& text);
    MessageItemPtr make_item(
        const QString& source_key, const QString& type, const ParsedData& parsed, const QString& text);
    void enqueue(const MessageItemPtr& item, const QString& source_key);

    Config& m_config;
    MessageProcessor& m_processor;
    MessageQueue& m_queue;
    MessageBuffer& m_warning_buffer;
    MessageBuffer& m_report_buffer;
    const TickerLinks& m_links;
    DisplayState& m_display;
    std::function<void(const MessageItemPtr&)> m_on_queued;
    QSet<QString> m_parsed_status_keys;
    // Last WARNING time per event of the expired-warning line.
    QHash<QString, double> m_expired_warning_log;
};

}
