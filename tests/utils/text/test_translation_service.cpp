// The translation client against a loopback translation server: the request
// on the wire, language choice, failures, the cache and its file.

#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"

#include "base/resource_path.h"
#include "config/endpoints.h"
#include "utils/text/message_processor.h"
#include "utils/text/translation_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <vector>

using namespace velmora;
using test::FakeHttpServer;
using test::HttpRequest;
using test::HttpResponse;

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The service is given only the server's root address, so it has to add this path itself for its
// requests to reach the handler.
const QString kPath = QStringLiteral("/api/trans/vip/translate");
const QString kAppId = QStringLiteral("2015063000000001");
const QString kSecret = QStringLiteral("12345678");

// translate() blocks its caller, so the server runs an event loop of its own.
class ServerThread
{
public:
    // The thread starts first and the context object is moved to it, because run() delivers its
    // calls through that object. Only then can the server be created and set listening on the
    // thread whose event loop will serve it.
    ServerThread()
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        run([this]() {
            m_server = new FakeHttpServer(QStringLiteral("127.0.0.7"));
            m_server->listen();
        });
    }
    // Takes things down in reverse: the server and then the context are deleted on their own
    // thread while its loop still runs. The thread must have finished before the QThread member is
    // destroyed, so quit() is followed by wait().
    ~ServerThread()
    {
        run([this]() { delete m_server; });
        QMetaObject::invokeMethod(
            m_context, [this]() { delete m_context; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Runs f on the server thread and returns once it is done, which is why callers may capture
    // locals by reference. It must not be called from the server thread itself, since a blocking
    // queued call to one's own thread deadlocks.
    void run(const std::function<void()>& f)
    {
        QMetaObject::invokeMethod(m_context, f, Qt::BlockingQueuedConnection);
    }

    // Every request is answered by `handler` (called on the server thread).
    void answer(FakeHttpServer::Handler handler)
    {
        run([&]() { m_server->route(kPath, handler); });
    }
    void answer_json(const QByteArray& body, int status = 200, int delay_ms = 0)
    {
        // Captures by value, because the handler is kept by the server and runs long after this
        // call has returned.
        answer([=](const HttpRequest&) {
            HttpResponse r;
            r.status = status;
            r.body = body;
            r.delay_ms = delay_ms;
            return r;
        });
    }

    // The list is copied on the server thread, so a request arriving meanwhile cannot change it
    // during the copy.
    QList<HttpRequest> requests()
    {
        QList<HttpRequest> copy;
        run([&]() { copy = m_server->requests(); });
        return copy;
    }
    QUrl url()
    {
        QUrl u;
        run([&]() { u = QUrl(m_server->url(QStringLiteral("/"))); });
        return u;
    }
    quint16 port()
    {
        quint16 p = 0;
        run([&]() { p = m_server->port(); });
        return p;
    }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
    FakeHttpServer* m_server = nullptr;
};

// Echo server: translates by tagging the text, so every distinct text gets a
// distinct translation.
HttpResponse echo(const HttpRequest& request)
{
    // Plus signs become spaces before percent decoding, not after. That way "A%2BB+C" gives "A+B
    // C"; the other order would turn the encoded plus into a space too.
    QString q;
    for (const QByteArray& pair : request.body.split('&')) {
        if (pair.startsWith("q=")) {
            QByteArray value = pair.mid(2);
            value.replace('+', ' ');
            q = QUrl::fromPercentEncoding(value);
        }
    }
    // The nested braces build an array holding one object with src and dst, the reply shape the
    // client reads its translation from.
    nlohmann::json body = { { "from", "auto" }, { "to", "zh" },
        { "trans_result", { { { "src", q.toStdString() }, { "dst", ("译:" + q).toStdString() } } } } };
    HttpResponse r;
    r.body = QByteArray::fromStdString(body.dump());
    return r;
}

// The form fields in wire order, values decoded as a form decoder would.
QList<QPair<QString, QString>> form_fields(const QByteArray& body)
{
    // A list of pairs and not a map, so that the order on the wire and any repeated field remain
    // visible to the tests.
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& pair : body.split('&')) {
        // Splits at the first equals sign only, so a later one would stay in the value.
        const int eq = pair.indexOf('=');
        QByteArray value = pair.mid(eq + 1);
        value.replace('+', ' ');
        fields.append({ QString::fromLatin1(pair.left(eq)), QUrl::fromPercentEncoding(value) });
    }
    return fields;
}

// Settings under which translation is on. The place name correction is off, so a foreign name is
// not replaced from the local tables before it can reach the service.
TranslationConfig credentials(const QString& app_id = kAppId, const QString& secret = kSecret)
{
    TranslationConfig c;
    c.enabled = true;
    c.use_place_name_fix = false;
    c.baidu_app_id = app_id;
    c.baidu_secret = secret;
    return c;
}

// Gives each test its own server and cache path. Services made within one test share that path,
// which is how the reload tests hand a cache from one instance to the next.
class TranslationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cache_file = test::make_temp_dir() + QStringLiteral("/translation_cache.json");
    }

    std::unique_ptr<TranslationService> make_service(
        TranslationConfig config = credentials(), int timeout_ms = 5000)
    {
        TranslationService::Options o;
        // The callback holds its own copy of the settings, so it stays valid after make_service()
        // returns.
        o.config = [config]() { return config; };
        o.endpoint = m_server.url();
        o.cache_file = m_cache_file;
        o.timeout_ms = timeout_ms;
        return std::make_unique<TranslationService>(o);
    }

    // Keeps the key order of the file, so tests can compare order as well as content. Saves run in
    // the background, so call wait_for_saves() on the service first.
    nlohmann::ordered_json cache_on_disk()
    {
        QFile f(m_cache_file);
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return nlohmann::ordered_json::parse(f.readAll().toStdString());
    }

    ServerThread m_server;
    QString m_cache_file;
};

// The signature is the lower-case hex MD5 of app id, text, salt and secret joined in that order.
// Here the text is "apple" and the salt "1435660288"; a changed order or an added separator gives
// another digest.
TEST(TranslationSign, matchesProviderDocumentedExample)
{
    EXPECT_EQ(
        TranslationService::make_sign(kAppId, QStringLiteral("apple"), QStringLiteral("1435660288"), kSecret),
        QStringLiteral("f89f9594663708c1605f3d736d01d2d4"));
}

TEST(TranslationLanguage, picksSourceLanguageByScript)
{
    // Hangul decides first, even beside kana, and kana decides over Han characters, so 東京タワー is
    // Japanese. Han characters with only digits, spaces or punctuation give an empty result,
    // meaning nothing is to be translated. Latin letters mixed into Han text lead to auto.
    const struct
    {
        const char* text;
        const char* language; // "" = not sent
    } cases[] = {
        { "서울특별시", "kor" },
        { "ソウル 서울", "kor" },
        { "東京タワー", "jp" },
        { "とうきょう", "jp" },
        { "Tokyo", "auto" },
        { "Москва", "auto" },
        { "北京市123，", "" },
        { "四川 成都", "" },
        { "北京Beijing", "auto" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            TranslationService::source_language(QString::fromUtf8(c.text)), QString::fromUtf8(c.language))
            << c.text;
}

TEST_F(TranslationTest, sendsSignedFormInFieldOrder)
{
    m_server.answer(echo);
    auto service = make_service();
    // The outer blanks are removed before sending, so neither the request nor the echoed reply
    // contains them.
    EXPECT_EQ(service->translate(QStringLiteral("  東京タワー ")), QStringLiteral("译:東京タワー"));

    const QList<HttpRequest> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1);
    const HttpRequest& r = requests[0];
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    const auto fields = form_fields(r.body);
    QStringList names;
    for (const auto& f : fields)
        names.append(f.first);
    // Fatal on a mismatch, because the checks below index the fields by position.
    ASSERT_EQ(names, (QStringList { "q", "from", "to", "appid", "salt", "sign" }));
    EXPECT_EQ(fields[0].second, QStringLiteral("東京タワー"));
    EXPECT_EQ(fields[1].second, QStringLiteral("jp"));
    EXPECT_EQ(fields[2].second, QStringLiteral("zh"));
    EXPECT_EQ(fields[3].second, kAppId);
    const QString salt = fields[4].second;
    // A random number 32768..65536 followed by the time in milliseconds.
    ASSERT_TRUE(salt.size() >= 18) << salt.toStdString();
    // The time in milliseconds takes the last 13 digits, and what is left in front is the random
    // number. Five digits for 32768 to 65536 plus 13 give the minimum length of 18 checked above.
    const int random = salt.left(salt.size() - 13).toInt();
    EXPECT_GE(random, 32768);
    EXPECT_LE(random, 65536);
    // Worked out again here from the decoded field values. The signature covers the plain UTF-8
    // text, so signing the percent-encoded form would not match.
    const QByteArray expected_sign = QCryptographicHash::hash(
        (kAppId + QStringLiteral("東京タワー") + salt + kSecret).toUtf8(), QCryptographicHash::Md5)
                                         .toHex();
    EXPECT_EQ(fields[5].second, QString::fromLatin1(expected_sign));
}

// Each of these characters has a meaning in a form body. Left unencoded, the ampersand would split
// the text into another field and the plus would arrive as a space, so the count of six fields is
// checked as well as the value.
TEST_F(TranslationTest, formValuesSurvivePlusAndAmpersand)
{
    m_server.answer(echo);
    auto service = make_service();
    EXPECT_EQ(service->translate(QStringLiteral("A+B & C=D%")), QStringLiteral("译:A+B & C=D%"));
    const auto fields = form_fields(m_server.requests().at(0).body);
    EXPECT_EQ(fields[0].second, QStringLiteral("A+B & C=D%"));
    EXPECT_EQ(fields[1].second, QStringLiteral("auto"));
    EXPECT_EQ(fields.size(), 6);
}

TEST_F(TranslationTest, sendsNothingWithoutCredentialsOrForChineseText)
{
    // The server would answer any request with a tagged text, so an unchanged result and an empty
    // request list together show that nothing was sent.
    m_server.answer(echo);
    auto no_id = make_service(credentials(QString(), kSecret));
    EXPECT_EQ(no_id->translate(QStringLiteral(" Tokyo ")), QStringLiteral("Tokyo"));
    // A secret made only of blanks counts as missing.
    auto no_secret = make_service(credentials(kAppId, QStringLiteral("  ")));
    EXPECT_EQ(no_secret->translate(QStringLiteral("Tokyo")), QStringLiteral("Tokyo"));
    auto service = make_service();
    // Digits and full-width punctuation do not make Chinese text foreign.
    EXPECT_EQ(
        service->translate(QStringLiteral("四川省成都市 2025，")), QStringLiteral("四川省成都市 2025，"));
    EXPECT_EQ(service->translate(QStringLiteral("未知地点")), QStringLiteral("未知地点"));
    EXPECT_EQ(service->translate(QString()), QString());
    EXPECT_TRUE(m_server.requests().isEmpty());
}

// Whatever goes wrong, the caller gets its own text back, trimmed, and the failure is not cached.
// A later call can therefore ask the server again.
TEST_F(TranslationTest, failuresGiveTheTextBack)
{
    // The first case carries a usable body with status 500, so the status has to outweigh the
    // body. Error codes come both as a string and as a number, and both must be recognised.
    const struct
    {
        const char* what;
        QByteArray body;
        int status;
    } cases[] = {
        { "http error", "{\"trans_result\":[{\"dst\":\"x\"}]}", 500 },
        { "not json", "<html>busy</html>", 200 },
        { "service error", "{\"error_code\":\"54001\",\"error_msg\":\"Invalid Sign\"}", 200 },
        { "numeric error", "{\"error_code\":52003}", 200 },
        { "no result", "{\"trans_result\":[]}", 200 },
        { "entry without dst", "{\"trans_result\":[{\"src\":\"Tokyo\"}]}", 200 },
        { "empty dst", "{\"trans_result\":[{\"dst\":\"\"}]}", 200 },
    };
    for (const auto& c : cases) {
        m_server.answer_json(c.body, c.status);
        // A new service for each case, so no state from the previous failure can influence this
        // one.
        auto service = make_service();
        EXPECT_EQ(service->translate(QStringLiteral(" Tokyo Tower ")), QStringLiteral("Tokyo Tower"))
            << c.what;
        EXPECT_EQ(service->cache_size(), 0) << c.what;
    }
    // Starts capturing only after the loop, which produced the same error once already; the
    // message found below must come from this request.
    test::LogCapture log;
    m_server.answer_json("{\"error_code\":\"54001\",\"error_msg\":\"Invalid Sign\"}");
    make_service()->translate(QStringLiteral("Osaka"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("百度翻译 API 错误: Invalid Sign")));
}

TEST_F(TranslationTest, zeroErrorCodeIsNoError)
{
    // An error_code of "0" accompanies a successful reply, so the mere presence of the field is no
    // failure. Of several results the first is used.
    m_server.answer_json(
        "{\"error_code\":\"0\",\"trans_result\":[{\"dst\":\"东京\"},{\"dst\":\"ignored\"}]}");
    EXPECT_EQ(make_service()->translate(QStringLiteral("Tokyo")), QStringLiteral("东京"));
}

TEST_F(TranslationTest, timeOutGivesTheTextBack)
{
    // The reply is valid but arrives after 3000 ms, while the service waits only 200 ms, so the
    // text can come back only through the time limit.
    m_server.answer_json("{\"trans_result\":[{\"dst\":\"东京\"}]}", 200, 3000);
    test::LogCapture log;
    auto service = make_service(credentials(), 200);
    EXPECT_EQ(service->translate(QStringLiteral("Tokyo")), QStringLiteral("Tokyo"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("百度翻译失败，退回原文")));
}

// The request fails on purpose: the text then returned is the one the service worked with, showing
// the cut from 7000 to 6000 characters. The body check shows that the same cut text went out.
TEST_F(TranslationTest, longTextIsCutBeforeLookupAndRequest)
{
    m_server.answer_json("{}", 500);
    auto service = make_service();
    const QString text = QString(7000, QLatin1Char('a'));
    EXPECT_EQ(service->translate(text), QString(6000, QLatin1Char('a')));
    const auto fields = form_fields(m_server.requests().at(0).body);
    EXPECT_EQ(fields[0].second.size(), 6000);
}

// The cache key has its white space collapsed, but the text sent does not. The first call sends
// two inner blanks and is stored under "Tokyo Tower"; the second finds that entry and so gets the
// translation with two blanks.
TEST_F(TranslationTest, whiteSpaceVariantsShareOneCacheEntry)
{
    m_server.answer(echo);
    auto service = make_service();
    EXPECT_EQ(service->translate(QStringLiteral("Tokyo  Tower")), QStringLiteral("译:Tokyo  Tower"));
    EXPECT_EQ(service->translate(QStringLiteral("\tTokyo Tower\n")), QStringLiteral("译:Tokyo  Tower"));
    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(service->cache_size(), 1);

    // Saving goes on in the background, so the file may be read only after this returns.
    service->wait_for_saves();
    const auto disk = cache_on_disk();
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk["Tokyo Tower"], "译:Tokyo  Tower");

    // A new instance starts from the file and sends nothing.
    auto second = make_service();
    EXPECT_EQ(second->translate(QStringLiteral("Tokyo Tower")), QStringLiteral("译:Tokyo  Tower"));
    EXPECT_EQ(m_server.requests().size(), 1);
}

// A reply equal to the text is treated as no translation, so the second call goes to the server
// again, giving two requests.
TEST_F(TranslationTest, unchangedReplyIsNotCached)
{
    m_server.answer_json("{\"trans_result\":[{\"dst\":\"Tokyo\"}]}");
    auto service = make_service();
    EXPECT_EQ(service->translate(QStringLiteral("Tokyo")), QStringLiteral("Tokyo"));
    EXPECT_EQ(service->translate(QStringLiteral("Tokyo")), QStringLiteral("Tokyo"));
    EXPECT_EQ(m_server.requests().size(), 2);
}

// The first and third keys both collapse to "Tokyo Tower", leaving two entries from three. The
// later value wins but keeps the earlier position, as the comparison of the dumped text shows. The
// merged map is written back without any translation being requested.
TEST_F(TranslationTest, duplicateKeysInFileMergeAndFileIsRewritten)
{
    {
        // The inner scope closes the file, flushing its content before the service reads it.
        QFile f(m_cache_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"Tokyo  Tower\": \"old\", \"Osaka\": \"大阪\", \" Tokyo Tower\": \"新\"}");
    }
    test::LogCapture log;
    auto service = make_service();
    EXPECT_EQ(service->cache_size(), 2);
    EXPECT_EQ(service->translate(QStringLiteral("Tokyo Tower")), QStringLiteral("新"));
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("加载翻译缓存时发现并移除了 1 个重复项")));
    service->wait_for_saves();
    EXPECT_EQ(cache_on_disk().dump(),
        nlohmann::ordered_json::parse("{\"Tokyo Tower\":\"新\",\"Osaka\":\"大阪\"}").dump());
    EXPECT_TRUE(m_server.requests().isEmpty());
}

// A cache that cannot be parsed is reported in the log and ignored; the service still starts, with
// no entries.
TEST_F(TranslationTest, damagedCacheFileStartsEmpty)
{
    {
        QFile f(m_cache_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[1, 2");
    }
    test::LogCapture log;
    auto service = make_service();
    EXPECT_EQ(service->cache_size(), 0);
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("加载翻译缓存失败")));
}

// Twenty threads each add one entry and trigger saves that may overlap. The file must end with all
// 20, so an older snapshot must not be written over a newer one.
TEST_F(TranslationTest, concurrentSavesLeaveTheLastMap)
{
    m_server.answer(echo);
    auto service = make_service();
    std::vector<std::thread> workers;
    for (int i = 0; i < 20; ++i)
        workers.emplace_back([&service, i]() { service->translate(QStringLiteral("Place %1").arg(i)); });
    // All threads are joined before waiting for saves, so no translation can start another save
    // after the wait.
    for (auto& w : workers)
        w.join();
    service->wait_for_saves();

    const auto disk = cache_on_disk();
    ASSERT_EQ(disk.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(disk.value(QStringLiteral("Place %1").arg(i).toStdString(), std::string()),
            QStringLiteral("译:Place %1").arg(i).toStdString());
    // Exactly one file, the cache itself, may remain in the folder.
    EXPECT_TRUE(QDir(QFileInfo(m_cache_file).absolutePath()).entryList(QDir::Files).size() == 1)
        << "no temporary file is left behind";
}

// With no cache_file set, the service chooses its own path under the home folder.
TEST_F(TranslationTest, cacheFileLivesInTheSettingsFolder)
{
    TranslationService::Options o;
    o.config = []() { return TranslationConfig {}; };
    TranslationService service(o);
    EXPECT_EQ(service.cache_file_path(),
        QDir::homePath() + QStringLiteral("/.config/velmora/translation_cache.json"));
}

// The formatter translates foreign place names and texts through the service,
// reaching the server named in the endpoints table.
TEST_F(TranslationTest, formatterTranslatesThroughEndpointTable)
{
    const QString root = test::make_temp_dir(QStringLiteral("res"));
    {
        QFile f(root + QStringLiteral("/endpoints.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(
            "{\"baidu_translate\": {\"scheme\": \"http\", \"host\": \"127.0.0.7\", \"port\": %1}}")
                    .arg(m_server.port())
                    .toUtf8());
    }
    // The override has to come before the reload, because the reload is what makes the endpoint
    // table come from the new folder.
    set_resource_root_override(root);
    endpoints::reload();
    m_server.answer(echo);

    const TranslationConfig config = credentials();
    // No endpoint is set here, unlike in make_service(), so the requests can reach the local
    // server only through the table written above.
    TranslationService::Options o;
    o.cache_file = m_cache_file;
    MessageProcessor processor(MessageProcessor::ConfigSource { []() {
                                                                   MessageConfig m;
                                                                   // The warning below carries a fixed date in the past
                                                                   // and this test uses the real clock, so expiry is
                                                                   // switched off to keep it from being dropped.
                                                                   m.disable_warning_expiry_for_test = true;
                                                                   return m;
                                                               },
                                   [config]() { return config; } },
        o);

    const ParsedData warning { { "type", "warning" }, { "source_type", "usgs_eew" },
        { "organization", "USGS" }, { "updates", 1 }, { "shock_time", "2025-03-01 10:00:00" },
        { "place_name", "Honshu" }, { "magnitude", 6.0 } };
    EXPECT_EQ(processor.format_message(warning).value_or(QString()),
        QStringLiteral("【USGS预警】第1报，2025-03-01 10:00:00，译:Honshu发生6.0级地震"));

    // Only the title contains kana and is sent. The volcano's name and the description consist of
    // Han characters alone, so they appear unchanged.
    const ParsedData volcano { { "type", "volcano" }, { "title", "噴火警報レベル3" }, { "volcano", "桜島" },
        { "description", "火山" } };
    EXPECT_EQ(processor.format_message(volcano).value_or(QString()),
        QStringLiteral("【日本气象厅火山情报  译:噴火警報レベル3】桜島：火山发布"));

    // Kept sources and Chinese-only texts are never sent.
    const ParsedData kept { { "type", "warning" }, { "source_type", "jma" }, { "updates", 1 },
        { "place_name", "千葉県東方沖" }, { "magnitude", 5.0 } };
    EXPECT_EQ(processor.format_message(kept).value_or(QString()),
        QStringLiteral("【日本气象厅 紧急地震速报】第1报千葉県東方沖发生5.0级地震"));
    // One request for Honshu and one for the volcano title; the other texts add none.
    EXPECT_EQ(m_server.requests().size(), 2);
    processor.translator()->wait_for_saves();

    // Both settings apply to the whole process. The override is cleared first and the table
    // reloaded after it, so later tests do not keep this server's address.
    set_resource_root_override(QString());
    endpoints::reload();
}

}
