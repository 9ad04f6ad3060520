/*
 * Checks when AlertSounds plays a sound, which file it picks and how many repeats it asks for. A
 * RecordingSoundPlayer takes the place of real audio, so a test counts the plays it recorded.
 * Requests run on worker threads, so the fixture sends a request, waits until AlertSounds is idle
 * and only then compares the count. Events are remembered between calls, so the order of steps
 * within one test matters.
 */
#include "base/clock.h"
#include "base/resource_path.h"
#include "support/env.h"
#include "support/qt_printers.h"
#include "utils/alerts/alert_sounds.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>

using namespace velmora;

namespace {

ParsedData jma(const QString& id, const QString& issue, const ParsedData& extra = {})
{
    ParsedData p { { keys::type, QStringLiteral("warning") }, { keys::source_type, QStringLiteral("jma") },
        { keys::event_id, id }, { keys::warn_area_type, issue }, { keys::magnitude, 6.1 } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        p.insert(it.key(), it.value());
    return p;
}

ParsedData p2p(const QString& id, int max_scale)
{
    return ParsedData { { keys::type, QStringLiteral("report") },
        { keys::source_type, QStringLiteral("p2pquake") }, { keys::event_id, id },
        { keys::max_scale, max_scale }, { keys::magnitude, 6.5 }, { keys::latitude, 37.5 },
        { keys::longitude, 137.2 } };
}

const QString kWarn = QStringLiteral("警報");
const QString kForecast = QStringLiteral("予報");

class Sounds : public ::testing::Test
{
protected:
    RecordingSoundPlayer m_player;
    FeedbackDedup m_dedup;
    AlertSounds m_sounds { m_player, m_dedup };
    AlertConfig m_alert;

    // Returns the difference, so plays from earlier steps of the same test do not count. Without
    // wait_idle the count could be read before the worker has played.
    int plays_after(const std::function<void()>& request)
    {
        const int before = m_player.plays().size();
        request();
        m_sounds.wait_idle();
        return m_player.plays().size() - before;
    }
    int jma_plays(const ParsedData& r)
    {
        return plays_after([&] { m_sounds.play_jma_eew_alert_sound(m_alert, r); });
    }
};

}

TEST_F(Sounds, DefaultsPlayTheJmaSoundTwiceAndNoBell)
{
    EXPECT_EQ(jma_plays(jma(QStringLiteral("a"), kWarn)), 1);
    ASSERT_EQ(m_player.plays().size(), 1);
    EXPECT_EQ(m_player.plays().first().repeat, 2);
    EXPECT_EQ(QFileInfo(m_player.plays().first().path).fileName(), QStringLiteral("NHK緊急地震速報の音.wav"));
    EXPECT_EQ(plays_after([&] { m_sounds.play_nhk_news_bell(m_alert, p2p(QStringLiteral("b"), 70)); }), 0);
}

TEST_F(Sounds, OnlyTheUpgradeToWarningSounds)
{
    struct Step
    {
        ParsedData record;
        int plays;
    };
    // All steps share one AlertSounds. Event e is silent as 予報, sounds once on turning 警報 and
    // stays silent on the repeat, while an event that starts as 警報 sounds at once. The suppressed
    // record for k does not use up its sound: the next live one still plays.
    const std::vector<Step> steps {
        { jma(QStringLiteral("e"), kForecast), 0 },
        { jma(QStringLiteral("e_2"), kForecast), 0 },
        { jma(QStringLiteral("e"), kWarn), 1 },
        { jma(QStringLiteral("e"), kWarn), 0 },
        { jma(QStringLiteral("first"), kWarn), 1 },
        { jma(QStringLiteral("w"), kWarn, { { keys::source_type, QStringLiteral("WOLFX_JMA_EEW") } }), 1 },
        { jma(QStringLiteral("c"), kWarn, { { keys::cancel, true } }), 0 },
        { jma(QStringLiteral("k"), kWarn, { { control_keys::kSuppressTts, true } }), 0 },
        { jma(QStringLiteral("k"), kWarn), 1 },
        { jma(QStringLiteral("cea"), kWarn, { { keys::source_type, QStringLiteral("cea") } }), 0 },
        { jma(QStringLiteral("rep"), kWarn, { { keys::type, QStringLiteral("report") } }), 0 },
    };
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(jma_plays(steps[i].record), steps[i].plays) << "step " << i;
}

TEST_F(Sounds, SwitchedOffStillTracksTheIssueTypeAndTheTestPlays)
{
    m_alert.jma_eew_alert_sound_enabled = false;
    // Silent, but the issue type is remembered. Switching the sound on later must not make the
    // same 警報 look like an upgrade.
    EXPECT_EQ(jma_plays(jma(QStringLiteral("off"), kWarn)), 0);
    m_alert.jma_eew_alert_sound_enabled = true;
    EXPECT_EQ(jma_plays(jma(QStringLiteral("off"), kWarn)), 0) << "already stored as 警報";
    m_alert.jma_eew_alert_sound_enabled = false;
    EXPECT_EQ(plays_after([&] { m_sounds.play_jma_eew_alert_sound(m_alert, {}, true); }), 1);
}

TEST_F(Sounds, NewsBellFromSixLowerOncePerEvent)
{
    m_alert.nhk_news_bell_enabled = true;
    const auto bell
        = [&](const ParsedData& r) { return plays_after([&] { m_sounds.play_nhk_news_bell(m_alert, r); }); };
    // Silent at 50, while 55 rings. The second record shares the place and magnitude of the first,
    // so a rejected record must leave nothing behind that blocks the next.
    EXPECT_EQ(bell(p2p(QStringLiteral("five-upper"), 50)), 0);
    EXPECT_EQ(bell(p2p(QStringLiteral("six-lower"), 55)), 1);
    EXPECT_EQ(QFileInfo(m_player.plays().last().path).fileName(), QStringLiteral("NHK一級ニュースベル.wav"));
    EXPECT_EQ(bell(p2p(QStringLiteral("six-lower"), 60)), 0);
    ParsedData cancelled = p2p(QStringLiteral("x"), 70);
    cancelled.insert(keys::cancel, true);
    EXPECT_EQ(bell(cancelled), 0);
}

TEST_F(Sounds, RepeatsAreClampedAndAMissingCustomFileFallsBack)
{
    const QString dir = velmora::test::make_temp_dir();
    const QString custom = dir + QStringLiteral("/mine.wav");
    QFile f(custom);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    f.close();
    m_alert.jma_eew_alert_sound_path = custom;
    m_alert.jma_eew_alert_sound_repeat = 25;
    EXPECT_EQ(jma_plays(jma(QStringLiteral("r1"), kWarn)), 1);
    EXPECT_EQ(m_player.plays().last().path, custom);
    EXPECT_EQ(m_player.plays().last().repeat, 10);
    // The setting still names the removed file, so the bundled sound has to take over. Repeat 0 is
    // raised to 1, as 25 was lowered to 10 above.
    QFile::remove(custom);
    m_alert.jma_eew_alert_sound_repeat = 0;
    EXPECT_EQ(jma_plays(jma(QStringLiteral("r2"), kWarn)), 1);
    EXPECT_EQ(
        m_player.plays().last().path, get_resource_path(QStringLiteral("media/NHK緊急地震速報の音.wav")));
    EXPECT_EQ(m_player.plays().last().repeat, 1);
    EXPECT_FALSE(resolve_sound_path(QStringLiteral("weather"), m_alert));
}

TEST_F(Sounds, ATestWhileASoundPlaysIsDropped)
{
    std::mutex gate;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    // Only the first play blocks. A later one returns at once, so a sound that slips through shows
    // up in the final count instead of hanging the test.
    m_player.on_play = [&] {
        std::unique_lock<std::mutex> hold(gate);
        if (entered)
            return;
        entered = true;
        cv.notify_all();
        cv.wait(hold, [&] { return release; });
    };
    m_alert.nhk_news_bell_enabled = true;
    m_sounds.play_nhk_news_bell(m_alert, p2p(QStringLiteral("ring"), 55));
    {
        std::unique_lock<std::mutex> hold(gate);
        // Waiting for the bell to be inside the hook makes sure it plays before either test is
        // requested.
        cv.wait(hold, [&] { return entered; });
    }
    m_sounds.play_nhk_news_bell(m_alert, {}, true);
    m_sounds.play_jma_eew_alert_sound(m_alert, {}, true);
    // The tests never wait for the lock: both give up while the bell rings.
    while (m_sounds.running_workers() > 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        // Set under the mutex, so the waiting thread cannot miss it between testing release and
        // going to sleep.
        std::lock_guard<std::mutex> hold(gate);
        release = true;
    }
    cv.notify_all();
    // The hook refers to locals of this test, so the worker must be done before they go out of
    // scope.
    m_sounds.wait_idle();
    EXPECT_EQ(m_player.plays().size(), 1);
}
