/*
 * Checks what SpeechAnnouncer says for a record and when it stays silent. The outcome depends on
 * the switches in SpeechInputs, on limits for age and magnitude, and on the memory of what was
 * said before; a text that gets through reaches an engine that only records it. announce does this
 * on the calling thread, while trigger and test_from_latest leave it to workers, so tests using
 * those call wait_idle before reading the result. Times come from a manual clock set relative to
 * one fixed origin time.
 */
#include "base/clock.h"
#include "support/qt_printers.h"
#include "utils/alerts/alert_sound_rules.h"
#include "utils/alerts/speech_announcer.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

using namespace velmora;

namespace {

// Origin times are display-zone (UTC+8) wall clock; 12:00:00 there is 04:00 UTC.
const QDateTime kOrigin = QDateTime(QDate(2026, 6, 29), QTime(4, 0), Qt::UTC);
const QString kOriginText = QStringLiteral("2026-06-29 12:00:00");

// The defaults describe one quake in Sichuan at kOrigin. Tests that need a second, separate quake
// override the latitude, or the dedup would take it for the same one.
ParsedData record(const QString& type, const QString& source, const QString& id, const ParsedData& extra = {})
{
    ParsedData p { { keys::type, type }, { keys::source_type, source }, { keys::event_id, id },
        { keys::place_name, QStringLiteral("四川泸定") }, { keys::magnitude, 5.2 }, { keys::latitude, 29.6 },
        { keys::longitude, 102.1 }, { keys::depth, 10 }, { keys::shock_time, kOriginText } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        p.insert(it.key(), it.value());
    return p;
}

class Announcer : public ::testing::Test
{
protected:
    clock::ManualClock m_clock { kOrigin.addSecs(5) };
    RecordingSpeechEngine m_engine;
    FeedbackDedup m_dedup;
    SpeechAnnouncer m_announcer { m_engine, m_dedup };
    SpeechInputs m_inputs;

    // No wait is needed before the second count, as announce returns after the text has been given
    // to the engine.
    int spoken_after(
        const QString& type, const ParsedData& r, const QString& text = QStringLiteral("【预警】文本"))
    {
        const int before = m_engine.spoken().size();
        m_announcer.announce(m_inputs, type, r, text);
        return m_engine.spoken().size() - before;
    }
    void warnings_on()
    {
        m_inputs.alert.felt_tts_enabled = true;
        m_inputs.alert.critical_tts_enabled = true;
    }
};

}

TEST(AudioTier, MagnitudeAndIntensityDecide)
{
    struct Case
    {
        const char* what;
        ParsedData record;
        double min_magnitude;
        std::optional<QString> tier;
    };
    const QString cea = QStringLiteral("cea");
    // For cea, magnitude 4.8 alone is critical, and 4.7 gets there with intensity 7. For jma the
    // intensity is ignored, so 4.0 with 8 stays felt. An unreadable magnitude gives no tier, while
    // an absent one counts as 0 and is felt at a minimum of 0.
    const std::vector<Case> cases {
        { "4.7 with intensity 7",
            { { keys::source_type, cea }, { keys::magnitude, 4.7 }, { keys::epiIntensity, 7.0 } }, 0,
            QStringLiteral("critical") },
        { "4.8 alone", { { keys::source_type, cea }, { keys::magnitude, 4.8 } }, 0,
            QStringLiteral("critical") },
        { "3.5 alone", { { keys::source_type, cea }, { keys::magnitude, 3.5 } }, 0, QStringLiteral("felt") },
        { "2.9 under 3.0", { { keys::source_type, cea }, { keys::magnitude, 2.9 } }, 3.0, std::nullopt },
        { "unreadable", { { keys::source_type, cea }, { keys::magnitude, QStringLiteral("x") } }, 0,
            std::nullopt },
        { "absent counts 0", { { keys::source_type, cea } }, 0, QStringLiteral("felt") },
        { "jma intensity ignored",
            { { keys::source_type, QStringLiteral("jma") }, { keys::magnitude, 4.0 },
                { keys::epiIntensity, 8 } },
            0, QStringLiteral("felt") },
    };
    for (const Case& c : cases) {
        AlertConfig alert;
        alert.min_magnitude = c.min_magnitude;
        EXPECT_EQ(classify_eew_audio_tier(c.record, alert), c.tier) << c.what;
    }
}

TEST_F(Announcer, DefaultsSpeakReportsTsunamiAndWeatherButNotWarnings)
{
    EXPECT_EQ(spoken_after(QStringLiteral("warning"),
                  record(QStringLiteral("warning"), QStringLiteral("cea"), QStringLiteral("w"))),
        0);
    EXPECT_EQ(spoken_after(QStringLiteral("report"),
                  record(QStringLiteral("report"), QStringLiteral("cenc"), QStringLiteral("r"))),
        1);
    EXPECT_EQ(spoken_after(QStringLiteral("report"),
                  record(QStringLiteral("report"), QStringLiteral("tsunami"), QStringLiteral("t"),
                      { { keys::is_tsunami, true } }),
                  QStringLiteral("【海啸】警报")),
        1);
    EXPECT_EQ(spoken_after(QStringLiteral("weather"),
                  record(QStringLiteral("weather"), QStringLiteral("weatheralarm"), QStringLiteral("x")),
                  QStringLiteral("【气象预警】暴雨")),
        1);
    // The report is spoken from the record's fields, not from the text passed in. Tsunami and
    // weather use that text, with the brackets around the title replaced by a comma after it.
    EXPECT_EQ(m_engine.spoken(),
        (QStringList {
            QStringLiteral(
                "中国地震台网中心，2026年6月29日12时0分0秒，四川泸定发生5.2级地震，震源深度10公里"),
            QStringLiteral("海啸，警报"), QStringLiteral("气象预警，暴雨") }));
    EXPECT_EQ(spoken_after(QStringLiteral("volcano"),
                  record(QStringLiteral("volcano"), QStringLiteral("x"), QStringLiteral("v"))),
        0);
}

TEST_F(Announcer, WarningAgeLimitAndRepeats)
{
    warnings_on();
    m_inputs.alert.critical_tts_repeat = 3;
    m_inputs.alert.warning_feedback_policy = POLICY_SMART;
    m_clock.set(kOrigin.addSecs(301));
    const ParsedData old = record(
        QStringLiteral("warning"), QStringLiteral("cea"), QStringLiteral("old"), { { keys::updates, 1 } });
    EXPECT_EQ(spoken_after(QStringLiteral("warning"), old), 0);
    // Too old at 301 s to be spoken, yet under smart the record is stored, so the next message
    // counts as an update of a known event.
    EXPECT_TRUE(m_dedup.has_event(QStringLiteral("old")));
    m_clock.set(kOrigin.addSecs(311));
    ParsedData fresher = old;
    // The clock is at 311 s and the origin moves to 12 s, which gives an age of 299 s. The final
    // flag makes it a material update, and magnitude 5.2 is critical, so the three repeats apply.
    fresher.insert(keys::shock_time, QStringLiteral("2026-06-29 12:00:12"));
    fresher.insert(keys::final, true);
    EXPECT_EQ(spoken_after(QStringLiteral("warning"), fresher), 3) << "299 s old, a final update under smart";
    m_clock.advance_secs(10);
    // The clock now stands at 321 s and this origin is at 300 s, so the record is 21 s old. The
    // new place and the 10 s pause make it a separate event.
    EXPECT_EQ(spoken_after(QStringLiteral("warning"),
                  record(QStringLiteral("warning"), QStringLiteral("cea"), QStringLiteral("new"),
                      { { keys::latitude, 40.0 }, { keys::place_name, QStringLiteral("河北") },
                          { keys::shock_time, QStringLiteral("2026-06-29 12:05:00") } })),
        3);
    EXPECT_EQ(m_engine.spoken().last(), QStringLiteral("中国地震预警网，河北发生5.2级地震"));
}

TEST_F(Announcer, SimulationIsNeverHeldBack)
{
    warnings_on();
    const ParsedData sim = record(QStringLiteral("warning"), QStringLiteral("cea"), QStringLiteral("sim"),
        { { control_keys::kSimulate, true } });
    EXPECT_EQ(spoken_after(QStringLiteral("warning"), sim), 1);
    EXPECT_EQ(spoken_after(QStringLiteral("warning"), sim), 1);
}

TEST_F(Announcer, ReportMemory)
{
    const QString report = QStringLiteral("report");
    // At 601 s an ordinary report is too old, but a tsunami record with the same origin time is
    // still spoken.
    m_clock.set(kOrigin.addSecs(601));
    EXPECT_EQ(spoken_after(report, record(report, QStringLiteral("cenc"), QStringLiteral("stale"))), 0);
    EXPECT_EQ(
        spoken_after(report,
            record(report, QStringLiteral("tsunami"), QStringLiteral("ts"), { { keys::is_tsunami, true } }),
            QStringLiteral("海啸")),
        1);
    m_clock.set(kOrigin.addSecs(60));
    // Backlog first, then the live copy: neither is spoken.
    const ParsedData history = record(report, QStringLiteral("p2pquake"), QStringLiteral("p"),
        { { keys::latitude, 35.0 }, { keys::longitude, 139.0 },
            { keys::place_name, QStringLiteral("千叶") } });
    ParsedData backlog = history;
    backlog.insert(control_keys::kSuppressTts, true);
    EXPECT_EQ(spoken_after(report, backlog), 0);
    EXPECT_EQ(spoken_after(report, history), 0);
    // CENC automatic, then official: both; then another service's copy: not.
    EXPECT_EQ(spoken_after(report,
                  record(report, QStringLiteral("cenc"), QStringLiteral("c1"),
                      { { keys::info_type, QStringLiteral("自动测定") } })),
        1);
    EXPECT_EQ(spoken_after(report,
                  record(report, QStringLiteral("cenc"), QStringLiteral("c1"),
                      { { keys::info_type, QStringLiteral("正式测定") } })),
        1);
    // Another id and service, but only 0.3 degrees of latitude (about 33 km), 0.3 in magnitude and
    // 90 s apart, so it is taken for the quake already announced.
    EXPECT_EQ(spoken_after(report,
                  record(report, QStringLiteral("sc_eqr"), QStringLiteral("other"),
                      { { keys::latitude, 29.9 }, { keys::magnitude, 5.5 },
                          { keys::shock_time, QStringLiteral("2026-06-29 12:01:30") } })),
        0);
    // Same source type and origin time, place containing the first: not.
    const QString t2 = QStringLiteral("2026-06-29 12:00:40");
    EXPECT_EQ(spoken_after(report,
                  record(report, QStringLiteral("usgs"), QStringLiteral("u1"),
                      { { keys::latitude, -20.0 }, { keys::shock_time, t2 },
                          { keys::place_name, QStringLiteral("斐济") } })),
        1);
    // u2 lies 30 degrees from u1, so a match on distance is ruled out and the name and time must
    // decide.
    EXPECT_EQ(spoken_after(report,
                  record(report, QStringLiteral("usgs"), QStringLiteral("u2"),
                      { { keys::latitude, 10.0 }, { keys::shock_time, t2 },
                          { keys::place_name, QStringLiteral("斐济群岛") } })),
        0);
}

TEST_F(Announcer, MinimumReportMagnitudeForgetsWhatItSkips)
{
    m_inputs.message.min_report_magnitude = 4.0;
    const QString report = QStringLiteral("report");
    EXPECT_EQ(spoken_after(report,
                  record(report, QStringLiteral("cenc"), QStringLiteral("m"), { { keys::magnitude, 3.9 } })),
        0);
    // Same id as the skipped 3.9. It is spoken only because the skip left nothing in memory.
    EXPECT_EQ(spoken_after(report,
                  record(report, QStringLiteral("cenc"), QStringLiteral("m"), { { keys::magnitude, 4.1 } })),
        1);
    // This typhoon record has no magnitude, so the minimum of 4.0 must not silence it.
    EXPECT_EQ(
        spoken_after(report,
            record(report, QStringLiteral("typhoon"), QStringLiteral("ty"),
                { { keys::is_typhoon, true }, { keys::magnitude, QVariant() }, { keys::latitude, 0 } })),
        1);
}

TEST_F(Announcer, WeatherRepeatPolicies)
{
    struct Case
    {
        const char* policy;
        int cooldown;
        double gap;
        int spoken;
    };
    // Under smart the cooldown of 60 s holds at 30 s and is over at 61 s; first_only is still
    // silent after 1000 s. Under always the setting is 5 s, yet 9 s is too soon and 10 s is
    // enough, so a short setting is raised to 10 s.
    const std::vector<Case> cases {
        { "smart", 60, 30, 0 },
        { "smart", 60, 61, 1 },
        { "smart", 0, 61, 1 },
        { "first_only", 60, 1000, 0 },
        { "always", 5, 9, 0 },
        { "always", 5, 10, 1 },
    };
    for (const Case& c : cases) {
        RecordingSpeechEngine engine;
        FeedbackDedup dedup;
        SpeechAnnouncer announcer(engine, dedup);
        clock::ManualClock clock(kOrigin);
        SpeechInputs inputs;
        inputs.alert.tts_repeat_policy = QString::fromUtf8(c.policy);
        inputs.alert.tts_cooldown_seconds = c.cooldown;
        const ParsedData w
            = record(QStringLiteral("weather"), QStringLiteral("weatheralarm"), QStringLiteral("wx1"));
        announcer.announce(inputs, QStringLiteral("weather"), w, QStringLiteral("暴雨"));
        clock.advance_secs(c.gap);
        announcer.announce(inputs, QStringLiteral("weather"), w, QStringLiteral("暴雨"));
        EXPECT_EQ(engine.spoken().size(), 1 + c.spoken) << c.policy << " " << c.gap;
    }
}

TEST_F(Announcer, CopiesQueuedBehindAReportSpeakOnce)
{
    warnings_on();
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    // Holds the report's speech only: warnings begin with another agency name and pass through. If
    // the gate is open before the report arrives, the predicate is already true and nothing waits.
    m_engine.on_speak = [&](const QString& text) {
        if (!text.startsWith(QStringLiteral("中国地震台网中心")))
            return;
        std::unique_lock<std::mutex> hold(gate);
        opened.wait(hold, [&] { return open; });
    };
    m_announcer.trigger(m_inputs, QStringLiteral("report"),
        record(QStringLiteral("report"), QStringLiteral("cenc"), QStringLiteral("r")), {});
    // Both ids reduce to one key, so the two warnings must give one announcement. Latitude 40
    // keeps them apart from the report, which makes two texts in all.
    for (const QString& id : { QStringLiteral("202606290012.0001_1"), QStringLiteral("202606290012.0001") })
        m_announcer.trigger(m_inputs, QStringLiteral("warning"),
            record(QStringLiteral("warning"), QStringLiteral("cea"), id, { { keys::latitude, 40.0 } }), {});
    {
        std::lock_guard<std::mutex> hold(gate);
        open = true;
    }
    opened.notify_all();
    // The hook refers to gate, opened and open, so the workers have to finish before these go out
    // of scope.
    m_announcer.wait_idle();
    EXPECT_EQ(m_engine.spoken().size(), 2) << m_engine.spoken().join(QLatin1Char('/')).toStdString();
}

TEST_F(Announcer, TestSamples)
{
    // Weather is switched off here and warnings are off by default, so both samples show that a
    // test ignores the switches.
    m_inputs.alert.weather_tts_enabled = false;
    EXPECT_FALSE(m_announcer.test_from_latest(m_inputs, QStringLiteral("volcano")));
    EXPECT_TRUE(m_announcer.test_from_latest(m_inputs, QStringLiteral("weather")));
    EXPECT_TRUE(m_announcer.test_from_latest(m_inputs, QStringLiteral("warning")));
    m_announcer.wait_idle();
    // The two samples run on workers and may be spoken in either order, so the list is sorted
    // before comparing.
    QStringList spoken = m_engine.spoken();
    spoken.sort();
    EXPECT_EQ(spoken,
        (QStringList { QStringLiteral("中国地震预警网 第1报，测试地点发生5.2级地震"),
            QStringLiteral("气象预警，测试市发布暴雨黄色预警信号。") }));
}

TEST_F(Announcer, EightWorkersOnOneEventSpeakOnce)
{
    warnings_on();
    for (const QString& policy : { POLICY_FIRST_RECEIVED, POLICY_SMART }) {
        m_inputs.alert.warning_feedback_policy = policy;
        m_engine.clear();
        // Both rounds share one dedup. Place, latitude and id vary with the policy, and the 10 s
        // pause clears the burst window, so the second round is not taken for a repeat of the
        // first.
        const QString id = QStringLiteral("202606290099.0001_") + policy;
        for (int i = 0; i < 8; ++i)
            m_announcer.trigger(m_inputs, QStringLiteral("warning"),
                record(QStringLiteral("warning"), QStringLiteral("cea"), id,
                    { { keys::latitude, policy == POLICY_SMART ? 20.0 : -20.0 },
                        { keys::place_name, policy } }),
                {});
        m_announcer.wait_idle();
        EXPECT_EQ(m_engine.spoken().size(), 1) << policy.toStdString();
        m_clock.advance_secs(10);
    }
}
