// The status page's cards driven by a settable clock and made-up answers of
// the feed managers, and the texts the cards and the custom-source line are
// made of.
#include "gui/settings/status_queries.h"
#include "gui/settings/status_tab.h"

#include "base/clock.h"
#include "config/catalogue.h"
#include "settings_rig.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Both maps are keyed by endpoint URL. A test edits them between refreshes to change what the page
// is told.
struct FakeFeeds
{
    QMap<QString, QString> status;
    QMap<QString, QVariantMap> health;
};

QVariantMap record(
    const char* state, const char* heartbeat = "ok", bool enabled = true, const QString& host = {})
{
    QVariantMap r { { QStringLiteral("connection_state"), QString::fromLatin1(state) },
        { QStringLiteral("heartbeat_state"), QString::fromLatin1(heartbeat) },
        { QStringLiteral("enabled"), enabled } };
    // The key is left out entirely when there is no host, so the page also meets records without a
    // connect_host.
    if (!host.isEmpty())
        r.insert(QStringLiteral("connect_host"), host);
    return r;
}

}

TEST(StatusPage, cardsFollowTheFeedsMinuteByMinute)
{
    // The clock starts ten seconds into a minute, so a repeated refresh stays in that minute and
    // each step of 60 seconds enters the next one.
    clock::ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(8, 0, 10)));
    test::SettingsRig rig;
    FakeFeeds feeds;
    StatusQueries q;
    // The queries hold feeds by reference and copy the maps when called, so a later edit shows at
    // the next refresh without installing them again.
    q.connection_status = [&feeds] { return feeds.status; };
    q.health_snapshot = [&feeds] { return feeds.health; };
    install_status_queries(*rig.window, q);
    auto* tab = dynamic_cast<StatusTab*>(rig.window->tab(SettingsWindow::STATUS_TAB));
    ASSERT_TRUE(tab);

    tab->refresh_status();
    EXPECT_TRUE(tab->shows_empty_label());
    EXPECT_TRUE(tab->card_urls().isEmpty());

    const QString wolfx = WOLFX_ALL_EEW_URL;
    const QString p2p = P2PQUAKE_WSS_URL;
    const QString krel = KREL_ALL_URL;
    const QString unknown = QStringLiteral("wss://elsewhere.invalid/feed");
    // Cards come from the union of both maps: here no endpoint appears in both, yet all but the
    // DuDav cenc one get a card.
    feeds.status = { { wolfx, QStringLiteral("connected") }, { p2p, QStringLiteral("connecting") },
        { vedad_ws_url(QStringLiteral("cenc")), QStringLiteral("connected") } };
    feeds.health
        = { { krel, record("connected", "timeout") }, { unknown, record("unconnected", "unknown", false) },
              { NERITH_PROJECT_ALL_URL, record("connected", "ok", true, NERITH_API_HOST_BACKUP) } };
    tab->refresh_status();
    EXPECT_FALSE(tab->shows_empty_label());
    QStringList expected { wolfx, p2p, krel, unknown, NERITH_PROJECT_ALL_URL };
    // The expected list is sorted in the test because the order of the URL constants is not
    // visible here.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tab->card_urls(), expected); // ascending, no DuDav cenc card

    EXPECT_EQ(tab->card_title(wolfx), QStringLiteral("Wolfx all"));
    EXPECT_EQ(tab->card_title(p2p), QStringLiteral("P2PQuake"));
    EXPECT_EQ(tab->card_title(NERITH_PROJECT_ALL_URL), QStringLiteral("Nerith Project API备用服务器"));
    EXPECT_EQ(tab->card_status_text(wolfx), QStringLiteral("状态：正常"));
    EXPECT_EQ(tab->card_status_color(wolfx), QStringLiteral("#2ECC71"));
    EXPECT_EQ(tab->card_status_text(p2p), QStringLiteral("状态：重连中"));
    // A connected endpoint whose heartbeat timed out counts as bad, so the heartbeat outranks the
    // connection state.
    EXPECT_EQ(tab->card_status_text(krel), QStringLiteral("状态：心跳超时"));
    EXPECT_EQ(tab->card_status_color(krel), QStringLiteral("#E74C3C"));
    EXPECT_EQ(tab->card_status_text(unknown), QStringLiteral("状态：未连接"));
    EXPECT_EQ(tab->card_status_color(unknown), QStringLiteral("#95A5A6"));
    EXPECT_EQ(tab->card_strip(wolfx).last(), MinuteMark::Ok);
    EXPECT_EQ(tab->card_strip(p2p).last(), MinuteMark::Bad);
    EXPECT_EQ(tab->card_strip(krel).last(), MinuteMark::Bad);
    // A disabled endpoint leaves an empty mark instead of a bad one, so a feed switched off does
    // not look like a failure.
    EXPECT_EQ(tab->card_strip(unknown).last(), MinuteMark::None);

    // Within the same minute no second mark; the strip holds the last 60, newest right.
    tab->refresh_status();
    EXPECT_EQ(tab->card_strip(wolfx).count(MinuteMark::Ok), 1);
    // Minutes 0 to 61 give 62 marks, of which the strip keeps minutes 2 to 61. Minute 61 is the
    // disconnected one, so 59 good marks remain.
    for (int minute = 1; minute <= 61; ++minute) {
        clock.advance_secs(60);
        feeds.status[wolfx] = minute == 61 ? QStringLiteral("disconnected") : QStringLiteral("connected");
        tab->refresh_status();
    }
    const QVector<MinuteMark> strip = tab->card_strip(wolfx);
    ASSERT_EQ(strip.size(), kStatusStripMarks);
    EXPECT_EQ(strip.count(MinuteMark::Ok), 59);
    EXPECT_EQ(strip.last(), MinuteMark::Bad);
    EXPECT_EQ(tab->card_status_text(wolfx), QStringLiteral("状态：断开"));

    // An endpoint that leaves loses its card but keeps its history.
    feeds.status.remove(p2p);
    tab->refresh_status();
    EXPECT_FALSE(tab->card_urls().contains(p2p));
    clock.advance_secs(600); // the page was away: no marks for those minutes
    feeds.status[p2p] = QStringLiteral("connected");
    tab->refresh_status();
    const QVector<MinuteMark> p2p_strip = tab->card_strip(p2p);
    EXPECT_EQ(p2p_strip.last(), MinuteMark::Ok);
    // The bad mark from before the ten-minute gap sits directly beside the new one. Marks follow
    // each other as they are recorded, so unobserved minutes take no place in the strip.
    EXPECT_EQ(p2p_strip[kStatusStripMarks - 2], MinuteMark::Bad);

    // Both maps have to be empty before the empty label returns, since either one alone can
    // produce cards.
    feeds.status.clear();
    feeds.health.clear();
    tab->refresh_status();
    EXPECT_TRUE(tab->shows_empty_label());
    EXPECT_TRUE(tab->card_urls().isEmpty());
}

TEST(StatusPage, compactTitlesAndTheCustomSourceLine)
{
    struct Title
    {
        QString url, name, host, mode, expected;
    };
    // The first two rows show that a known host decides the Nerith title and the mode serves when
    // the host is empty. The last two show the fallback for an unknown URL: the given name, then
    // the URL itself.
    const QVector<Title> titles = {
        { NERITH_PROJECT_ALL_URL, "nerith", "", "primary", "Nerith Project API主服务器" },
        { NERITH_PROJECT_ALL_URL, "nerith", NERITH_API_HOST_BACKUP, "auto", "Nerith Project API备用服务器" },
        { WOLFX_CWA_EEW_URL, "", "", "", "Wolfx cwa" },
        { WOLFX_CENC_EQLIST_URL, "", "", "", "Wolfx cenc" },
        { WOLFX_JMA_EQLIST_URL, "", "", "", "Wolfx jma list" },
        { NOWQUAKE_CENCINT_WSS_URL, "", "", "", "CENC烈度" },
        { vedad_ws_url("all", VEDAD_HOST_BACKUP, "wat_x"), "", "", "", "DuDav all" },
        { "wss://elsewhere.invalid/x", "my_feed", "", "", "my_feed" },
        { "wss://elsewhere.invalid/x", "", "", "", "wss://elsewhere.invalid/x" },
    };
    for (const Title& t : titles)
        EXPECT_EQ(compact_source_label(t.url, t.name, t.host, t.mode), t.expected) << t.url.toStdString();

    // The answer depends only on the URL text, so a row can show whether the poller's result was
    // used at all.
    const auto poller = [](const QString& url) {
        return url.contains(QLatin1String("good")) ? QStringLiteral("ok") : QStringLiteral("error");
    };
    const QMap<QString, QString> ws { { "wss://a.invalid/x", "connecting" },
        { "ws://b.invalid/x", "connected" } };
    struct Line
    {
        QString url;
        bool main;
        QString expected;
    };
    // The second row reads as unconnected although its poller would answer "ok", because main is
    // false. The third shows that the scheme is matched without regard to case. The ftp row
    // contains "good" as well, but its scheme never leads to the poller.
    const QVector<Line> lines = {
        { "  ", true, "状态：未配置" },
        { "https://good.invalid/", false, "状态：未连接" },
        { "HTTPS://good.invalid/", true, "状态：已连接" },
        { "http://bad.invalid/", true, "状态：已断开" },
        { "wss://a.invalid/x", true, "状态：重连中" },
        { "ws://b.invalid/x", true, "状态：已连接" },
        { "wss://c.invalid/x", true, "状态：未连接" },
        { "ftp://good.invalid/", true, "状态：未连接" },
    };
    for (const Line& l : lines)
        EXPECT_EQ(custom_source_status_text(l.url, l.main, poller, ws), l.expected) << l.url.toStdString();
}
