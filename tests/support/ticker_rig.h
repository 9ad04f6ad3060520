/*
 * Drives a real Ticker by hand and records what it asks of its surroundings. A test calls open(),
 * delivers records, ticks, and ends the scroll itself, then reads the bar, the alert's lists or
 * the feedback's calls. The ticker works on raw pointers to the bar and alert and on a reference
 * to the settings, so these must outlive it. Only the feedback locks its list, since drawing may
 * happen on another thread.
 */
#pragma once

#include <atomic>

// The ticker with recording parts: a bar that keeps its line until the test
// ends the scroll, an alert sequence and feedback that note their calls, on
// an injected clock and a real settings file in a temporary folder. No
// widget, no GUI application.

#include "base/clock.h"
#include "base/time_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "ticker/ticker.h"
#include "utils/text/message_processor.h"

#include "support/env.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmora::test {

// The bar's rules as the state machine meets them: a line scrolls until its
// end, and an unforced line is refused meanwhile.
class RecordingBar : public TickerBar
{
public:
    inline static const QString kLoading = QStringLiteral("<loading>");

    bool update_text(const QString& text, const QString&, const std::optional<QString>&, bool force,
        const std::optional<QString>&, const std::optional<QVariantMap>&, const std::optional<QString>&, bool,
        const TextColorSegments& segments) override
    {
        // A refused line changes nothing: the old text stays and goes on scrolling.
        if (scrolling && !force)
            return false;
        QString line;
        for (const auto& piece : segments)
            line += piece.first;
        // Coloured segments win over the plain text: with text "A" and segments "x " and "y" the
        // bar holds "x y". A line that is blank after trimming does not count as scrolling.
        m_line = (segments.isEmpty() ? text : line).trimmed();
        scrolling = !m_line.isEmpty();
        return true;
    }
    void show_loading_message() override
    {
        // Forced, so it replaces even a line that is still scrolling.
        update_text(kLoading, QStringLiteral("#01FF00"), std::nullopt, true, std::nullopt, std::nullopt,
            std::nullopt, false, {});
    }
    bool is_scrolling() const override { return scrolling; }
    QString current_text() const override { return m_line; }
    void set_lead_earthquake_badge_flashing(bool enabled) override { badge_flashing = enabled; }
    void preload_image_url(const QString& url) override { preloads << url; }
    void update_current_image(const QString& path) override { image_updates << path; }

    bool scrolling = false;
    bool badge_flashing = false;
    QStringList preloads;
    QStringList image_updates;

private:
    QString m_line;
};

class RecordingAlert : public AlertSequence
{
public:
    bool trigger(const ParsedData& parsed, const std::optional<QVariantMap>&, const QString& text,
        const QString&, bool simulate) override
    {
        triggers << text;
        last_record = parsed;
        last_simulate = simulate;
        // A refused trigger leaves the bar alone. The call goes through the base class pointer,
        // whose declaration supplies the default arguments that RecordingBar's override does not
        // repeat.
        if (draw_on && accept_trigger)
            draw_on->update_text(
                text + QStringLiteral(" 请注意避险"), QStringLiteral("#FF0000"), std::nullopt, true);
        return accept_trigger;
    }
    void cancel(const QString& event_id) override { cancels << event_id; }
    bool consume_scroll_completed_for_hint_phase() override { return false; }
    // The ticker is told that no sequence is active even after an accepted trigger.
    bool alert_sequence_active() const override { return false; }
    void dispose() override { }

    QStringList triggers;
    QStringList cancels;
    ParsedData last_record;
    bool last_simulate = false;
    bool accept_trigger = true;
    // Draws the line at once, as the real sequence does when it starts.
    TickerBar* draw_on = nullptr;
};

class RecordingFeedback : public TickerFeedback
{
public:
    std::optional<QString> render_beachball(
        const QString& plane, const QVariantMap& parsed, const std::optional<QString>& event_id) override
    {
        // A test holds the drawing back to have the line on show first.
        while (hold_renders)
            QThread::msleep(2);
        const QString name = QThread::currentThread()->objectName();
        // Locked only after the wait, so calls() stays usable while a drawing is held back.
        QMutexLocker lock(&m_mutex);
        // One entry reads thread|plane|event|raw, with "-" for a missing event id and "slim" when
        // the record has no raw_data.
        m_render_calls << QStringLiteral("%1|%2|%3|%4")
                              .arg(name, plane, event_id.value_or("-"),
                                  parsed.contains("raw_data") ? "raw" : "slim");
        // Only a path is returned; no image is written.
        return QStringLiteral("/tmp/cmt_beachball_test.png");
    }
    QStringList calls()
    {
        QMutexLocker lock(&m_mutex);
        return m_render_calls;
    }

    // Atomic because the test changes it while a drawing thread may be polling it.
    std::atomic<bool> hold_renders { false };

private:
    QMutex m_mutex;
    QStringList m_render_calls;
};

inline ParsedData rec(std::initializer_list<std::pair<const char*, QVariant>> fields)
{
    ParsedData r;
    // A field named twice keeps its last value.
    for (const auto& [k, v] : fields)
        r.insert(QString::fromLatin1(k), v);
    return r;
}

inline QString shock_ago(double seconds)
{
    // Seconds count backwards from the clock: 10 becomes -10000 ms, and a negative argument gives
    // a time in the future.
    return to_display_text(velmora::clock::now().addMSecs(qint64(-seconds * 1000)));
}

inline ParsedData cea_warning(
    const QString& event_id, int updates, double age_s = 10, const QString& place = "四川成都市")
{
    return rec({ { "type", "warning" }, { "source_type", "cea" }, { "organization", "中国地震预警网" },
        { "updates", updates }, { "place_name", place }, { "magnitude", 5.2 }, { "depth", 10 },
        { "event_id", event_id }, { "shock_time", shock_ago(age_s) } });
}

inline ParsedData report(const QString& source_type, const QString& place, double magnitude = 4.5)
{
    // The shock lies 600 s, ten minutes, back, and the record carries no event_id.
    return rec({ { "type", "report" }, { "source_type", source_type }, { "place_name", place },
        { "magnitude", magnitude }, { "depth", 10 }, { "shock_time", shock_ago(600) } });
}

class TickerTest : public ::testing::Test
{
protected:
    // Builds and starts the ticker; `edit` adjusts the settings first.
    void open(const std::function<void(ConfigState&)>& edit = nullptr,
        const std::function<void(TickerTimings&)>& edit_timings = nullptr)
    {
        // On a second open() the old ticker has to go before the settings and parts it points to
        // are replaced.
        m_ticker.reset();
        m_cfg = std::make_unique<Config>(test::make_temp_dir());
        m_cfg->update([&](ConfigState& st) {
            // Set before `edit` runs, so a test can switch the source back on.
            st.enabled_sources.set(NERITH_MASTER_KEY, false);
            if (edit)
                edit(st);
        });
        m_bar = std::make_unique<RecordingBar>();
        m_alert = std::make_unique<RecordingAlert>();
        m_feedback = std::make_shared<RecordingFeedback>();
        TickerTimings timings;
        timings.autostart = false;
        // With no delay, the single processEvents() call in tick() can carry out the switch
        // without real waiting.
        timings.switch_to_report_ms = 0;
        if (edit_timings)
            edit_timings(timings);
        m_ticker = std::make_unique<Ticker>(*m_cfg, timings);
        m_ticker->set_bar(m_bar.get());
        m_ticker->set_alert(m_alert.get());
        m_ticker->set_feedback(m_feedback);
        // Started last, when the bar, alert and feedback are all in place.
        m_ticker->start();
    }

    void TearDown() override
    {
        // The ticker holds a reference to the settings, so it is destroyed first.
        m_ticker.reset();
        m_cfg.reset();
    }

    void deliver(const QString& key, const ParsedData& parsed)
    {
        // No tick follows, so a test can hand over several records before the first one.
        m_ticker->process_message_received(key, parsed);
    }
    // One batch tick plus the zero-delay switch it may schedule.
    void tick()
    {
        m_ticker->process_batch_tick();
        QCoreApplication::processEvents();
    }
    void deliver_and_tick(const QString& key, const ParsedData& parsed)
    {
        deliver(key, parsed);
        tick();
    }
    // The line on show leaves the bar; the state machine runs from there.
    void finish_scroll()
    {
        // Cleared before the ticker is told, because the bar would refuse an unforced next line
        // while the flag is set.
        m_bar->scrolling = false;
        m_ticker->on_scroll_completed();
    }
    QString bar_text() const { return m_bar->current_text(); }
    QString display_type() const
    {
        // The placeholder keeps "no type yet" apart from an empty type.
        return m_ticker->display().current_display_type().value_or(QStringLiteral("<unset>"));
    }
    QString text_of(const ParsedData& parsed) const
    {
        // Uses the ticker's own processor, so expected texts follow its wording and settings; a
        // record it gives no text for yields an empty string.
        return m_ticker->message_processor().format_message(parsed).value_or("");
    }

    // Declared first, so it is built before the ticker and destroyed after it.
    velmora::clock::ManualClock m_clock { QDateTime::currentDateTimeUtc() };
    std::unique_ptr<Config> m_cfg;
    std::unique_ptr<RecordingBar> m_bar;
    std::unique_ptr<RecordingAlert> m_alert;
    std::shared_ptr<RecordingFeedback> m_feedback;
    std::unique_ptr<Ticker> m_ticker;
};

}
