#include "adapters/base_adapter.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/startup_history.h"
#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QFile>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velmora;
using test::FakeHttpServer;
using test::HttpResponse;

namespace {

Json fixture(const char* name)
{
    QFile f(test::data_path(QStringLiteral("feeds/") + QString::fromLatin1(name)));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return Json::parse(f.readAll().toStdString());
}

class StartupHistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        config = std::make_unique<Config>(test::make_temp_dir());
        ASSERT_TRUE(server.listen());
        test::use_loopback_endpoints({ { QStringLiteral("p2pquake"),
            { QStringLiteral("127.0.0.7"), server.port(), QStringLiteral("http") } } });
    }
    void TearDown() override { test::reset_endpoints(); }

    void reply(const Json& body)
    {
        HttpResponse r;
        r.body = QByteArray::fromStdString(body.dump());
        server.route(QStringLiteral("/v2/history"), { r });
    }

    // The fetch blocks, so it runs on a worker while this thread serves it.
    void fetch()
    {
        QThread* worker
            = QThread::create([this] { fetch_p2p_initial_http(*config, recorder.callback(), 5.0); });
        worker->start();
        ASSERT_TRUE(test::run_until([worker] { return worker->isFinished(); }));
        delete worker;
    }

    void switch_551(bool on)
    {
        config->update([on](ConfigState& st) {
            st.message_config.set_bool_field(QStringLiteral("p2pquake_parse_551"), on);
        });
    }

    test::LogCapture log;
    test::MessageRecorder recorder;
    FakeHttpServer server { QStringLiteral("127.0.0.7") };
    std::unique_ptr<Config> config;
};

}

TEST_F(StartupHistoryTest, tenItemsWithEarthquakeInformationOff)
{
    Json items = Json::array();
    for (int i = 0; i < 10; ++i) {
        Json item = fixture(i % 3 == 0 && i < 9 ? "p2pquake_552.json" : "p2pquake_551.json");
        item["id"] = "item" + std::to_string(i);
        items.push_back(item);
    }
    reply(items);
    fetch();

    const QList<test::MessageRecorder::Call> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 3);
    for (const auto& call : calls) {
        EXPECT_EQ(call.key, QStringLiteral("p2pquake_tsunami"));
        EXPECT_EQ(call.record.value(control_keys::kSuppressTts), QVariant(true));
        EXPECT_TRUE(call.record.value(QStringLiteral("is_tsunami")).toBool());
    }
    EXPECT_TRUE(log.contains(LogLevel::Info,
        QStringLiteral("P2PQuake WSS 启动前，先通过 HTTP 拉取一次最新地震/海啸情报（聚合 551/552）")));
    EXPECT_TRUE(log.contains(LogLevel::Info,
        QStringLiteral(
            "[p2pquake] 启动前 HTTP 推送 0 条地震情报, 3 条海啸情报；后续由 WSS 长连接接收实时更新")));
    const test::HttpRequest request = server.requests().value(0);
    EXPECT_EQ(request.query, QStringLiteral("codes=551&codes=552&limit=10"));

    // With the switch on, the earthquake items come too; a code given as
    // text is read as a number.
    switch_551(true);
    items[1]["code"] = "551";
    reply(items);
    recorder.clear();
    fetch();
    EXPECT_EQ(recorder.size(), 10);
    EXPECT_EQ(recorder.calls().at(1).key, QStringLiteral("p2pquake"));
    EXPECT_EQ(recorder.calls().at(1).record.value(control_keys::kSuppressTts), QVariant(true));
}

TEST_F(StartupHistoryTest, repliesThatGiveNothing)
{
    reply(Json { { "code", 551 } });
    fetch();
    EXPECT_TRUE(log.contains(
        LogLevel::Error, QStringLiteral("[p2pquake] 启动前 HTTP 返回数据格式错误，期望 list，实际 dict")));

    log.clear();
    reply(Json::array());
    fetch();
    EXPECT_EQ(log.messages(LogLevel::Info).filter(QStringLiteral("[p2pquake]")).size(), 0);
    EXPECT_TRUE(log.messages(LogLevel::Error).isEmpty());

    // Odd elements are skipped without ending the rest.
    reply(Json::array({ 1, Json { { "code", 554 } }, Json { { "code", 552 }, { "cancelled", true } },
        fixture("p2pquake_552.json") }));
    fetch();
    EXPECT_EQ(recorder.size(), 1);

    HttpResponse failure;
    failure.status = 503;
    server.route(QStringLiteral("/v2/history"), { failure });
    fetch();
    EXPECT_TRUE(log.contains(
        LogLevel::Error, QStringLiteral("[p2pquake] 启动前 HTTP 获取地震/海啸情报失败: HTTP 503")));

    // A port nobody listens on.
    quint16 dead_port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.7"))));
        dead_port = probe.serverPort();
    }
    test::use_loopback_endpoints({ { QStringLiteral("p2pquake"),
        { QStringLiteral("127.0.0.7"), dead_port, QStringLiteral("http") } } });
    log.clear();
    fetch();
    EXPECT_TRUE(
        log.contains(LogLevel::Error, QStringLiteral("[p2pquake] 启动前 HTTP 获取地震/海啸情报失败: ")));
    EXPECT_EQ(recorder.size(), 1);
}

namespace {

class LatestAdapter : public BaseAdapter, public LatestEventFetcher
{
public:
    LatestAdapter(std::function<std::optional<ParsedData>()> latest)
        : BaseAdapter(QStringLiteral("cenc-ir"), QStringLiteral("wss://x"))
        , latest_(std::move(latest))
    {
    }
    QVariant parse(const Json&) override { return {}; }
    QString get_message_type(const ParsedData&) const override { return QStringLiteral("report"); }
    std::optional<ParsedData> fetch_latest_event() override { return latest_(); }

private:
    std::function<std::optional<ParsedData>()> latest_;
};

}

TEST(NowquakeBootstrap, latestReportIsBacklog)
{
    test::LogCapture log;
    LatestAdapter none([] { return std::nullopt; });
    EXPECT_TRUE(nowquake_bootstrap_latest(none, QStringLiteral("cenc-ir")).isEmpty());
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("[cenc-ir] Nowquake 首连无可用烈度速报")));

    LatestAdapter one([] {
        return ParsedData { { QStringLiteral("event_id"), QStringLiteral("CC.2024") } };
    });
    const ParsedDataList records = nowquake_bootstrap_latest(one, QStringLiteral("cenc-ir"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().value(control_keys::kSuppressTts), QVariant(true));
    EXPECT_TRUE(
        log.contains(LogLevel::Info, QStringLiteral("[cenc-ir] Nowquake 首连已拉取最新烈度速报: CC.2024")));

    LatestAdapter failing(
        []() -> std::optional<ParsedData> { throw std::runtime_error("connection refused"); });
    EXPECT_TRUE(nowquake_bootstrap_latest(failing, QStringLiteral("cenc-ir")).isEmpty());
    EXPECT_TRUE(log.contains(
        LogLevel::Warning, QStringLiteral("[cenc-ir] Nowquake 首连拉取失败: connection refused")));
}
