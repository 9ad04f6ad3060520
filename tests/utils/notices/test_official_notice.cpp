// The maker's notices against a local notice server: which notice pops up,
// the read-state file and its repair, and what a bad list does.

#include "config/catalogue.h"
#include "utils/notices/official_notice.h"

#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/feed_env.h"
#include "support/settings_files.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>

using namespace velmora;
using namespace velmora::test;

namespace {

// Must equal the path the controller requests, since both the served answers and the hit counts
// are looked up by it.
const QString kPath = QStringLiteral("/api/v1/notifications/updates");

// Builds one active notice as JSON. Without a title it gets 通知 and its id. Text in extra goes
// right before the closing brace, so it has to bring its own leading comma.
QByteArray notice(int id, const char* created, const char* title = nullptr, const char* extra = "")
{
    // The first arg call fills both places marked %1. Each later call fills the lowest marker
    // still left, so a title containing something like %3 would be filled in by mistake.
    return QStringLiteral("{\"id\": %1, \"title\": \"%2\", \"content\": \"正文 %1\", \"type\": \"update\","
                          " \"created_at\": \"%3\", \"is_active\": true%4}")
        .arg(id)
        .arg(title ? QString::fromUtf8(title) : QStringLiteral("通知 %1").arg(id))
        .arg(QString::fromLatin1(created))
        .arg(QString::fromUtf8(extra))
        .toUtf8();
}

// Joins the items without checking them, so a test can slip in malformed notices. No items give
// "[]".
QByteArray list(const QList<QByteArray>& items)
{
    QByteArray out = "[";
    for (int i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + items.at(i);
    return out + "]";
}

// Keeps the order of the list, which is how the tests check sorting.
QList<qint64> ids(const QList<OfficialNotice>& items)
{
    QList<qint64> out;
    for (const OfficialNotice& n : items)
        out << n.id;
    return out;
}

// Runs a real controller against a local HTTP server. Tests set the answer with serve, then call
// fetch, which starts a request and waits for it. The callback count in updates tells a fetch that
// was accepted from one that failed.
class NoticeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The read state lives in a file that outlasts a controller, so a leftover from an earlier
        // test would mark notices as read.
        QFile::remove(notices_read_path());
        // Listening comes before the endpoint is set, because the endpoint needs the port the
        // server is using.
        ASSERT_TRUE(server.listen());
        use_loopback_endpoints({ { QStringLiteral("notices"),
            { QStringLiteral("127.0.0.9"), int(server.port()), QStringLiteral("http") } } });
        serve(list({}));
    }
    // The endpoint override is not part of the fixture, so it has to be undone or later tests
    // would still point at this server.
    void TearDown() override { reset_endpoints(); }

    void serve(const QByteArray& body, int status = 200)
    {
        HttpResponse r;
        r.status = status;
        r.body = body;
        server.route(kPath, QList<HttpResponse> { r });
    }

    // One background fetch through the controller, waited for.
    std::unique_ptr<OfficialNoticeController> make_controller()
    {
        // The callback captures the fixture, so a controller must not outlive it. The tests keep
        // theirs in local variables, which are gone before the fixture is.
        return std::make_unique<OfficialNoticeController>([this] { ++updates; });
    }
    // True only if the fetch started and the controller reported an update; a refused start and a
    // failed fetch both give false.
    bool fetch(OfficialNoticeController& c)
    {
        // Both counts are taken before the start, or a quick answer could be missed.
        const int hits = server.hits(kPath);
        const int before = updates;
        if (!c.start_fetch_async())
            return false;
        // An idle controller alone proves nothing, so the wait also asks for a new hit on the
        // server.
        run_until([&] { return !c.is_fetching() && server.hits(kPath) > hits; });
        return updates > before;
    }

    FakeHttpServer server { QStringLiteral("127.0.0.9") };
    // Atomic, so the count holds whichever thread runs the callback.
    std::atomic<int> updates { 0 };
};

}

TEST_F(NoticeTest, coldStartPopsUpOnlyTheNewestAndLaterFetchesQueueEachNewOne)
{
    serve(list({ notice(1, "2026-01-01T00:00:00Z"), notice(3, "2026-03-01T00:00:00Z"),
        notice(2, "2026-02-01T00:00:00Z"),
        // Not kept: inactive in several spellings, a bad id, a blank title.
        "{\"id\": 9, \"title\": \"x\", \"is_active\": 1}",
        "{\"id\": 10, \"title\": \"x\", \"is_active\": \"true\"}", "{\"id\": 11, \"title\": \"x\"}",
        notice(0, "2026-05-01T00:00:00Z"), notice(12, "2026-05-01T00:00:00Z", "  "),
        "{\"id\": \"12a\", \"title\": \"x\", \"is_active\": true}" }));
    auto c = make_controller();
    ASSERT_TRUE(fetch(*c));
    // Served as 1, 3, 2, so this order comes from sorting by creation time, newest first. Only a
    // JSON true counts as active; 1, "true" and a missing field do not.
    EXPECT_EQ(ids(c->snapshot()), (QList<qint64> { 3, 2, 1 }));
    EXPECT_EQ(c->unread_count(), 3);
    ASSERT_TRUE(c->pop_popup());
    // The same notice comes back on repeated calls and makes way only once it is marked as read.
    EXPECT_EQ(c->pop_popup()->id, 3);
    EXPECT_EQ(c->pop_popup()->type, QStringLiteral("UPDATE"));
    c->mark_read(3);
    EXPECT_FALSE(c->pop_popup()) << "older unread notices of the first fetch get no popup";
    EXPECT_EQ(c->unread_count(), 2);

    const HttpRequest request = server.requests().last();
    EXPECT_EQ(request.query, QStringLiteral("client_version=") + APP_VERSION);
    EXPECT_EQ(request.headers.value("user-agent"), (QStringLiteral("Tremline/") + APP_VERSION).toUtf8());

    // Two new ones, one sharing a creation time with an older notice: the
    // larger id sorts first, and both queue newest first.
    serve(list({ notice(1, "2026-01-01T00:00:00Z"), notice(3, "2026-03-01T00:00:00Z"),
        notice(2, "2026-02-01T00:00:00Z"), notice(5, "2026-04-01T00:00:00Z"),
        notice(4, "2026-03-01T00:00:00Z") }));
    ASSERT_TRUE(fetch(*c));
    EXPECT_EQ(ids(c->snapshot()), (QList<qint64> { 5, 4, 3, 2, 1 }));
    EXPECT_EQ(c->pop_popup()->id, 5);
    c->mark_read(5);
    EXPECT_EQ(c->pop_popup()->id, 4);
    // Marking everything as read also silences the popups still queued.
    c->mark_all_read();
    EXPECT_FALSE(c->pop_popup());
    EXPECT_EQ(c->unread_count(), 0);
}

TEST_F(NoticeTest, readIdsAreSavedInOrderAndSurviveARestart)
{
    serve(list({ notice(7, "2026-01-01T00:00:00Z"), notice(30, "2026-02-01T00:00:00Z"),
        notice(12, "2026-03-01T00:00:00Z") }));
    {
        auto c = make_controller();
        ASSERT_TRUE(fetch(*c));
        // Marked as 30, 7, 12 on purpose: the file must list them as 7, 12, 30.
        c->mark_read(30);
        c->mark_read(7);
        c->mark_read(12);
    }
    EXPECT_EQ(
        read_bytes(notices_read_path()), QByteArray("{\n  \"read_ids\": [\n    7,\n    12,\n    30\n  ]\n}"));
    // A new controller knows the read ids before any fetch, so they come from the file.
    auto again = make_controller();
    EXPECT_TRUE(again->is_read(7) && again->is_read(12) && again->is_read(30));
    ASSERT_TRUE(fetch(*again));
    // A first fetch offers only the newest notice, here 12. It is already read, and no older one
    // takes its place.
    EXPECT_FALSE(again->pop_popup()) << "the newest is already read";
    EXPECT_EQ(again->unread_count(), 0);

    // Withdrawn notices leave the read file.
    serve(list({ notice(12, "2026-03-01T00:00:00Z") }));
    ASSERT_TRUE(fetch(*again));
    EXPECT_EQ(read_bytes(notices_read_path()), QByteArray("{\n  \"read_ids\": [\n    12\n  ]\n}"));
}

TEST_F(NoticeTest, markupIsKeptAsTextNeverInterpreted)
{
    const char* html = "<b>停机维护</b><script>alert(1)</script><img src=x onerror=alert(2)>";
    // The markup contains no double quotes, so it can be placed in the JSON string without
    // escaping.
    serve(list(
        { QStringLiteral("{\"id\": 1, \"title\": \"<i>标题</i>\", \"content\": \"%1\", \"is_active\": true}")
                .arg(QString::fromUtf8(html))
                .toUtf8() }));
    auto c = make_controller();
    ASSERT_TRUE(fetch(*c));
    const OfficialNotice n = c->snapshot().value(0);
    EXPECT_EQ(n.content, QString::fromUtf8(html));
    EXPECT_EQ(n.title, QStringLiteral("<i>标题</i>"));
    // The answer has no type or content format, so these two checks cover the defaults.
    EXPECT_EQ(n.type, QStringLiteral("NOTICE"));
    EXPECT_EQ(n.content_format, QStringLiteral("text"));
}

TEST_F(NoticeTest, damagedReadStateFileIsReplacedWithoutACrash)
{
    // Broken JSON, an array where an object belongs, a text where the list belongs, and binary
    // bytes. The last needs its length of 10 spelled out, because the text would otherwise end at
    // the zero byte.
    for (const QByteArray& damaged : { QByteArray("{not json"), QByteArray("[1, 2]"),
             QByteArray("{\"read_ids\": \"1\"}"), QByteArray("\xff\xfe\x00garbage", 10) }) {
        QDir().mkpath(QFileInfo(notices_read_path()).path());
        write_file(notices_read_path(), damaged);
        serve(list({ notice(1, "2026-01-01T00:00:00Z") }));
        auto c = make_controller();
        EXPECT_FALSE(c->is_read(1));
        ASSERT_TRUE(fetch(*c));
        // Nothing was marked as read, so the fetch itself must have replaced the damaged file with
        // an empty list.
        EXPECT_EQ(read_bytes(notices_read_path()), QByteArray("{\n  \"read_ids\": []\n}"))
            << damaged.constData();
        EXPECT_EQ(c->pop_popup()->id, 1);
    }
    // Entries that are not integers are skipped, texts of integers kept.
    write_file(notices_read_path(), "{\"read_ids\": [1, \"2\", \"x\", 2.5, null, 3]}");
    EXPECT_EQ(load_read_ids(), (QSet<qint64> { 1, 2, 3 }));
}

TEST_F(NoticeTest, failedFetchKeepsTheListAndANonListEmptiesIt)
{
    serve(list({ notice(1, "2026-01-01T00:00:00Z"), notice(2, "2026-02-01T00:00:00Z") }));
    auto c = make_controller();
    ASSERT_TRUE(fetch(*c));
    c->mark_read(1);
    // One body is not JSON and the other is cut off. Neither may replace the two notices already
    // held.
    for (const QByteArray& body : { QByteArray("<html>oops</html>"), QByteArray("[{\"id\": 1,") }) {
        serve(body);
        EXPECT_FALSE(fetch(*c)) << body.constData();
        EXPECT_EQ(ids(c->snapshot()), (QList<qint64> { 2, 1 }));
    }
    // The body is a valid empty list, so only the status can make this fetch fail.
    serve(list({}), 503);
    EXPECT_FALSE(fetch(*c));
    EXPECT_EQ(c->snapshot().size(), 2);

    // Valid JSON that is not an array counts as a successful fetch of no notices. That withdraws
    // notice 1, so its read mark goes from memory and from the file.
    serve("{\"notices\": []}");
    ASSERT_TRUE(fetch(*c));
    EXPECT_TRUE(c->snapshot().isEmpty());
    EXPECT_FALSE(c->is_read(1));
    EXPECT_EQ(read_bytes(notices_read_path()), QByteArray("{\n  \"read_ids\": []\n}"));
}

TEST(NoticeLabels, typeCodesMapToLabels)
{
    // Lower-case codes work too, INFO shares the label of NOTICE, and an empty or unknown code
    // gets the general label 其他通知.
    const std::pair<const char*, const char*> cases[] = { { "UPDATE", "更新通知" }, { "bugfix", "修复通知" },
        { "NOTICE", "公告通知" }, { "SECURITY", "安全通知" }, { "TEST", "测试通知" }, { "INFO", "公告通知" },
        { "", "其他通知" }, { "PROMO", "其他通知" } };
    for (const auto& [code, label] : cases)
        EXPECT_EQ(type_label(QString::fromLatin1(code)), QString::fromUtf8(label)) << code;
}
