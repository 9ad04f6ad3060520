// The Krel and Nowquake links with their real adapters against loopback
// servers: what each open sends and fetches, and what reaches the display.

#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/websocket_manager.h"
#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <gtest/gtest.h>

using namespace velmora;
using test::FakeWsServer;

namespace {

// The manager is declared last, so it is destroyed first, before the config it was built from and
// the recorder whose callback it was given. Keep that order when adding members.
class FeedLinkTest : public ::testing::Test
{
protected:
    void SetUp() override { m_config = std::make_unique<Config>(test::make_temp_dir()); }

    // Also runs when an assertion ended a test before start(), hence the null check. The endpoints
    // go back only once the manager is gone, so no link is running while its addresses change
    // under it.
    void TearDown() override
    {
        if (m_manager)
            m_manager->stop_all(3000);
        m_manager.reset();
        test::reset_endpoints();
    }

    // Call this after use_loopback_endpoints(): the tests pass catalogue URLs, and that mapping is
    // what leads them to the fake servers.
    void start(const QString& url)
    {
        m_config->update([&url](ConfigState& st) {
            st.ws_urls = QStringList { url };
            st.enabled_sources.set(url, true);
            st.ws_config.startup_stagger_seconds = 0;
            st.ws_config.max_reconnect_attempts = -1;
        });
        FeedTimings timings;
        // A twentieth of real time, so a 90 s period would last 4.5 s. The tests wait for
        // reconnects and would crawl at full scale.
        timings.scale = 0.05;
        m_manager = std::make_unique<WebSocketManager>(m_recorder.callback(), *m_config, timings);
        m_manager->start_all_connections();
    }

    // Gives one string per shown record, in display order, with a suffix on those marked to stay
    // silent, so one list comparison checks order, value and sound together. A record without the
    // key yields an empty string instead of being skipped, which keeps positions equal between
    // calls for different keys.
    QStringList shown(const char* key) const
    {
        QStringList out;
        for (const auto& call : m_recorder.shown())
            out << call.record.value(QString::fromLatin1(key)).toString()
                    + (call.record.value(control_keys::kSuppressTts).toBool() ? QStringLiteral(" (backlog)")
                                                                              : QString());
        return out;
    }

    test::LogCapture m_log;
    test::MessageRecorder m_recorder;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<WebSocketManager> m_manager;
};

QStringList list_commands(const FakeWsServer& server)
{
    QStringList out;
    // Filtering by the ending keeps other client texts, such as a ping, from shifting the
    // positions the test compares.
    for (const QString& text : server.received_texts())
        if (text.endsWith(QLatin1String("list")))
            out << text;
    return out;
}

}

TEST_F(FeedLinkTest, krelAsksForItsListsAfterEveryOpen)
{
    FakeWsServer server(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.11"));
    server.set_text_handler([](FakeWsServer& s, int client, const QString& text) {
        if (text == QLatin1String("krellist"))
            s.send_text(QStringLiteral(R"({"type": "krellist_response", "Data": [
                {"id": "k1", "placeName": "四川宜宾", "shockTime": "2024-05-01 10:00:00", "magnitude": 4.6},
                {"id": "k2", "placeName": "云南大理", "shockTime": "2024-05-01 11:00:00", "magnitude": 3.1}]})"),
                client);
        else if (text == QLatin1String("cmtlist"))
            s.send_text(QStringLiteral(R"({"type": "cmtlist_response", "Data": [
                {"id": "c1", "placeName": "日本本州", "shockTime": "2024-05-01 09:00:00",
                 "allMagnitudes": {"Mww": 6.1}, "depth": "33 km"}]})"),
                client);
        // A second test of the same command, so cmtlist is answered with two frames: the list,
        // then a live event. As cmtlist is the last command of an open, the live event follows
        // both lists, and the expected order relies on that.
        if (text == QLatin1String("cmtlist"))
            s.send_text(QStringLiteral(R"({"type": "krel", "Data": {"id": "live", "placeName": "甘肃",
                "shockTime": "2024-05-01 12:00:00", "magnitude": 3.0}})"),
                client);
    });
    ASSERT_TRUE(server.listen());
    test::use_loopback_endpoints({ { QStringLiteral("krel"),
        { QStringLiteral("127.0.0.11"), server.port(), QStringLiteral("ws") } } });
    start(KREL_ALL_URL);

    // One open shows three records: k2, c1 and live. k1 reaches the recorder but is not shown, so
    // it doesn't count here; the second open brings the total to six.
    ASSERT_TRUE(test::run_until([&] { return m_recorder.shown().size() >= 3; }));
    server.drop_clients();
    ASSERT_TRUE(test::run_until([&] { return m_recorder.shown().size() >= 6; }));
    m_manager->stop_all(3000);

    // Only the first two opens are compared, so an extra reconnect before the stop would not fail
    // the test.
    EXPECT_EQ(
        list_commands(server).mid(0, 4), (QStringList { "krellist", "cmtlist", "krellist", "cmtlist" }));
    // A list is backlog: its newest item is shown without sound, the older
    // ones only update the status.
    const QStringList round = { "k2 (backlog)", "c1 (backlog)", "live" };
    // The second round repeats the first in full: records shown before the drop are shown again
    // after the reopen.
    EXPECT_EQ(shown("event_id").mid(0, 6), round + round);
    EXPECT_EQ(
        shown("source_type").mid(0, 3), (QStringList { "krel (backlog)", "krel-cmt (backlog)", "krel" }));
    int older = 0;
    // k1 is counted in calls(), not shown(), because it arrives as a status update only. One per
    // open gives at least two.
    for (const auto& call : m_recorder.calls())
        older += call.record.value(QStringLiteral("event_id")).toString() == QLatin1String("k1") ? 1 : 0;
    EXPECT_GE(older, 2);
    EXPECT_TRUE(m_log.contains(LogLevel::Info, QStringLiteral("已发送 KREL 指令: cmtlist")));
}

TEST_F(FeedLinkTest, nowquakeLatestEventComesOnceBeforeTheLiveFrames)
{
    // One host serves both the link and the HTTP fetches, since the endpoint entry holds a single
    // host with two ports.
    const QString host = QStringLiteral("127.0.0.12");
    FakeWsServer link(FakeWsServer::Mode::WebSocket, host);
    test::FakeHttpServer http(host);
    ASSERT_TRUE(link.listen());
    ASSERT_TRUE(http.listen());
    // The service's latest report. Each open pushes a newer event at once,
    // racing the link's fetch; the test makes it the latest while the link is down.
    Json latest = Json::parse(R"({"eq_id": "E1", "hypocenter": "四川", "happen_time": "2026-06-29 12:00:00",
        "magnitude": 5.0, "update_time": "u1"})");
    Json pushed;
    int opens = 0;
    link.set_open_handler([&](FakeWsServer& s, int client) {
        ++opens;
        // Open n pushes E(n+1), so the first open has E1 as the latest report and pushes E2. The
        // copy also carries over update_time, which later decides whether a fetched report counts
        // as new.
        pushed = latest;
        pushed["eq_id"] = "E" + std::to_string(opens + 1);
        // Epoch milliseconds where the fetched report uses text: 1782705600 s is 04:00 UTC on
        // 2026-06-29, or 12:00 at UTC+8, the shock_time expected for E2 at the end.
        pushed["happen_time"] = 1782705600000;
        s.send_text(QStringLiteral(R"({"type": "heartbeat"})"), client);
        // The type goes on a copy, so pushed stays a plain report that can later be assigned to
        // latest and served over HTTP.
        Json frame = pushed;
        frame["type"] = "data";
        s.send_text(QString::fromStdString(frame.dump()), client);
    });
    http.route(QStringLiteral("/lastid"), [&](const test::HttpRequest&) {
        test::HttpResponse r;
        // Reads latest when the request comes in, so assigning to it between opens changes what
        // the next fetch returns.
        r.body = QByteArray::fromStdString(Json { { "eq_id", latest["eq_id"] } }.dump());
        return r;
    });
    for (const char* id : { "E1", "E2", "E3", "E4" })
        http.route(QStringLiteral("/event/") + QLatin1String(id), [&](const test::HttpRequest&) {
            test::HttpResponse r;
            r.body = QByteArray::fromStdString(latest.dump());
            return r;
        });
    test::use_loopback_endpoints(
        { { QStringLiteral("nowquake"), { host, link.port(), QStringLiteral("ws"), http.port() } } });
    start(NOWQUAKE_CENCINT_WSS_URL);

    ASSERT_TRUE(test::run_until([&] { return m_recorder.shown().size() >= 2; }));
    // Updated while the link is down: the next open brings the update first.
    latest = pushed;
    // E2 was already shown live with u1. The new update_time is the only difference, and it is
    // what makes the fetched E2 appear a second time, as backlog.
    latest["update_time"] = "u2";
    link.drop_clients();
    ASSERT_TRUE(test::run_until([&] { return m_recorder.shown().size() >= 4; }));
    // Unchanged: the next open fetches it again but shows it no second time.
    latest = pushed;
    link.drop_clients();
    // The third open fetches E3, unchanged since its push, and pushes E4. Only E4 is added, which
    // makes five shown records.
    ASSERT_TRUE(test::run_until([&] { return opens >= 3 && m_recorder.shown().size() >= 5; }));
    m_manager->stop_all(3000);

    // E1 stands before E2 although E2 is pushed the moment the link opens: live frames have to
    // wait for the fetch. The heartbeat frames leave no entry.
    EXPECT_EQ(shown("event_id"), (QStringList { "E1 (backlog)", "E2", "E2 (backlog)", "E3", "E4" }));
    // One lookup for each of the three opens, including the last, whose result was not shown.
    EXPECT_EQ(http.hits(QStringLiteral("/lastid")), 3);
    EXPECT_EQ(m_recorder.shown().first().key, QStringLiteral("cenc-ir"));
    EXPECT_EQ(shown("shock_time").at(1), QStringLiteral("2026-06-29 12:00:00"));
}
