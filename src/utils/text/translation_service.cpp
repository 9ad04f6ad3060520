/*
 * Puts a text into Chinese through a web service, with an in-memory map backed by a JSON file in
 * front of it. translate() cleans and cuts the text, looks it up under its cache_key() and, on a
 * miss, signs it, posts it from a helper thread and stores the answer. State holds the map and its
 * locks and is shared with the detached save threads, so it outlives the service while a save
 * runs. An entry must be in the map before start_save() is called, because the save copies the map
 * later, on its own thread.
 */
#include "utils/text/translation_service.h"

#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/user_data_dir.h"
#include "config/config.h"
#include "config/endpoints.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace velmora {

namespace {

const QString kCacheFileName = QStringLiteral("translation_cache.json");
const QString kApiPath = QStringLiteral("/api/trans/vip/translate");
constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

bool is_korean(uint cp)
{
    return cp >= 0xAC00 && cp <= 0xD7A3;
}
bool is_japanese(uint cp)
{
    // U+30FB, the middle dot, lies between the two katakana checks and is left out, so a dot
    // between Chinese words does not make a text Japanese; U+30FC, the long vowel mark, counts.
    return (cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x30A1 && cp <= 0x30FA) || cp == 0x30FC;
}
bool is_english(uint cp)
{
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}
bool is_chinese(uint cp)
{
    return cp >= 0x4E00 && cp <= 0x9FFF;
}

// Several services (and several saves of one service) write the same file;
// one lock per file keeps their writes from interleaving.
std::shared_ptr<std::mutex> file_lock(const QString& path)
{
    static std::mutex registry_lock;
    static std::map<QString, std::shared_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> guard(registry_lock);
    // Keyed by absolute path, so a relative and an absolute spelling of one file get the same
    // lock. registry_lock covers this lookup only, not the writing.
    auto& slot = locks[QFileInfo(path).absoluteFilePath()];
    if (!slot)
        slot = std::make_shared<std::mutex>();
    return slot;
}

// Strings come back without JSON quotes. Other values are dumped and parsed again because
// py::str() is given an ordered_json here.
QString json_text(const nlohmann::json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return py::str(nlohmann::ordered_json::parse(value.dump()));
}

QString percent(const QString& value)
{
    // Like a form encoder: unreserved characters stay, blanks become "+",
    // everything else (so also "+" and "&") is percent-encoded.
    QByteArray encoded = QUrl::toPercentEncoding(value);
    // Only blanks can read "%20" at this point, since a literal "%" has already become "%25": "a
    // b+c" goes to "a%20b%2Bc" and then to "a+b%2Bc".
    encoded.replace("%20", "+");
    return QString::fromLatin1(encoded);
}

QUrl default_endpoint()
{
    return QUrl(endpoints::http_url(Service::BaiduTranslate, kApiPath));
}

}

struct TranslationService::State
{
    Options options;
    QString cache_path;

    // Guards map and order, which must change together: each key of the map stands exactly once in
    // order.
    mutable std::mutex lock;
    QHash<QString, QString> map;
    QStringList order;

    // Guards pending_saves alone, so waiting for saves does not hold up cache lookups.
    mutable std::mutex saves_lock;
    mutable std::condition_variable saves_done;
    int pending_saves = 0;

    // The caller must hold lock. A known key keeps its place in order and only its value is
    // replaced.
    void put(const QString& key, const QString& value)
    {
        if (!map.contains(key))
            order.append(key);
        map.insert(key, value);
    }

    // Runs in the constructor. A missing file is a normal first start and leaves the cache empty
    // without a log line.
    void load()
    {
        try {
            QFile file(cache_path);
            if (!file.exists())
                return;
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString());
            QByteArray bytes = file.readAll();
            nlohmann::ordered_json doc = bounded_json::parse_or_throw<nlohmann::ordered_json>(
                std::string_view(bytes.constData(), std::size_t(bytes.size())));
            if (!doc.is_object())
                throw std::runtime_error(
                    "'" + std::string(doc.type_name()) + "' object has no attribute 'items'");
            int duplicates = 0;
            std::lock_guard<std::mutex> guard(lock);
            for (auto it = doc.begin(); it != doc.end(); ++it) {
                // Keys are normalised again on loading, so "a  b" and "a b" in the file fall
                // together as "a b": one duplicate is counted and the later value wins.
                QString key = cache_key(QString::fromStdString(it.key()));
                if (map.contains(key))
                    ++duplicates;
                put(key,
                    it.value().is_string() ? QString::fromStdString(it.value().get<std::string>())
                                           : py::str(it.value()));
            }
            if (duplicates > 0)
                log_info(QStringLiteral("加载翻译缓存时发现并移除了 %1 个重复项").arg(duplicates));
            log_debug(QStringLiteral("已加载 %1 条翻译缓存").arg(map.size()));
            if (duplicates > 0)
                pending_duplicates_save = true;
        } catch (const std::exception& e) {
            // The guard inside the try block was released while the exception unwound, so locking
            // again cannot deadlock. Entries read before the failure are dropped, leaving an empty
            // cache rather than half of one.
            std::lock_guard<std::mutex> guard(lock);
            map.clear();
            order.clear();
            log_error(QStringLiteral("加载翻译缓存失败: %1").arg(QString::fromUtf8(e.what())));
        }
    }

    // Set by load() when keys fell together, so that the constructor writes the tidied map back
    // once.
    bool pending_duplicates_save = false;

    void write_file()
    {
        // The file lock is taken first and the map lock second, and the map lock is let go before
        // the disk is touched, so lookups do not wait for the write.
        std::shared_ptr<std::mutex> flock = file_lock(cache_path);
        std::lock_guard<std::mutex> file_guard(*flock);
        // The copy is taken under the file lock, so whichever save writes last
        // writes the newest map.
        nlohmann::ordered_json doc = nlohmann::ordered_json::object();
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const QString& key : order)
                doc[key.toStdString()] = map.value(key).toStdString();
        }
        QFileInfo info(cache_path);
        QDir().mkpath(info.absolutePath());
        // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed
        // save leaves the previous cache intact. A failed write() also makes commit() return
        // false, which is why only commit() is tested.
        QSaveFile file(cache_path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        // The last argument turns ASCII escaping off, so Chinese text is stored as plain UTF-8.
        std::string text = doc.dump(2, ' ', false);
        file.write(text.data(), static_cast<qint64>(text.size()));
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
    }
};

namespace {

void start_save(const std::shared_ptr<TranslationService::State>& state)
{
    {
        // Counted before the thread exists, so a wait_for_saves() called right after this function
        // already sees the save.
        std::lock_guard<std::mutex> guard(state->saves_lock);
        ++state->pending_saves;
    }
    // The lambda holds its own shared_ptr, which keeps State alive for the detached thread even if
    // the service is destroyed first.
    std::thread([state]() {
        pthread_setname_np(pthread_self(), "SaveTranslation");
        try {
            state->write_file();
        } catch (const std::exception& e) {
            log_error(QStringLiteral("异步保存翻译缓存失败: %1").arg(QString::fromUtf8(e.what())));
        }
        // Reached after success and after a caught failure alike; otherwise wait_for_saves() would
        // block for good.
        std::lock_guard<std::mutex> guard(state->saves_lock);
        --state->pending_saves;
        state->saves_done.notify_all();
    }).detach();
}

struct ReplyOutcome
{
    bool ok = false;
    QString error;
    QByteArray body;
};

// Runs on its own short-lived thread so the caller simply blocks, as a plain
// synchronous request would, without spinning an event loop that could
// re-enter the caller's own handlers.
ReplyOutcome post_form(const QUrl& url, const QByteArray& body, int timeout_ms)
{
    ReplyOutcome outcome;
    // Capturing by reference works because join() below ends the thread before outcome or the
    // arguments go away. The network objects are created inside, so their signals are handled by
    // this thread's own loop.
    std::thread worker([&]() {
        QNetworkAccessManager nam;
        nam.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkRequest request(url);
        request.setHeader(
            QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        QNetworkReply* reply = nam.post(request, body);
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        bool timed_out = false;
        // The timer is started once and limits the whole request, not the gaps between packets.
        // abort() makes the reply emit finished, which in turn ends the loop.
        QObject::connect(&timer, &QTimer::timeout, reply, [&]() {
            timed_out = true;
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        timer.start(timeout_ms);
        // A reply that had already finished would not emit the signal again, and exec() would then
        // never return.
        if (!reply->isFinished())
            loop.exec();
        timer.stop();
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Tested first because abort() also sets a reply error, which would hide the timeout
        // message.
        if (timed_out) {
            outcome.error = QStringLiteral("请求超时 (%1 ms)").arg(timeout_ms);
        } else if (reply->error() != QNetworkReply::NoError) {
            outcome.error = reply->errorString();
        } else if (status >= 400) {
            outcome.error = QStringLiteral("HTTP %1").arg(status);
        } else {
            // One byte above the limit is requested so that a body of exactly 8 MiB passes while a
            // longer one is noticed without reading it all.
            outcome.body = reply->read(kMaxReplyBytes + 1);
            if (outcome.body.size() > kMaxReplyBytes)
                outcome.error = QStringLiteral("响应过大");
            else
                outcome.ok = true;
        }
        delete reply;
    });
    worker.join();
    return outcome;
}

}

TranslationService::TranslationService()
    : TranslationService(Options {})
{
}

TranslationService::TranslationService(Options options)
    : m_state(std::make_shared<State>())
{
    // Filled in here so that translate() can call config without testing it.
    if (!options.config)
        options.config = []() { return Config::instance().translation_config(); };
    m_state->options = std::move(options);
    if (!m_state->options.cache_file.isEmpty()) {
        m_state->cache_path = m_state->options.cache_file;
    } else {
        QString folder = get_user_data_dir();
        if (QDir().mkpath(folder)) {
            m_state->cache_path = QDir(folder).filePath(kCacheFileName);
        } else {
            log_error(QStringLiteral("创建翻译缓存目录失败: %1").arg(folder));
            // Without a usable folder the bare file name is used, which resolves against the
            // working directory.
            m_state->cache_path = kCacheFileName;
        }
    }
    m_state->load();
    if (m_state->pending_duplicates_save) {
        m_state->pending_duplicates_save = false;
        start_save(m_state);
    }
}

TranslationService::~TranslationService() = default;

QString TranslationService::cache_file_path() const
{
    return m_state->cache_path;
}

int TranslationService::cache_size() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->map.size();
}

void TranslationService::wait_for_saves() const
{
    std::unique_lock<std::mutex> guard(m_state->saves_lock);
    // The condition is the counter itself, so saves started by other threads during the wait are
    // waited for as well.
    m_state->saves_done.wait(guard, [this]() { return m_state->pending_saves == 0; });
}

QString TranslationService::cache_key(const QString& text)
{
    return text.simplified();
}

QString TranslationService::source_language(const QString& text)
{
    bool korean = false, japanese = false, english = false, chinese = false;
    // toUcs4() joins surrogate pairs, so each test sees a whole code point.
    for (uint cp : text.toUcs4()) {
        korean = korean || is_korean(cp);
        japanese = japanese || is_japanese(cp);
        english = english || is_english(cp);
        chinese = chinese || is_chinese(cp);
    }
    // Digits and punctuation set no flag: "东京 123" gives the empty result, while "123" alone gives
    // "auto".
    if (chinese && !korean && !japanese && !english)
        return QString();
    // Korean wins over Japanese when both scripts occur, and either wins over Latin letters or
    // Chinese characters: "東京タワー" gives "jp".
    if (korean)
        return QStringLiteral("kor");
    if (japanese)
        return QStringLiteral("jp");
    return QStringLiteral("auto");
}

QString TranslationService::make_sign(
    const QString& app_id, const QString& text, const QString& salt, const QString& secret)
{
    // The raw text is hashed, before any percent-encoding, and it must be the very text that
    // form_body() sends as q.
    QByteArray input = (app_id + text + salt + secret).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex());
}

QByteArray TranslationService::form_body(
    const QString& text, const QString& from, const QString& app_id, const QString& salt, const QString& sign)
{
    const QString fields[][2] = { { QStringLiteral("q"), text }, { QStringLiteral("from"), from },
        { QStringLiteral("to"), QStringLiteral("zh") }, { QStringLiteral("appid"), app_id },
        { QStringLiteral("salt"), salt }, { QStringLiteral("sign"), sign } };
    QStringList pairs;
    for (const auto& field : fields)
        pairs.append(field[0] + QLatin1Char('=') + percent(field[1]));
    // Names are plain ASCII and percent() leaves only ASCII in the values, so toLatin1() loses
    // nothing.
    return pairs.join(QLatin1Char('&')).toLatin1();
}

QString TranslationService::translate(const QString& input)
{
    // These inputs come back exactly as given, not even trimmed.
    if (input.isEmpty() || input == QStringLiteral("未知地点"))
        return input;
    QString text = input.trimmed();
    try {
        TranslationConfig config = m_state->options.config();
        QString app_id = config.baidu_app_id.trimmed();
        QString secret = config.baidu_secret.trimmed();
        // This comes before the cache lookup, so without credentials even a cached text is
        // returned untranslated.
        if (app_id.isEmpty() || secret.isEmpty()) {
            log_debug(QStringLiteral("百度翻译 API 未配置，跳过翻译"));
            return text;
        }
        if (py::cp_len(text) > MAX_TEXT_LENGTH) {
            // Cutting comes before the key, the signature and the body are made, so all three
            // describe the same text. Long texts that agree in their first 6000 code points share
            // one cache entry.
            text = py::cp_left(text, MAX_TEXT_LENGTH);
            log_debug(QStringLiteral("翻译文本过长，已截断"));
        }
        QString key = cache_key(text);
        {
            // Held for the lookup only, not during the request. Two threads may therefore send the
            // same text at once; the second put() then just replaces the value.
            std::lock_guard<std::mutex> guard(m_state->lock);
            auto it = m_state->map.constFind(key);
            if (it != m_state->map.constEnd())
                return it.value();
        }
        QString from = source_language(text);
        if (from.isEmpty())
            return text;

        // The upper bound is exclusive, so the first part runs from 32768 to 65536; the time in
        // milliseconds follows it as further digits.
        QString salt = QString::number(QRandomGenerator::global()->bounded(32768, 65537))
            + QString::number(QDateTime::currentMSecsSinceEpoch());
        QString sign = make_sign(app_id, text, salt, secret);
        QUrl url = default_endpoint();
        if (!m_state->options.endpoint.isEmpty()) {
            url = m_state->options.endpoint;
            // Any path in the configured endpoint is replaced; its scheme, host and port stay.
            url.setPath(kApiPath);
        }
        ReplyOutcome reply
            = post_form(url, form_body(text, from, app_id, salt, sign), m_state->options.timeout_ms);
        if (!reply.ok)
            throw std::runtime_error(reply.error.toStdString());
        nlohmann::json doc = bounded_json::parse_or_throw<nlohmann::json>(
            std::string_view(reply.body.constData(), std::size_t(reply.body.size())),
            bounded_json::peer_options());

        // Starts as the text itself, so a reply without a usable "dst" ends as "not translated"
        // instead of as an error.
        QString result = text;
        if (doc.is_object()) {
            auto code = doc.find("error_code");
            // A missing, null or falsy code means success. The string "0" needs its own test
            // because a non-empty string is truthy in the Python sense.
            if (code != doc.end() && !code->is_null()
                && py::truthy(nlohmann::ordered_json::parse(code->dump()))
                && json_text(*code) != QStringLiteral("0")) {
                auto msg = doc.find("error_msg");
                QString message = msg != doc.end() ? json_text(*msg) : json_text(doc);
                log_debug(QStringLiteral("百度翻译 API 错误: %1").arg(message));
                return text;
            }
            auto list = doc.find("trans_result");
            if (list != doc.end() && list->is_array() && !list->empty()) {
                const nlohmann::json& first = (*list)[0];
                if (first.is_object() && first.contains("dst"))
                    result = json_text(first["dst"]);
            }
        }
        // An answer equal to the text is not cached, so such a text is sent again next time.
        if (!result.isEmpty() && result != text) {
            {
                std::lock_guard<std::mutex> guard(m_state->lock);
                m_state->put(key, result);
            }
            start_save(m_state);
            log_info(QStringLiteral("翻译成功: '%1' -> '%2'").arg(text, result));
            return result;
        }
        return text;
    } catch (const std::exception& e) {
        // text lives outside the try block, so the caller gets the trimmed and possibly cut form,
        // whichever step threw.
        log_debug(QStringLiteral("百度翻译失败，退回原文: %1").arg(QString::fromUtf8(e.what())));
        return text;
    }
}

}
