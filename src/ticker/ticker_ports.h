#pragma once

// What the ticker reaches outside itself: the bar it draws on, the alert
// sequence that may take the bar over, and the feedback it starts (sounds,
// speech, notifications, report images, the warning hint). The window plugs
// in the real ones; tests plug in recording ones.

#include "record/parsed_data.h"
#include "ticker/text_color_segments.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora {

// The bar as the display state machine uses it.
class TickerBar
{
public:
    virtual ~TickerBar() = default;
    // Puts a line on the bar; refused (false) while a line scrolls unless forced.
    virtual bool update_text(const QString& text, const QString& color,
        const std::optional<QString>& image_path = std::nullopt, bool force = false,
        const std::optional<QString>& message_type = std::nullopt,
        const std::optional<QVariantMap>& parsed_data = std::nullopt,
        const std::optional<QString>& fallback_image_path = std::nullopt, bool image_after_text = false,
        const TextColorSegments& segments = {})
        = 0;
    // The loading text, forced onto the bar.
    virtual void show_loading_message() = 0;
    // True until the line on show has left the bar.
    virtual bool is_scrolling() const = 0;
    virtual QString current_text() const = 0;
    virtual void set_lead_earthquake_badge_flashing(bool enabled) = 0;
    // Fetches a web icon into the bar's cache ahead of its line.
    virtual void preload_image_url(const QString& url) { Q_UNUSED(url); }
    // Shows this image with the line on show (the caller has matched the line).
    virtual void update_current_image(const QString& path) { Q_UNUSED(path); }
};

// True for an image given as an http or https address.
inline bool is_web_image(const QString& path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

// The alert sequence that draws on the bar (flashing badge, safety hint).
// Lives on the GUI thread; the window owns it.
class AlertSequence
{
public:
    virtual ~AlertSequence() = default;
    // Starts the sequence for a warning; true when it started (it may redraw
    // the bar at once).
    virtual bool trigger(const ParsedData& parsed, const std::optional<QVariantMap>& intensity_result,
        const QString& text, const QString& color, bool simulate = false)
        = 0;
    // Stops the sequence of that event; an empty id stops whatever runs.
    virtual void cancel(const QString& event_id = QString()) = 0;
    // True when this scroll end ended the hint phase (the controller has put
    // the plain warning back on the bar).
    virtual bool consume_scroll_completed_for_hint_phase() = 0;
    virtual bool alert_sequence_active() const = 0;
    // True while the running sequence is an alert test, which a real warning
    // always interrupts.
    virtual bool alert_sequence_simulated() const { return false; }
    // Timers and flashing stopped, no more bar calls.
    virtual void dispose() = 0;
};

// Feedback the intake and the batch loop start. Each call returns at once;
// the defaults do nothing, so a missing service never stops the bar.
class TickerFeedback
{
public:
    virtual ~TickerFeedback() = default;
    // Speech and sounds of a warning, report or weather warning.
    virtual void alert_feedback(const QString& message_type, const ParsedData& parsed, const QString& text)
    {
        Q_UNUSED(message_type);
        Q_UNUSED(parsed);
        Q_UNUSED(text);
    }
    virtual void jma_eew_alert_sound(const ParsedData& parsed) { Q_UNUSED(parsed); }
    virtual void news_bell(const ParsedData& parsed) { Q_UNUSED(parsed); }
    virtual void event_notification(const QString& title, const QString& text)
    {
        Q_UNUSED(title);
        Q_UNUSED(text);
    }
    // Report images, called on a worker thread: the file written, or nothing.
    virtual std::optional<QString> render_beachball(
        const QString& nodal_plane, const QVariantMap& parsed, const std::optional<QString>& event_id)
    {
        Q_UNUSED(nodal_plane);
        Q_UNUSED(parsed);
        Q_UNUSED(event_id);
        return std::nullopt;
    }
    virtual std::optional<QString> render_cenc_station_map(const QVariantMap& parsed)
    {
        Q_UNUSED(parsed);
        return std::nullopt;
    }
    // The warning text followed by the white safety hint, or nothing.
    virtual TextColorSegments warning_hint_segments(const QVariantMap& parsed, const QString& text)
    {
        Q_UNUSED(parsed);
        Q_UNUSED(text);
        return {};
    }
};

}
