/*
 * Grades parsed earthquake warnings and runs at most one alert sequence at a time on the scrolling
 * bar. A call to trigger moves to the controller's thread, checks settings, magnitude and
 * intensity, and stores the sequence's state before the hint phase begins. That phase flashes the
 * badge and shows the warning with a safety hint until a completed scroll or the fallback timer,
 * whichever comes first, puts the plain warning back. The state then returns to IDLE, and later
 * end events are ignored. A stronger level, or a real warning during a test, replaces the running
 * sequence, while cancel and dispose end it without touching the text.
 */
#include "gui/alert/alert_controller.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "config/config.h"
#include "config/source_types.h"
#include "gui/bar/scrolling_text.h"
#include "record/record_keys.h"
#include "utils/scales/epi_intensity_estimate.h"
#include "utils/scales/warning_validity.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <exception>
#include <limits>

namespace velmora {

namespace {

// These strings leave the class through sequence_started and current_level(), and the header
// spells out the initial "none" itself, so the spellings must stay in step.
const QString kLevelNone = QStringLiteral("none");
const QString kLevelAlert = QStringLiteral("alert");
const QString kLevelFlash = QStringLiteral("flash");

const QString _HINT_ALERT = QStringLiteral("现正发生有感地震。请注意安全");
const QString _HINT_FLASH = QStringLiteral("现正发生强有感地震，请保持冷静，注意保护头部并远离掉落物。");
const QString kHintColor = QStringLiteral("#FFFFFF");
const QString kDefaultRed = QStringLiteral("#FF0000");

// After these a warning text reads as a finished sentence.
const QString _SENTENCE_END_CHARS = QStringLiteral("。！？.!?…」）)'\"】］");

// Inclusive limit shared by the hint wording and the level, so the two agree: 6.0 gives the flash
// level with the strong hint, 5.9 the alert level with the mild one.
constexpr double kStrongIntensity = 6.0;
constexpr int kFallbackWithoutMessageSettingsMs = 300000;
// Bounds of the fallback timer in milliseconds: a tenth of a second up to 24 hours. The upper
// bound still fits in the int that QTimer takes.
constexpr int kMinFallbackMs = 100;
constexpr int kMaxFallbackMs = 86400000;

// Turns a level into a rank so that trigger_here can compare two of them. Any string other than
// the two known levels ranks 0 and so can't cut into a running sequence by strength.
int level_weight(const QString& level)
{
    if (level == kLevelFlash)
        return 2;
    if (level == kLevelAlert)
        return 1;
    return 0;
}

QString what_of(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

QString source_type_key(const ParsedData& parsed)
{
    const QVariant v = parsed.value(keys::source_type);
    if (!v.isValid() || v.isNull())
        return QString();
    return py::str(v).trimmed().toLower();
}

// Both the hint and the level ask this first, so a source on that scale gets no hint text and
// starts no sequence, whatever intensity its message states.
bool excluded_source(const ParsedData& parsed)
{
    return source_types::on_jp_tw_scale(source_type_key(parsed));
}

// Only what the message itself states counts; nothing is estimated.
std::optional<double> positive_epi(const ParsedData& parsed)
{
    const auto epi = effective_epi_for_alert(parsed);
    // The negated comparison also rejects NaN, which a plain "<= 0.0" test would let through.
    if (!epi || !(*epi > 0.0))
        return std::nullopt;
    return epi;
}

QString _hint_text_for_warning(const ParsedData& parsed)
{
    if (excluded_source(parsed))
        return QString();
    const auto epi = positive_epi(parsed);
    if (!epi)
        return QString();
    return *epi >= kStrongIntensity ? _HINT_FLASH : _HINT_ALERT;
}

// Picks the level of a message: magnitude first, then source, then intensity. With a minimum of
// 5.0, a magnitude of 4.9 gives "none" even at a high intensity, while 5.0 with an intensity of
// 6.2 gives "flash".
QString _evaluate_level(const ParsedData& parsed, const AlertConfig& alert)
{
    const QVariant raw = parsed.value(keys::magnitude);
    double magnitude = 0.0;
    // A magnitude that isn't truthy counts as 0.0 and passes only when the effective minimum is
    // zero. One that is truthy but can't be read as a number gets no level at all.
    if (py::truthy(raw)) {
        const auto m = py::to_float(raw);
        if (!m)
            return kLevelNone;
        magnitude = *m;
    }
    const double min_magnitude = alert.min_magnitude > 0.0 ? alert.min_magnitude : 0.0;
    if (magnitude < min_magnitude) {
        log_debug(
            QStringLiteral("AlertController: 震级 %1 未达最低阈值，忽略").arg(py::float_repr(magnitude)));
        return kLevelNone;
    }
    if (excluded_source(parsed))
        return kLevelNone;
    const auto epi = positive_epi(parsed);
    if (!epi)
        return kLevelNone;
    return *epi >= kStrongIntensity ? kLevelFlash : kLevelAlert;
}

// Keeps the text on a single line for the bar. The carriage return is dropped rather than
// replaced, so a "\r\n" pair becomes one space, not two.
QString normalize_live(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    t.remove(QLatin1Char('\r'));
    return t.trimmed();
}

QString hint_block(const QString& hint)
{
    return QStringLiteral("｜ %1 ｜").arg(hint);
}

QString sentence_body(const QString& live)
{
    // The empty check must come first, because back() may not be called on an empty string. Text
    // such as "M5.0" gains a full stop, while text already ending in one of the listed characters
    // stays as it is.
    if (!live.isEmpty() && _SENTENCE_END_CHARS.contains(live.back()))
        return live;
    return live + QStringLiteral("。");
}

// The hint always follows the whole text; it is never inserted into it.
QString _suffix_hint_after_live(const QString& live_text, const QString& hint_text)
{
    const QString live = normalize_live(live_text);
    const QString hint = hint_text.trimmed();
    if (hint.isEmpty())
        return live;
    if (live.isEmpty())
        return hint_block(hint);
    return sentence_body(live) + hint_block(hint);
}

// Coloured twin of _suffix_hint_after_live: joined together, the pieces must give exactly that
// function's text, since the hint phase hands both to the bar in one call. Change the two
// functions together. With neither text nor hint the list is empty.
TextColorSegments _suffix_hint_segments(
    const QString& live_text, const QString& hint_text, const QString& live_color, const QString& hint_color)
{
    const QString live = normalize_live(live_text);
    const QString hint = hint_text.trimmed();
    TextColorSegments pieces;
    if (hint.isEmpty()) {
        if (!live.isEmpty())
            pieces.append({ live, live_color });
        return pieces;
    }
    if (live.isEmpty()) {
        pieces.append({ hint_block(hint), hint_color });
        return pieces;
    }
    pieces.append({ sentence_body(live), live_color });
    pieces.append({ hint_block(hint), hint_color });
    return pieces;
}

QString warning_color_of(const Config& config)
{
    const QString c = config.message_config().warning_color;
    return c.isEmpty() ? kDefaultRed : c;
}

QString event_id_of(const ParsedData& parsed)
{
    const QVariant v = parsed.value(keys::event_id);
    if (!v.isValid() || v.isNull())
        return QString();
    return py::str(v).trimmed();
}

// The real bar. The widget may be deleted by a render back-end switch before
// the window hands over the new one, so every call checks it is still there.
class ScrollingBarTarget : public AlertBarTarget
{
public:
    explicit ScrollingBarTarget(ScrollingBar* bar)
        : m_bar(bar)
        , m_widget(bar ? bar->widget() : nullptr)
    {
    }

    bool update_text(const QString& text, const QString& color, const std::optional<QString>& image_path,
        bool force, const std::optional<QString>& message_type, const std::optional<QVariantMap>& parsed_data,
        const TextColorSegments& segments) override
    {
        if (!alive())
            return false;
        return m_bar->update_text(
            text, color, image_path, force, message_type, parsed_data, std::nullopt, false, segments);
    }
    void set_lead_earthquake_badge_flashing(bool on, int interval_ms, const QString& flash_color) override
    {
        if (alive())
            m_bar->set_lead_earthquake_badge_flashing(on, interval_ms, flash_color);
    }
    void set_alert_flashing(bool on) override
    {
        if (alive())
            m_bar->set_alert_flashing(on);
    }

private:
    bool alive() const { return m_bar && m_widget; }

    // Not owned, and it doesn't become null when the bar goes away. The QPointer beside it is
    // cleared by Qt when the widget is destroyed, so alive() uses the widget to tell whether the
    // bar may still be called.
    ScrollingBar* m_bar;
    QPointer<QWidget> m_widget;
};

} // namespace

// Applies the same source and intensity rules as a sequence through _hint_text_for_warning, but
// doesn't look at the minimum magnitude. The intensity_result argument has no influence on the
// outcome.
std::optional<TextColorSegments> build_warning_hint_segments(const Config& config,
    const ParsedData& parsed_data, const std::optional<QVariantMap>& intensity_result,
    const QString& live_text)
{
    Q_UNUSED(intensity_result);
    if (!config.alert_config().enabled)
        return std::nullopt;
    if (normalize_live(live_text).isEmpty())
        return std::nullopt;
    const QString hint = _hint_text_for_warning(parsed_data);
    if (hint.isEmpty())
        return std::nullopt;
    TextColorSegments pieces = _suffix_hint_segments(live_text, hint, warning_color_of(config), kHintColor);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces;
}

// A null bar leaves the controller without a target. Sequences then still run through their
// states, timer and signals; just the drawing calls are skipped.
AlertController::AlertController(ScrollingBar* bar, Config& config, QObject* parent)
    : AlertController(
        std::unique_ptr<AlertBarTarget>(bar ? new ScrollingBarTarget(bar) : nullptr), config, parent)
{
}

AlertController::AlertController(std::unique_ptr<AlertBarTarget> bar, Config& config, QObject* parent)
    : QObject(parent)
    , m_bar(std::move(bar))
    , m_config(config)
    , m_hint_timer(this)
{
    // Single shot, because the timer closes one hint phase and is started anew by the next. The
    // scroll end leads to the same enter_final_phase, whose state check makes the later of the two
    // do nothing.
    m_hint_timer.setSingleShot(true);
    connect(&m_hint_timer, &QTimer::timeout, this, &AlertController::enter_final_phase);
}

AlertController::~AlertController()
{
    m_hint_timer.stop();
}

void AlertController::set_scrolling_bar(ScrollingBar* bar)
{
    // Just the target changes. State, texts and timer stay, so a running sequence makes its
    // remaining calls on the new bar, but the hint text isn't sent again from here.
    m_bar.reset(bar ? new ScrollingBarTarget(bar) : nullptr);
}

void AlertController::set_bar_target(std::unique_ptr<AlertBarTarget> bar)
{
    m_bar = std::move(bar);
}

bool AlertController::trigger(const ParsedData& parsed_data,
    const std::optional<QVariantMap>& intensity_result, const QString& formatted_text,
    const QString& formatted_color, bool simulate)
{
    Q_UNUSED(intensity_result);
    QThread* home = thread();
    // A blocking queued call to the caller's own thread would deadlock, so that case runs
    // directly. It also runs directly when there is no application object.
    if (!QCoreApplication::instance() || QThread::currentThread() == home)
        return trigger_here(parsed_data, formatted_text, formatted_color, simulate);

    // Each caller gets its own closure, so concurrent callers never share
    // arguments or results; the GUI thread runs them one at a time.
    bool result = false;
    // Capturing by reference works because the caller stays blocked until the closure has run. For
    // the same reason a caller must not hold a lock that the controller's thread may be waiting
    // for.
    const bool queued = QMetaObject::invokeMethod(
        this, [&] { result = trigger_here(parsed_data, formatted_text, formatted_color, simulate); },
        Qt::BlockingQueuedConnection);
    if (!queued) {
        log_warning(QStringLiteral("AlertController.trigger: 主线程排队执行失败: %1")
                        .arg(QStringLiteral("invokeMethod returned false")));
        return false;
    }
    return result;
}

// Does the work of trigger on the controller's thread. Everything that can refuse the warning
// comes before the first change of state, so a refused call leaves a running sequence as it was.
bool AlertController::trigger_here(const ParsedData& parsed_data, const QString& formatted_text,
    const QString& formatted_color, bool simulate)
{
    try {
        const AlertConfig alert = m_config.alert_config();
        // A simulated alert gets past the on/off switch only. It must still reach the minimum
        // magnitude and carry a usable intensity, or no sequence starts.
        if (!simulate && !alert.enabled)
            return false;
        const QString level = _evaluate_level(parsed_data, alert);
        if (level == kLevelNone)
            return false;

        // Only the exact id is compared: an aggregate feed may deliver one event twice.
        const QString event_id = event_id_of(parsed_data);
        // An empty id never counts as a repeat; such a warning is judged by its level alone. A
        // repeat is ignored even when its level is higher, but once the sequence has ended the
        // same id can start a new one.
        if (!event_id.isEmpty() && event_id == m_current_event_id && m_state != AlertState::IDLE) {
            log_debug(QStringLiteral("AlertController: 同事件重复触发，忽略 event_id=%1").arg(event_id));
            return false;
        }
        if (m_state != AlertState::IDLE) {
            // Only a stronger level cuts in, so warnings in quick succession
            // do not cut each other off.
            // A real warning always cuts into an alert test.
            const bool real_over_test = m_simulated && !simulate;
            // Equal levels don't cut in: alert against alert is 1 <= 1 and is refused, while flash
            // against alert is 2 <= 1, which is false, and goes on. A real warning skips this
            // comparison when a test is running.
            if (!real_over_test && level_weight(level) <= level_weight(m_current_level)) {
                log_debug(QStringLiteral("AlertController: 抢占失败（新等级未超过当前），忽略 new=%1 cur=%2")
                              .arg(level, m_current_level));
                return false;
            }
            log_info(QStringLiteral("AlertController: 抢占当前序列 cur_event=%1 -> new_event=%2 level %3->%4")
                         .arg(m_current_event_id, event_id, m_current_level, level));
            // The replaced sequence ends here without sequence_finished. Listeners next see
            // sequence_started for the new event, so they can't count on the two signals coming in
            // pairs.
            m_hint_timer.stop();
            stop_flashing();
        }

        const auto epi = positive_epi(parsed_data);
        m_current_event_id = event_id;
        m_current_level = level;
        m_simulated = simulate;
        // The rounded value is used for the log line only; level and hint are chosen from the
        // unrounded intensity.
        m_current_intensity = epi ? int(py::round_int(*epi)) : 0;
        m_formatted_text = formatted_text;
        m_formatted_color = formatted_color.isEmpty() ? kDefaultRed : formatted_color;
        enter_hint_phase(parsed_data);
        return true;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("AlertController.trigger 失败: %1").arg(what_of(e)));
    } catch (...) {
        log_error(QStringLiteral("AlertController.trigger 失败: %1").arg(QStringLiteral("unknown error")));
    }
    // Reached only after an exception. Going back to IDLE keeps a half-started sequence from
    // blocking later warnings of the same or a lower level.
    dispose();
    return false;
}

// Expects the event fields and texts to be stored already by trigger_here. Standard exceptions
// from the bar are logged and passed over, so that the signal is still sent and the timer still
// started; without the timer, a bar that never reports a scroll end would keep the sequence in
// HINT.
void AlertController::enter_hint_phase(const ParsedData& parsed_data)
{
    m_state = AlertState::HINT;
    const AlertConfig alert = m_config.alert_config();
    // Before the text, so that the bar lays the new line out right of the badge.
    try {
        if (m_bar) {
            m_bar->set_lead_earthquake_badge_flashing(true,
                alert.flash_interval_ms > 0 ? alert.flash_interval_ms : 400,
                alert.flash_color.isEmpty() ? kDefaultRed : alert.flash_color);
        }
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("AlertController 启动闪烁失败: %1").arg(what_of(e)));
    }

    const QString live = m_formatted_text.trimmed();
    const QString hint = _hint_text_for_warning(parsed_data);
    m_hint_phase_text = _suffix_hint_after_live(live, hint);
    // The warning part takes its colour from the settings, not from the caller. The colour given
    // to trigger is kept for the final phase.
    m_hint_phase_segments = _suffix_hint_segments(live, hint, warning_color_of(m_config), kHintColor);

    log_info(QStringLiteral("AlertController: 进入提示期 event_id=%1 level=%2 intensity=%3")
                 .arg(m_current_event_id, m_current_level)
                 .arg(m_current_intensity));
    try {
        if (m_bar) {
            m_bar->update_text(m_hint_phase_text, kHintColor, std::nullopt, true, std::nullopt, std::nullopt,
                m_hint_phase_segments);
        }
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("AlertController 更新滚动文本失败: %1").arg(what_of(e)));
    }

    Q_EMIT sequence_started(m_current_event_id, m_current_level);
    m_hint_timer.start(fallback_duration_ms(parsed_data));
}

// Works out how long the hint may stay when no scroll end arrives. A known remaining validity is
// cut to whole milliseconds, so 12.3456 s gives 12345; an unknown one uses the maximum for the
// source type, and an infinite one the 24-hour cap. Settings are read once here, so changing them
// doesn't alter a running timer.
int AlertController::fallback_duration_ms(const ParsedData& parsed_data) const
{
    double ms = kFallbackWithoutMessageSettingsMs;
    const MessageConfig mc = m_config.message_config();
    const auto remaining = warning_shock_validity_remaining_seconds(parsed_data, mc);
    if (!remaining) {
        const QVariant st = parsed_data.value(keys::source_type);
        const QString source_type = st.isValid() && !st.isNull() ? py::str(st) : QString();
        ms = warning_shock_validity_max_seconds(source_type, mc) * 1000.0;
    } else if (std::isinf(*remaining)) {
        ms = kMaxFallbackMs;
    } else {
        ms = std::trunc(std::max(0.0, *remaining) * 1000.0);
    }
    // Written as a negation so that NaN also ends up at the minimum and never reaches the int
    // conversion. A validity that has run out gives 0 and therefore 100 ms, which still lets the
    // timer close the phase.
    if (!(ms >= kMinFallbackMs))
        return kMinFallbackMs;
    if (ms > kMaxFallbackMs)
        return kMaxFallbackMs;
    return int(ms);
}

// After the timer has already closed the phase the state is IDLE, so a late scroll end returns
// false and the caller can treat it as an ordinary one.
bool AlertController::consume_scroll_completed_for_hint_phase()
{
    if (m_state != AlertState::HINT)
        return false;
    enter_final_phase();
    return true;
}

void AlertController::enter_final_phase()
{
    if (m_state != AlertState::HINT)
        return;
    m_hint_timer.stop();
    // FINAL lasts only until reset() below. While the plain text is being put back,
    // alert_sequence_active() therefore still answers true.
    m_state = AlertState::FINAL;
    // Copied because reset() clears the member before the signal needs it.
    const QString ended = m_current_event_id;
    log_info(QStringLiteral("AlertController: 切换为纯预警条文 event_id=%1").arg(ended));
    stop_flashing();
    if (!m_formatted_text.isEmpty()) {
        try {
            // Message type "warning": the bar draws it in the configured warning colour.
            if (m_bar) {
                m_bar->update_text(m_formatted_text, m_formatted_color, std::nullopt, true,
                    QStringLiteral("warning"), std::nullopt, {});
            }
        } catch (const std::exception& e) {
            log_debug(QStringLiteral("AlertController 更新滚动文本失败: %1").arg(what_of(e)));
        }
    }
    // Must come before the signal: a slot that starts the next warning directly then finds the
    // controller idle, and its new state isn't wiped afterwards.
    reset();
    Q_EMIT sequence_finished(ended);
}

void AlertController::cancel(const QString& event_id)
{
    if (QCoreApplication::instance() && QThread::currentThread() != thread()) {
        // The closure runs later, when the caller's string may be gone, so it carries its own
        // copy. The id is compared with whichever sequence is running at that moment.
        const QString id = event_id;
        QMetaObject::invokeMethod(
            this, [this, id] { cancel_here(id); }, Qt::QueuedConnection);
        return;
    }
    cancel_here(event_id);
}

void AlertController::cancel_here(const QString& event_id)
{
    try {
        if (m_state == AlertState::IDLE)
            return;
        // Trimmed because event_id_of stores trimmed ids. A sequence that has no id can be ended
        // only by an empty argument.
        const QString id = event_id.trimmed();
        if (!id.isEmpty() && id != m_current_event_id)
            return;
        const QString cancelled = m_current_event_id;
        log_info(QStringLiteral("AlertController: 取消序列 event_id=%1").arg(cancelled));
        m_hint_timer.stop();
        stop_flashing();
        reset();
        // The bar text stays: the caller decides what to show next.
        Q_EMIT sequence_finished(cancelled);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("AlertController.cancel 失败: %1").arg(what_of(e)));
    }
}

void AlertController::dispose()
{
    try {
        m_hint_timer.stop();
        stop_flashing();
        reset();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("AlertController.dispose 失败: %1").arg(what_of(e)));
    }
}

// Each call has its own catch-all, so a failure in the first doesn't leave the second kind of
// flashing on, and cleanup paths such as dispose() can carry on to reset().
void AlertController::stop_flashing()
{
    if (!m_bar)
        return;
    try {
        m_bar->set_lead_earthquake_badge_flashing(false, 400, kDefaultRed);
    } catch (...) {
    }
    try {
        m_bar->set_alert_flashing(false);
    } catch (...) {
    }
}

// Clears what describes the running sequence but not the hint text and segments, which stay
// readable through their getters until the next hint phase overwrites them. It doesn't stop the
// timer or the flashing; callers do that first.
void AlertController::reset()
{
    m_state = AlertState::IDLE;
    m_current_event_id.clear();
    m_current_level = kLevelNone;
    m_simulated = false;
    m_current_intensity = 0;
    m_formatted_text.clear();
    m_formatted_color = kDefaultRed;
}

}
