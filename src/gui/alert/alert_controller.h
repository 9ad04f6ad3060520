#pragma once

// The alert sequence of a strong early warning: the lead badge flashes, the
// warning text with a white safety hint takes over the bar, and after one pass
// (or a fallback timer) the plain warning text is put back.

#include "gui/alert/bar_alert_sequence.h"
#include "gui/bar/scrolling_text_core.h"
#include "record/parsed_data.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <optional>

class QWidget;

namespace velmora {

class Config;
class ScrollingBar;

enum class AlertState
{
    IDLE = 0,
    HINT = 1,
    FINAL = 2,
};

// The bar calls the sequence makes. The real bar is reached through
// set_scrolling_bar(); tests plug in a recording one.
class AlertBarTarget
{
public:
    virtual ~AlertBarTarget() = default;
    virtual bool update_text(const QString& text, const QString& color,
        const std::optional<QString>& image_path, bool force, const std::optional<QString>& message_type,
        const std::optional<QVariantMap>& parsed_data, const TextColorSegments& segments)
        = 0;
    virtual void set_lead_earthquake_badge_flashing(bool on, int interval_ms, const QString& flash_color) = 0;
    virtual void set_alert_flashing(bool on) = 0;
};

// The warning text followed by the white safety hint, for a warning shown on
// the bar outside a sequence (a second service's copy, rotation); nothing when
// the sequence is switched off or the record earns no hint.
std::optional<TextColorSegments> build_warning_hint_segments(const Config& config,
    const ParsedData& parsed_data, const std::optional<QVariantMap>& intensity_result,
    const QString& live_text);

// Lives on the GUI thread; calls from other threads are carried over to it.
class AlertController : public QObject, public BarAlertSequence
{
    Q_OBJECT

public:
    AlertController(ScrollingBar* bar, Config& config, QObject* parent = nullptr);
    AlertController(std::unique_ptr<AlertBarTarget> bar, Config& config, QObject* parent = nullptr);
    ~AlertController() override;

    // True when a sequence started. From another thread the call runs on the
    // controller's thread and the caller waits for its result.
    bool trigger(const ParsedData& parsed_data, const std::optional<QVariantMap>& intensity_result,
        const QString& formatted_text, const QString& formatted_color = QStringLiteral("#FF0000"),
        bool simulate = false) override;
    // Ends the running sequence when the id is empty or matches; the bar is
    // left as it is. From another thread it is queued and returns at once.
    void cancel(const QString& event_id = QString()) override;
    // True when this scroll end closed the hint phase.
    bool consume_scroll_completed_for_hint_phase() override;
    bool alert_sequence_active() const override { return m_state != AlertState::IDLE; }
    bool alert_sequence_simulated() const override { return m_state != AlertState::IDLE && m_simulated; }
    // Timer and flashing stopped, state reset, no signal.
    void dispose() override;

    // The bar was rebuilt for another render back end; null drops it.
    void set_scrolling_bar(ScrollingBar* bar) override;
    void set_bar_target(std::unique_ptr<AlertBarTarget> bar);

    AlertState state() const { return m_state; }
    QString current_event_id() const { return m_current_event_id; }
    QString current_level() const { return m_current_level; }
    QString hint_phase_text() const { return m_hint_phase_text; }
    TextColorSegments hint_phase_segments() const { return m_hint_phase_segments; }
    const QTimer& hint_timer() const { return m_hint_timer; }

Q_SIGNALS:
    void sequence_started(const QString& event_id, const QString& level);
    void sequence_finished(const QString& event_id);

private:
    bool trigger_here(const ParsedData& parsed_data, const QString& formatted_text,
        const QString& formatted_color, bool simulate);
    void cancel_here(const QString& event_id);
    void enter_hint_phase(const ParsedData& parsed_data);
    void enter_final_phase();
    void stop_flashing();
    void reset();
    int fallback_duration_ms(const ParsedData& parsed_data) const;

    std::unique_ptr<AlertBarTarget> m_bar;
    Config& m_config;
    AlertState m_state = AlertState::IDLE;
    QString m_current_event_id;
    QString m_current_level = QStringLiteral("none");
    bool m_simulated = false;
    int m_current_intensity = 0;
    QString m_formatted_text;
    QString m_formatted_color = QStringLiteral("#FF0000");
    QString m_hint_phase_text;
    TextColorSegments m_hint_phase_segments;
    QTimer m_hint_timer;
};

}
