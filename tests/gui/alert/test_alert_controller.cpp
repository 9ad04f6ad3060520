/*
 * Checks how a warning record becomes a timed sequence on the scrolling bar: whether it starts and
 * at which level, what may replace it, how long the hint stays, and how a scroll end, timeout,
 * cancel or dispose ends it. Most tests use a Rig, whose controller draws on a recording target,
 * and compare the recorded calls with the controller's state and signals. Reading the record
 * empties it, so a test drains it before the step it wants to examine. The last test drives a real
 * bar instead.
 */
#include "gui/alert/alert_controller.h"

#include "base/clock.h"
#include "base/time_utils.h"
#include "config/config.h"
#include "gui/scrolling_bar_checks.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <thread>

using namespace velmora;

namespace {

// The expected wording is spelled out here, so a change of the controller's hint text fails the
// tests. kFelt goes with level "alert" and kStrong with level "flash".
const QString kFelt = QStringLiteral("现正发生有感地震。请注意安全");
const QString kStrong = QStringLiteral("现正发生强有感地震，请保持冷静，注意保护头部并远离掉落物。");

// One call on the bar, whichever method it was. Fields that the method has no argument for keep
// their defaults, so a "flash" entry carries only its switch and the thread.
struct BarCall
{
    QString what; // "text", "badge", "flash"
    bool on = false;
    QString text;
    QString color;
    bool force = false;
    bool has_image = false;
    std::optional<QString> message_type;
    bool has_parsed = false;
    TextColorSegments segments;
    int interval = 0;
    // Set in push(), inside the call itself, so it names the thread on which the controller
    // touched the bar. It is compared, never dereferenced.
    QThread* thread = nullptr;
};

// Kept apart from the bar because the controller takes ownership of the bar; the test reads the
// calls here. The mutex is needed because a call could arrive from a worker thread.
struct Recording
{
    QMutex mutex;
    QList<BarCall> calls;

    // Copies and clears under one lock, so a call arriving meanwhile is either in this result or
    // in the next one, never lost or seen twice.
    QList<BarCall> take()
    {
        QMutexLocker lock(&mutex);
        QList<BarCall> out = calls;
        calls.clear();
        return out;
    }
    // Short form for checking order: an "on" call ends in "+", an "off" call in "-", and a text
    // call has no sign, as in "badge-", "flash-", "badge+", "text". It empties the record as
    // take() does.
    QStringList kinds()
    {
        QStringList out;
        for (const BarCall& c : take())
            out << (c.what == QLatin1String("text")
                    ? c.what
                    : c.what + (c.on ? QStringLiteral("+") : QStringLiteral("-")));
        return out;
    }
};

// Holds only a reference to the Recording, which therefore has to outlive the controller that owns
// this bar.
class RecordingBar : public AlertBarTarget
{
public:
    explicit RecordingBar(Recording& rec)
        : m_rec(rec)
    {
    }
    bool update_text(const QString& text, const QString& color, const std::optional<QString>& image_path,
        bool force, const std::optional<QString>& message_type, const std::optional<QVariantMap>& parsed_data,
        const TextColorSegments& segments) override
    {
        BarCall c;
        c.what = QStringLiteral("text");
        c.text = text;
        c.color = color;
        c.force = force;
        c.has_image = image_path.has_value();
        c.message_type = message_type;
        c.has_parsed = parsed_data.has_value();
        c.segments = segments;
        push(c);
        // Each text counts as accepted, so these tests do not cover a bar that refuses an update.
        return true;
    }
    void set_lead_earthquake_badge_flashing(bool on, int interval_ms, const QString& flash_color) override
    {
        BarCall c;
        c.what = QStringLiteral("badge");
        c.on = on;
        c.interval = interval_ms;
        c.color = flash_color;
        push(c);
    }
    void set_alert_flashing(bool on) override
    {
        BarCall c;
        c.what = QStringLiteral("flash");
        c.on = on;
        push(c);
    }

private:
    void push(BarCall c)
    {
        c.thread = QThread::currentThread();
        QMutexLocker lock(&m_rec.mutex);
        m_rec.calls.append(c);
    }
    Recording& m_rec;
};

// Builds the smallest record the tests need. An invalid QVariant or an empty id leaves its key out
// altogether, which keeps "missing" distinct from a value of zero.
ParsedData warning(const QVariant& magnitude, const QVariant& intensity,
    const QString& event_id = QStringLiteral("e1"), const QString& source_type = QStringLiteral("cea"))
{
    ParsedData p;
    p.insert(QStringLiteral("type"), QStringLiteral("warning"));
    p.insert(QStringLiteral("source_type"), source_type);
    if (magnitude.isValid())
        p.insert(QStringLiteral("magnitude"), magnitude);
    if (intensity.isValid())
        p.insert(QStringLiteral("epiIntensity"), intensity);
    if (!event_id.isEmpty())
        p.insert(QStringLiteral("event_id"), event_id);
    return p;
}

// The member order matters: the bar refers to rec and the controller is built on config, so both
// are declared before ctl and destroyed after it.
struct Rig
{
    Config config { velmora::test::make_temp_dir(QStringLiteral("alert")) };
    Recording rec;
    AlertController ctl { std::make_unique<RecordingBar>(rec), config };

    explicit Rig(bool enabled = true)
    {
        AlertConfig a = config.alert_config();
        a.enabled = enabled;
        config.set_alert_config(a);
    }
    // Copies the whole settings group, edits it and sets it back. The controller already exists by
    // then, so tests that use this also rely on it seeing later changes.
    void set_alert(const std::function<void(AlertConfig&)>& edit)
    {
        AlertConfig a = config.alert_config();
        edit(a);
        config.set_alert_config(a);
    }
    void set_message(const std::function<void(MessageConfig&)>& edit)
    {
        MessageConfig m = config.message_config();
        edit(m);
        config.set_message_config(m);
    }
    // Returns the newest text call and drops everything else recorded so far, badge and flash
    // calls included. Without a text call the result is a default BarCall with an empty text.
    BarCall last_text()
    {
        BarCall found;
        for (const BarCall& c : rec.take())
            if (c.what == QLatin1String("text"))
                found = c;
        return found;
    }
};

QString joined(const TextColorSegments& segments)
{
    QString s;
    for (const auto& piece : segments)
        s += piece.first;
    return s;
}

} // namespace

// Each row sends one record through trigger() and checks that the return value, the active state,
// the start signal and the shown hint agree. A refused record must leave no call on the bar.
TEST(AlertLevel, levelAndHintFollowMagnitudeSourceAndIntensity)
{
    struct Case
    {
        const char* name;
        QString source_type;
        QVariant magnitude;
        QVariant intensity;
        bool enabled;
        bool simulate;
        double min_magnitude;
        QString level; // empty: no sequence
    };
    const QVariant none;
    // The rows sit on both sides of the intensity limits: 5.9 gives "alert" and 6.0 "flash", while
    // 0.2 still starts a sequence and 0.0 does not. A missing magnitude counts as 0, so it passes
    // a minimum of 0.0 and fails one of 3.0.
    const Case cases[] = {
        { "felt band", "cea", 5.0, 5.9, true, false, 3.0, "alert" },
        { "strong from 6.0", "cea", 5.0, 6.0, true, false, 3.0, "flash" },
        { "intensity as text with 度", "cea", 5.0, QStringLiteral("7度"), true, false, 3.0, "flash" },
        { "small positive intensity is felt", "cea", 5.0, 0.2, true, false, 3.0, "alert" },
        { "Japanese source never alerts", "wolfx_jma_eew", 7.5, 7.0, true, false, 3.0, "" },
        { "excluded type is trimmed and lower-cased", " CWA ", 7.5, 7.0, true, false, 3.0, "" },
        { "below the minimum even when simulated", "cea", 2.9, 7.0, true, true, 3.0, "" },
        { "unreadable magnitude", "cea", QStringLiteral("abc"), 7.0, true, false, 3.0, "" },
        { "magnitude as text", "cea", QStringLiteral("5.5"), 7.0, true, false, 3.0, "flash" },
        { "absent magnitude counts 0 against a zero minimum", "cea", none, 5.0, true, false, 0.0, "alert" },
        { "absent magnitude fails a positive minimum", "cea", none, 5.0, true, false, 3.0, "" },
        { "no intensity", "cea", 6.0, none, true, false, 3.0, "" },
        { "zero intensity", "cea", 6.0, 0.0, true, false, 3.0, "" },
        { "switched off", "cea", 6.0, 7.0, false, false, 3.0, "" },
        { "simulation lifts only the switch", "cea", 6.0, 7.0, false, true, 3.0, "flash" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.enabled);
        rig.set_alert([&](AlertConfig& a) { a.min_magnitude = c.min_magnitude; });
        // Connected before trigger(), because the signal is emitted during that call; the count is
        // read without running the event loop.
        QSignalSpy started(&rig.ctl, &AlertController::sequence_started);
        const ParsedData p = warning(c.magnitude, c.intensity, QStringLiteral("e1"), c.source_type);
        const bool ok = rig.ctl.trigger(
            p, std::nullopt, QStringLiteral("某地发生地震"), QStringLiteral("#FF0000"), c.simulate);
        EXPECT_EQ(ok, !c.level.isEmpty());
        EXPECT_EQ(rig.ctl.alert_sequence_active(), ok);
        if (!ok) {
            EXPECT_TRUE(rig.rec.take().isEmpty());
            EXPECT_EQ(started.count(), 0);
            continue;
        }
        ASSERT_EQ(started.count(), 1);
        EXPECT_EQ(started[0][0].toString(), QStringLiteral("e1"));
        EXPECT_EQ(started[0][1].toString(), c.level);
        const QString hint = c.level == QLatin1String("flash") ? kStrong : kFelt;
        // The text passed in has no closing mark, so a 。 is expected between it and the hint.
        EXPECT_EQ(rig.last_text().text, QStringLiteral("某地发生地震。｜ %1 ｜").arg(hint));
    }

    // The state machine's helper agrees with the sequence on who gets a hint.
    Rig rig;
    EXPECT_FALSE(build_warning_hint_segments(
        rig.config, warning(7.5, 7.0, "x", "wolfx_jma_eew"), std::nullopt, QStringLiteral("文本")));
    const auto strong = build_warning_hint_segments(
        rig.config, warning(5.0, QStringLiteral("7度")), std::nullopt, QStringLiteral("文本"));
    ASSERT_TRUE(strong);
    EXPECT_EQ(strong->last().first, QStringLiteral("｜ %1 ｜").arg(kStrong));
}

// A running sequence gives way only if the event id differs and the new level is higher. Magnitude
// is 5.0 throughout, so intensity alone sets the level: 5.0 and 5.5 give "alert", 6.5 and 7.0 give
// "flash".
TEST(AlertPreemption, onlyAStrongerOtherEventCutsIn)
{
    struct Case
    {
        const char* name;
        double first_epi;
        double second_epi;
        QString second_id;
        bool replaced;
        // The refusals look the same from outside, since trigger() returns false in each. The log
        // line tells a repeated id from a level that is not high enough.
        const char* log_fragment;
    };
    const Case cases[] = {
        { "flash replaces alert", 5.0, 6.5, "e2", true,
            "抢占当前序列 cur_event=e1 -> new_event=e2 level alert->flash" },
        { "alert never replaces alert", 5.0, 5.5, "e2", false,
            "抢占失败（新等级未超过当前），忽略 new=alert cur=alert" },
        { "alert never replaces flash", 6.5, 5.0, "e2", false, "new=alert cur=flash" },
        { "flash never replaces flash", 6.5, 7.0, "e2", false, "new=flash cur=flash" },
        { "same id never, even stronger", 5.0, 7.0, "e1", false, "同事件重复触发，忽略 event_id=e1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        velmora::test::LogCapture log;
        QSignalSpy finished(&rig.ctl, &AlertController::sequence_finished);
        ASSERT_TRUE(rig.ctl.trigger(warning(5.0, c.first_epi, "e1"), std::nullopt, QStringLiteral("第一条")));
        const QString first_line = rig.ctl.hint_phase_text();
        const int first_timer = rig.ctl.hint_timer().remainingTime();
        // Drops the calls of the first sequence, so that whatever is recorded next comes from the
        // second trigger().
        rig.rec.take();
        const bool ok = rig.ctl.trigger(
            warning(5.0, c.second_epi, c.second_id), std::nullopt, QStringLiteral("第二条"));
        EXPECT_EQ(ok, c.replaced);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.log_fragment))) << log.lines().join('\n').toStdString();
        EXPECT_EQ(finished.count(), 0); // a replaced sequence is not reported as finished
        EXPECT_EQ(rig.ctl.state(), AlertState::HINT);
        if (c.replaced) {
            EXPECT_EQ(rig.ctl.current_event_id(), c.second_id);
            EXPECT_EQ(rig.ctl.current_level(), QStringLiteral("flash"));
            // The old badge and flash go off before the new badge comes on. In the reverse order
            // the clean-up would switch off the badge of the new sequence.
            EXPECT_EQ(rig.rec.kinds(), (QStringList { "badge-", "flash-", "badge+", "text" }));
            EXPECT_TRUE(rig.ctl.hint_phase_text().startsWith(QStringLiteral("第二条。")));
        } else {
            EXPECT_EQ(rig.ctl.current_event_id(), QStringLiteral("e1"));
            EXPECT_TRUE(rig.rec.take().isEmpty());
            EXPECT_EQ(rig.ctl.hint_phase_text(), first_line);
            // A refused trigger must not restart the countdown. The remaining time may only
            // shrink, or stay equal if no millisecond has passed.
            EXPECT_LE(rig.ctl.hint_timer().remainingTime(), first_timer);
        }
    }

    // After the sequence ended, the same id starts a new one.
    Rig rig;
    ASSERT_TRUE(rig.ctl.trigger(warning(5.0, 5.0, "e1"), std::nullopt, QStringLiteral("文本")));
    EXPECT_TRUE(rig.ctl.consume_scroll_completed_for_hint_phase());
    EXPECT_TRUE(rig.ctl.trigger(warning(5.0, 5.0, "e1"), std::nullopt, QStringLiteral("文本")));
}

// The hint lasts for the validity window minus the age of the shock, held between 100 ms and one
// day. With a window of 300 s and a shock 100 s ago, 200 s remain, so the timer is set to 200000
// ms.
TEST(AlertFallback, hintPhaseLastsTheRemainingValidityWithinBounds)
{
    const QDateTime t0 = QDateTime(QDate(2026, 5, 12), QTime(6, 28, 0), Qt::UTC);
    // The clock stands still during the test, so the age of a shock is exact and intervals can be
    // compared for equality.
    clock::ManualClock manual(t0);
    // Steps the clock back, takes the display string of that moment and returns to t0. The shock
    // time thus has the program's own display format and zone, with no conversion repeated here.
    auto shock_at = [&](double seconds_before) {
        manual.set(t0.addMSecs(qint64(-seconds_before * 1000)));
        const QString s = now_display_str();
        manual.set(t0);
        return s;
    };
    struct Case
    {
        const char* name;
        QString source_type;
        QVariant shock_time;
        bool expiry_disabled;
        int validity_seconds;
        int expected_ms;
    };
    const QVariant none;
    // A shock 299.95 s ago leaves about 50 ms of 300 s at most, which is raised to 100. A window
    // of 100000 s would be 100000000 ms and is cut to 86400000. The source wolfx_sc_eew gets 600 s
    // although 300 is configured.
    const Case cases[] = {
        { "no origin time: whole window", "cea", none, false, 300, 300000 },
        { "no origin time, longer window of the source", "wolfx_sc_eew", none, false, 300, 600000 },
        { "unreadable origin time", "cea", QStringLiteral("昨天"), false, 300, 300000 },
        { "remaining validity", "cea", shock_at(100), false, 300, 200000 },
        { "expiry disabled for testing", "cea", shock_at(100), true, 300, 86400000 },
        { "under 0.1 s", "cea", shock_at(299.95), false, 300, 100 },
        { "already expired", "cea", shock_at(1000), false, 300, 100 },
        { "capped at a day", "cea", none, false, 100000, 86400000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.set_message([&](MessageConfig& m) {
            m.disable_warning_expiry_for_test = c.expiry_disabled;
            m.warning_shock_validity_seconds = c.validity_seconds;
        });
        ParsedData p = warning(5.0, 5.0, "e1", c.source_type);
        if (c.shock_time.isValid())
            p.insert(QStringLiteral("shock_time"), c.shock_time);
        ASSERT_TRUE(rig.ctl.trigger(p, std::nullopt, QStringLiteral("文本")));
        EXPECT_TRUE(rig.ctl.hint_timer().isActive());
        EXPECT_TRUE(rig.ctl.hint_timer().isSingleShot());
        // interval() keeps the value the timer was started with, whereas remainingTime() would
        // depend on how fast the test runs.
        EXPECT_EQ(rig.ctl.hint_timer().interval(), c.expected_ms);
    }
}

TEST(AlertFallback, timeoutPutsThePlainWarningBack)
{
    Rig rig;
    rig.set_message([](MessageConfig& m) { m.warning_color = QStringLiteral("#FF8800"); });
    ParsedData p = warning(5.0, 5.0, "e9");
    p.insert(QStringLiteral("shock_time"), QStringLiteral("2000-01-01 00:00:00")); // long expired: 100 ms
    QSignalSpy finished(&rig.ctl, &AlertController::sequence_finished);
    ASSERT_TRUE(rig.ctl.trigger(p, std::nullopt, QStringLiteral("原文"), QStringLiteral("#FF0000")));
    rig.rec.take();
    // The timeout is due after 100 ms; the limit of 5000 ms only bounds a run in which the signal
    // never comes.
    ASSERT_TRUE(velmora::test::run_until([&] { return finished.count() == 1; }, 5000));
    EXPECT_EQ(finished[0][0].toString(), QStringLiteral("e9"));
    EXPECT_EQ(rig.ctl.state(), AlertState::IDLE);
    const QList<BarCall> calls = rig.rec.take();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].what, QStringLiteral("badge"));
    EXPECT_FALSE(calls[0].on);
    EXPECT_EQ(calls[1].what, QStringLiteral("flash"));
    EXPECT_FALSE(calls[1].on);
    EXPECT_EQ(calls[2].text, QStringLiteral("原文"));
    // This is the colour given to trigger(), not the configured warning colour. The test sets the
    // two differently so that a mix-up shows.
    EXPECT_EQ(calls[2].color, QStringLiteral("#FF0000"));
    EXPECT_EQ(calls[2].message_type, QStringLiteral("warning"));
    EXPECT_TRUE(calls[2].force);
    EXPECT_TRUE(calls[2].segments.isEmpty());
    EXPECT_FALSE(rig.ctl.consume_scroll_completed_for_hint_phase());
}

// The line is built from two pieces: the tidied text in the configured warning colour, then the
// hint in white. The colour passed to trigger() must not appear here, as it belongs to the plain
// text shown afterwards.
TEST(AlertHintLine, hintFollowsTheWholeTextAsWhitePiece)
{
    struct Case
    {
        const char* name;
        QString live;
        double epi;
        QString body; // empty: the hint alone
    };
    // A 。 is added only where the text does not already end in a closing mark such as 。, ） or ?.
    // In the row with line breaks the outer white space goes, the inner break becomes one space,
    // and then the 。 is added.
    const Case cases[] = {
        { "full stop added", "四川汶川发生5.0级地震", 5.0, "四川汶川发生5.0级地震。" },
        { "ends with 。", "四川发生地震。", 5.0, "四川发生地震。" },
        { "ends with ）", "四川发生地震（最大烈度 5）", 5.0, "四川发生地震（最大烈度 5）" },
        { "ends with ASCII ?", "is it?", 5.0, "is it?" },
        { "line breaks joined", "  第一行\n第二行\r\n", 6.2, "第一行 第二行。" },
        { "empty text", "", 5.0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.set_message([](MessageConfig& m) { m.warning_color = QStringLiteral("#FF8800"); });
        ASSERT_TRUE(rig.ctl.trigger(warning(5.0, c.epi), std::nullopt, c.live, QStringLiteral("#FF0000")));
        const QString hint = QStringLiteral("｜ %1 ｜").arg(c.epi >= 6.0 ? kStrong : kFelt);
        TextColorSegments want;
        // An empty body gives no piece at all rather than an empty one, so the hint is then the
        // only piece.
        if (!c.body.isEmpty())
            want.append({ c.body, QStringLiteral("#FF8800") });
        want.append({ hint, QStringLiteral("#FFFFFF") });

        const BarCall shown = rig.last_text();
        EXPECT_EQ(shown.segments, want);
        EXPECT_EQ(shown.text, c.body + hint);
        // Text and pieces reach the bar as separate arguments, so they are checked to spell the
        // same line.
        EXPECT_EQ(shown.text, joined(shown.segments));
        EXPECT_EQ(shown.color, QStringLiteral("#FFFFFF"));

        // The free function has to build the same pieces as the sequence. They differ for an empty
        // text: trigger() still shows the hint alone, while the function returns nothing.
        const auto built = build_warning_hint_segments(rig.config, warning(5.0, c.epi), std::nullopt, c.live);
        if (c.body.isEmpty()) {
            EXPECT_FALSE(built); // nothing to put a hint after
            // The final phase writes nothing but still ends the sequence.
            QSignalSpy finished(&rig.ctl, &AlertController::sequence_finished);
            EXPECT_TRUE(rig.ctl.consume_scroll_completed_for_hint_phase());
            // last_text() has already drained the opening calls, so these two come from the end of
            // the phase. A plain text written back would appear as a third entry.
            EXPECT_EQ(rig.rec.kinds(), (QStringList { "badge-", "flash-" }));
            EXPECT_EQ(finished.count(), 1);
        } else {
            ASSERT_TRUE(built);
            EXPECT_EQ(*built, want);
        }
    }

    // Outside a sequence: no hint while the sequence is switched off, or
    // when the record earns none.
    Rig off(false);
    // Intensity 7.0 would earn the strong hint, so the switch is the only reason for getting none.
    EXPECT_FALSE(
        build_warning_hint_segments(off.config, warning(5.0, 7.0), std::nullopt, QStringLiteral("文本")));
    Rig on;
    EXPECT_FALSE(build_warning_hint_segments(
        on.config, warning(5.0, QVariant()), std::nullopt, QStringLiteral("文本")));
    EXPECT_FALSE(
        build_warning_hint_segments(on.config, warning(5.0, 5.0), std::nullopt, QStringLiteral(" \n ")));
}

TEST(AlertHintPhase, badgeStartsBeforeTheTextAndScrollEndRestoresPlainText)
{
    Rig rig;
    rig.set_alert([](AlertConfig& a) {
        a.flash_interval_ms = 250;
        a.flash_color = QStringLiteral("#00FF00");
    });
    QSignalSpy started(&rig.ctl, &AlertController::sequence_started);
    QSignalSpy finished(&rig.ctl, &AlertController::sequence_finished);
    // The id is passed with spaces around it and is expected trimmed in both the start and the
    // finish signal.
    ASSERT_TRUE(rig.ctl.trigger(
        warning(5.0, 5.0, " e7 "), std::nullopt, QStringLiteral("原文"), QStringLiteral("#FF1111")));
    QList<BarCall> calls = rig.rec.take();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].what, QStringLiteral("badge"));
    EXPECT_TRUE(calls[0].on);
    EXPECT_EQ(calls[0].interval, 250);
    EXPECT_EQ(calls[0].color, QStringLiteral("#00FF00"));
    EXPECT_EQ(calls[1].what, QStringLiteral("text"));
    EXPECT_TRUE(calls[1].force);
    EXPECT_FALSE(calls[1].has_image);
    // The hint line carries no message type; "warning" is set only when the plain text is put
    // back.
    EXPECT_FALSE(calls[1].message_type);
    EXPECT_FALSE(calls[1].has_parsed);
    EXPECT_EQ(calls[1].segments.size(), 2);
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started[0][0].toString(), QStringLiteral("e7"));

    // Plays the part of the window reporting a scroll end. True means that the controller used it
    // to end the hint phase.
    EXPECT_TRUE(rig.ctl.consume_scroll_completed_for_hint_phase());
    calls = rig.rec.take();
    // Badge off and flash off come first, so the plain text is the third call.
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[2].text, QStringLiteral("原文"));
    EXPECT_EQ(calls[2].color, QStringLiteral("#FF1111"));
    EXPECT_EQ(calls[2].message_type, QStringLiteral("warning"));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toString(), QStringLiteral("e7"));
    // The fallback timer must stop with the phase. Left running, it could fire later, when the
    // controller is idle or busy with another event.
    EXPECT_FALSE(rig.ctl.hint_timer().isActive());
    // Once idle the scroll end is the window's again.
    EXPECT_FALSE(rig.ctl.consume_scroll_completed_for_hint_phase());
    EXPECT_TRUE(rig.rec.take().isEmpty());
}

// Cancel differs from a scroll end or a timeout in that it switches off badge and flash and emits
// the finish signal, but puts no text back. An id that does not match the running event changes
// nothing.
TEST(AlertCancel, cancelEndsOnlyTheMatchingSequenceAndLeavesTheText)
{
    Rig rig;
    QSignalSpy finished(&rig.ctl, &AlertController::sequence_finished);
    rig.ctl.cancel(); // idle: nothing at all
    EXPECT_TRUE(rig.rec.take().isEmpty());
    EXPECT_EQ(finished.count(), 0);

    ASSERT_TRUE(rig.ctl.trigger(warning(5.0, 5.0, "e1"), std::nullopt, QStringLiteral("文本")));
    rig.rec.take();
    rig.ctl.cancel(QStringLiteral("other"));
    EXPECT_TRUE(rig.ctl.alert_sequence_active());
    EXPECT_TRUE(rig.rec.take().isEmpty());
    EXPECT_EQ(finished.count(), 0);

    // The first pass cancels the sequence still running from above with an empty id, which matches
    // whatever is active. The second pass finds the controller idle, starts the event again and
    // cancels it by name.
    for (const QString& id : { QString(), QStringLiteral("e1") }) {
        SCOPED_TRACE(id.toStdString());
        if (!rig.ctl.alert_sequence_active()) {
            ASSERT_TRUE(rig.ctl.trigger(warning(5.0, 5.0, "e1"), std::nullopt, QStringLiteral("文本")));
        }
        rig.rec.take();
        finished.clear();
        rig.ctl.cancel(id);
        EXPECT_FALSE(rig.ctl.alert_sequence_active());
        EXPECT_FALSE(rig.ctl.hint_timer().isActive());
        EXPECT_EQ(rig.rec.kinds(), (QStringList { "badge-", "flash-" })); // no text written
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished[0][0].toString(), QStringLiteral("e1"));
    }

    // dispose stops everything without a signal.
    ASSERT_TRUE(rig.ctl.trigger(warning(5.0, 5.0, "e2"), std::nullopt, QStringLiteral("文本")));
    rig.rec.take();
    finished.clear();
    rig.ctl.dispose();
    EXPECT_EQ(rig.ctl.state(), AlertState::IDLE);
    EXPECT_FALSE(rig.ctl.hint_timer().isActive());
    EXPECT_EQ(rig.rec.kinds(), (QStringList { "badge-", "flash-" }));
    EXPECT_EQ(finished.count(), 0);
}

// A trigger() from another thread waits until the GUI thread has run it, then returns that result.
// The recorded thread of each bar call shows where the work was done.
TEST(AlertThreads, triggerFromAWorkerRunsOnTheGuiThreadAndReturnsItsResult)
{
    Rig rig;
    std::atomic<int> done { 0 };
    bool first = false;
    bool second = false;
    std::thread worker([&] {
        first = rig.ctl.trigger(warning(5.0, 5.0, "w1"), std::nullopt, QStringLiteral("线程预警"));
        // A second call of the same event gets its own (negative) answer.
        second = rig.ctl.trigger(warning(5.0, 7.0, "w1"), std::nullopt, QStringLiteral("线程预警"));
        // Stored after both answers are in. The two plain bools are read by the test only after
        // join(), so they need no lock.
        done = 1;
    });
    // The event loop has to run here while the worker waits for its answers. Joining the worker
    // first would leave both threads waiting for each other.
    const bool finished = velmora::test::run_until([&] { return done.load() == 1; }, 5000);
    // Joined before the assertion, because leaving the test with a joinable std::thread would
    // terminate the process.
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(rig.ctl.current_event_id(), QStringLiteral("w1"));
    const QList<BarCall> calls = rig.rec.take();
    // With an empty list the loop below would pass without checking a single call.
    ASSERT_FALSE(calls.isEmpty());
    for (const BarCall& c : calls)
        EXPECT_EQ(c.thread, QThread::currentThread());

    // A cancel from a worker is queued and returns at once.
    std::thread canceller([&] { rig.ctl.cancel(QStringLiteral("w1")); });
    // This join returns although no events are processed here, which shows that cancel() does not
    // wait for the GUI thread. The sequence stays active until the event loop below delivers the
    // queued call.
    canceller.join();
    EXPECT_TRUE(rig.ctl.alert_sequence_active());
    EXPECT_TRUE(velmora::test::run_until([&] { return !rig.ctl.alert_sequence_active(); }, 5000));
}

// Runs the controller with the real widget, from an older report through the hint line to the
// plain warning. It checks what the bar's core holds rather than which calls were made.
TEST(AlertOnRealBar, hintPhaseDrawsBadgeAndWhitePieceThenPlainWarning)
{
    velmora::test::BarRig bar_rig;
    ScrollingTextCPU bar(nullptr, bar_rig.env());
    bar.resize(600, 80);
    bar.show();
    Config config(velmora::test::make_temp_dir(QStringLiteral("alertbar")));
    AlertConfig a = config.alert_config();
    a.enabled = true;
    config.set_alert_config(a);
    AlertController ctl(&bar, config);
    // The test hands the scroll end to the controller through this connection. With ctl as the
    // context object, the connection ends when the controller is destroyed, which happens before
    // the bar goes.
    QObject::connect(&bar, &ScrollingTextCPU::scroll_completed, &ctl,
        [&] { ctl.consume_scroll_completed_for_hint_phase(); });

    ASSERT_TRUE(
        bar.update_text(QStringLiteral("旧的速报"), QString(), std::nullopt, true, QStringLiteral("report")));
    ASSERT_TRUE(
        ctl.trigger(warning(5.0, 5.0), std::nullopt, QStringLiteral("预警原文"), QStringLiteral("#FF0000")));
    ScrollingTextCore* core = bar.core();
    EXPECT_TRUE(core->lead_badge_enabled());
    EXPECT_EQ(core->current_text(), QStringLiteral("预警原文。｜ %1 ｜").arg(kFelt));
    // Piece 0 is the warning text and piece 1 the hint, which has to be white.
    ASSERT_EQ(core->pieces().size(), 2);
    EXPECT_EQ(core->pieces()[1].color, QColor(0xFF, 0xFF, 0xFF));

    // Scroll the hint line through; its scroll end ends the phase.
    for (int i = 0; i < 400 && ctl.alert_sequence_active(); ++i)
        bar_rig.run(core, 0.5);
    // The loop above stops after 400 steps at the latest, so a phase that never ends fails here
    // instead of hanging the test.
    EXPECT_FALSE(ctl.alert_sequence_active());
    EXPECT_FALSE(core->lead_badge_enabled());
    EXPECT_EQ(core->current_text(), QStringLiteral("预警原文"));
    EXPECT_TRUE(core->pieces().isEmpty());
    EXPECT_EQ(core->current_message_type(), QStringLiteral("warning"));

    // A bar deleted before the window hands over a new one is never touched.
    auto doomed = std::make_unique<ScrollingTextCPU>(nullptr, bar_rig.env());
    // The controller gets a plain pointer and the bar is then deleted without telling it. The next
    // trigger() still has to start a sequence and return true, with no bar to draw on.
    ctl.set_scrolling_bar(doomed.get());
    doomed.reset();
    EXPECT_TRUE(ctl.trigger(warning(5.0, 6.0, "e2"), std::nullopt, QStringLiteral("文本")));
    ctl.dispose();
}
