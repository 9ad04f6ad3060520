/*
 * Fetches a list of notices over HTTP, turns the JSON into sorted records and tracks which are
 * read and which should pop up. A fetch runs on a detached thread and ends in State::apply, which
 * swaps in the new list, prunes the read ids, queues popups, saves the read ids and then calls the
 * owner's callback. Controller and fetch thread share the state through a shared_ptr, with one
 * mutex for the data and another for the callback. Read ids are loaded from disk once, at
 * construction, and written back after each change.
 */
#include "utils/notices/official_notice.h"

#include "base/blocking_http.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/redact.h"
#include "base/time_utils.h"
#include "base/user_data_dir.h"
#include "config/catalogue.h"
#include "config/endpoints.h"

#include <QDir>
#include <QSaveFile>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <pthread.h>

namespace velmora {

using json = nlohmann::json;

namespace {

// Ids beyond this cannot come from a real notice list and would not survive
// a round trip through a double.
constexpr qint64 kMaxNoticeId = (qint64(1) << 53);

// Accepts integers, finite floats and numeric strings, so 12, 12.9 and " 12 " all give 12. Other
// kinds and magnitudes above the limit give nothing. Negative ids pass here; parse_notice_list
// drops those below 1.
std::optional<qint64> notice_id(const json& v)
{
    if (v.is_number_integer()) {
        // is_number_integer() is also true for unsigned values, so these are compared as unsigned
        // first; a value above the signed 64-bit range would otherwise change in the cast.
        if (v.is_number_unsigned())
            return v.get<std::uint64_t>() <= std::uint64_t(kMaxNoticeId)
                ? std::optional<qint64>(qint64(v.get<std::uint64_t>()))
                : std::nullopt;
        const qint64 n = v.get<std::int64_t>();
        return std::abs(n) <= kMaxNoticeId ? std::optional<qint64>(n) : std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The range test comes before the cast because converting an out-of-range or non-finite
        // double to an integer is undefined.
        if (!std::isfinite(d) || std::fabs(d) > double(kMaxNoticeId))
            return std::nullopt;
        return qint64(std::trunc(d));
    }
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok && std::abs(n) <= kMaxNoticeId)
            return n;
    }
    return std::nullopt;
}

// A missing key and a JSON null both give an empty string. A value that is not a string comes back
// as its JSON text, so 5 becomes "5" and true becomes "true".
QString text_of(const json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// Throws std::runtime_error with `what` put before the parser's reason. The byte order mark is cut
// from a copy, so the caller's body stays as it was.
json parse_body(const QByteArray& body, const char* what)
{
    QByteArray bytes = body;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    bounded_json::Failure failure;
    std::optional<json> doc
        = bounded_json::parse<json>(std::string_view(bytes.constData(), std::size_t(bytes.size())),
            bounded_json::peer_options(), &failure);
    if (!doc)
        throw std::runtime_error(std::string(what) + failure.reason);
    return std::move(*doc);
}

}

// Ignores case and surrounding spaces. NOTICE and INFO share one label, and an unknown or empty
// code falls through to the last one.
QString type_label(const QString& code)
{
    const QString c = code.trimmed().toUpper();
    if (c == QLatin1String("UPDATE"))
        return QStringLiteral("更新通知");
    if (c == QLatin1String("BUGFIX"))
        return QStringLiteral("修复通知");
    if (c == QLatin1String("NOTICE") || c == QLatin1String("INFO"))
        return QStringLiteral("公告通知");
    if (c == QLatin1String("SECURITY"))
        return QStringLiteral("安全通知");
    if (c == QLatin1String("TEST"))
        return QStringLiteral("测试通知");
    return QStringLiteral("其他通知");
}

QString notices_read_path()
{
    return QDir(get_user_data_dir()).filePath(QStringLiteral("notifications_read.json"));
}

QSet<qint64> load_read_ids()
{
    QSet<qint64> ids;
    QFile file(notices_read_path());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return ids;
    try {
        const json doc = parse_body(file.readAll(), "");
        auto it = doc.is_object() ? doc.find("read_ids") : doc.end();
        if (!doc.is_object() || it == doc.end() || !it->is_array()) {
            log_debug(QStringLiteral("通知已读状态文件内容无效，已按空处理"));
            return ids;
        }
        for (const json& v : *it) {
            // notice_id would truncate 7.5 to 7 and mark a different notice as read, so floats are
            // skipped here although notice lists may use them.
            if (v.is_number_float())
                continue;
            if (std::optional<qint64> id = notice_id(v))
                ids.insert(*id);
        }
    } catch (const std::exception&) {
        log_debug(QStringLiteral("通知已读状态文件已损坏，已按空处理"));
    }
    return ids;
}

void save_read_ids(const QSet<qint64>& ids)
{
    try {
        const QString path = notices_read_path();
        if (!QDir().mkpath(QFileInfo(path).path()))
            throw std::runtime_error("无法创建文件夹");
        // QSet has no defined order; sorting makes the same set give the same file text.
        std::vector<qint64> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        json doc = json::object();
        doc["read_ids"] = sorted;
        const std::string text = doc.dump(2, ' ', false);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        file.write(text.data(), qint64(text.size()));
        // QSaveFile writes to a temporary file and replaces the target in commit(), which also
        // fails after an earlier write error. That is why the result of write() is not tested by
        // itself.
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("保存通知已读状态失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

QList<OfficialNotice> parse_notice_list(const QByteArray& body)
{
    const json doc = parse_body(body, "通知列表不是有效的 JSON: ");
    QList<OfficialNotice> out;
    if (!doc.is_array())
        return out;
    for (const json& item : doc) {
        if (!item.is_object())
            continue;
        // Only a JSON true counts as active. A missing flag, 1 or "true" drops the notice.
        auto active = item.find("is_active");
        if (active == item.end() || !active->is_boolean() || !active->get<bool>())
            continue;
        auto id_it = item.find("id");
        const std::optional<qint64> id = id_it == item.end() ? std::nullopt : notice_id(*id_it);
        OfficialNotice n;
        n.title = text_of(item, "title").trimmed();
        n.content = text_of(item, "content");
        if (!id || *id < 1 || n.title.isEmpty())
            continue;
        n.id = *id;
        // The default applies to a missing key; an explicit null goes through text_of and gives an
        // empty string.
        n.content_format
            = item.contains("content_format") ? text_of(item, "content_format") : QStringLiteral("text");
        const QString type = text_of(item, "type");
        // Here null counts as missing too. The contains() test must come first, because operator[]
        // on a const json object requires the key to exist.
        n.type
            = (item.contains("type") && !item["type"].is_null() ? type : QStringLiteral("NOTICE")).toUpper();
        n.created_at_raw = text_of(item, "created_at");
        const QString updated_raw = text_of(item, "updated_at");
        n.created_at = n.created_at_raw.isEmpty() ? QString() : utc_to_display(n.created_at_raw);
        n.updated_at = updated_raw.isEmpty() ? QString() : utc_to_display(updated_raw);
        out << n;
    }
    // Newest first by comparing the raw times as text, which matches time order as long as they
    // share one sortable format. Equal times put the higher id first. State::apply relies on this
    // order when it takes the first item as the newest.
    std::stable_sort(out.begin(), out.end(), [](const OfficialNotice& a, const OfficialNotice& b) {
        const QString ka = a.created_at_raw.isEmpty() ? a.created_at : a.created_at_raw;
        const QString kb = b.created_at_raw.isEmpty() ? b.created_at : b.created_at_raw;
        if (ka != kb)
            return ka > kb;
        return a.id > b.id;
    });
    return out;
}

QList<OfficialNotice> fetch_notices(double timeout_seconds)
{
    // The version is percent-encoded so that characters such as '+' or '&' in it cannot change the
    // query.
    const QString url = endpoints::http_url(Service::Notices, QStringLiteral("/api/v1/notifications/updates"))
        + QStringLiteral("?client_version=") + QString::fromLatin1(QUrl::toPercentEncoding(APP_VERSION));
    const BlockingHttpResult reply = blocking_http_request("GET", url,
        { { "User-Agent", (QStringLiteral("Tremline/") + APP_VERSION).toUtf8() } }, timeout_seconds);
    // The error text may contain the request address, and callers log the exception message, so
    // addresses are redacted before it is thrown.
    if (!reply.ok)
        throw std::runtime_error(redact_urls(reply.error).toStdString());
    if (reply.status >= 400)
        throw std::runtime_error("HTTP " + std::to_string(reply.status));
    return parse_notice_list(reply.body);
}

// ---- controller ------------------------------------------------------------------

struct OfficialNoticeController::State
{
    mutable std::mutex mutex;
    QList<OfficialNotice> items;
    QSet<qint64> read_ids;
    // Notices waiting to be shown, front first. An entry leaves through mark_read or
    // mark_all_read, not through pop_popup.
    QList<OfficialNotice> popup_queue;
    bool fetching = false;
    // True until the first list is applied; that list is treated differently when popups are
    // queued.
    bool cold = true;
    Fetcher fetcher;
    // Guards the callback separately, so the owner can drop it while a fetch
    // thread is about to call it.
    std::mutex callback_mutex;
    std::function<void()> on_updated;

    // Reads popup_queue without locking, so the caller must hold `mutex`.
    bool queued(qint64 id) const
    {
        return std::any_of(
            popup_queue.begin(), popup_queue.end(), [id](const OfficialNotice& n) { return n.id == id; });
    }

    void apply(const QList<OfficialNotice>& fetched)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The previous ids must be collected before `items` is replaced, or no notice would
            // count as new below.
            QSet<qint64> prev;
            for (const OfficialNotice& n : items)
                prev.insert(n.id);
            QSet<qint64> alive;
            for (const OfficialNotice& n : fetched)
                alive.insert(n.id);
            // Forgets read ids that are no longer in the list, which keeps the file from growing.
            // With {5, 7} read and 7 and 8 fetched, {7} remains.
            read_ids.intersect(alive);
            const bool was_cold = cold;
            cold = false;
            items = fetched;
            // The first list queues at most its newest notice, so a start does not replay the
            // whole backlog. If 9, 8, 7 arrive first, only 9 is queued; if 10, 9, 8, 7 follow, 10
            // is added.
            if (was_cold) {
                if (!items.isEmpty() && !read_ids.contains(items.first().id) && !queued(items.first().id))
                    popup_queue << items.first();
            } else {
                for (const OfficialNotice& n : items)
                    if (!prev.contains(n.id) && !read_ids.contains(n.id) && !queued(n.id))
                        popup_queue << n;
            }
            // Saved while the lock is held, so the file is written in the same order as the set
            // changes.
            save_read_ids(read_ids);
        }
        // Taken after the data mutex is released, because the callback may call snapshot() or
        // unread_count(), which lock that mutex again. The callback must not destroy the
        // controller on this thread, since the destructor locks callback_mutex.
        std::lock_guard<std::mutex> lock(callback_mutex);
        if (on_updated) {
            try {
                on_updated();
            } catch (...) {
            }
        }
    }
};

// No lock is needed here, as no other thread can reach the state yet. The read-state file is
// loaded on the calling thread.
OfficialNoticeController::OfficialNoticeController(std::function<void()> on_updated, Fetcher fetcher)
    : m_state(std::make_shared<State>())
{
    m_state->on_updated = std::move(on_updated);
    m_state->fetcher = fetcher ? std::move(fetcher) : Fetcher([] { return fetch_notices(); });
    m_state->read_ids = load_read_ids();
}

OfficialNoticeController::~OfficialNoticeController()
{
    // Clearing the callback under its mutex means that once the destructor returns, a fetch thread
    // that still holds the state finds no callback to run.
    std::lock_guard<std::mutex> lock(m_state->callback_mutex);
    m_state->on_updated = nullptr;
}

// Counts over the current list, so it is 0 until a list has been applied.
int OfficialNoticeController::unread_count() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return int(std::count_if(m_state->items.begin(), m_state->items.end(),
        [&](const OfficialNotice& n) { return !m_state->read_ids.contains(n.id); }));
}

bool OfficialNoticeController::is_read(qint64 id) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->read_ids.contains(id);
}

// Removing the queue entry is what lets pop_popup move on to the next notice. The id need not be
// in the list, but the next applied list drops it if it is absent there.
void OfficialNoticeController::mark_read(qint64 id)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->read_ids.insert(id);
    m_state->popup_queue.erase(std::remove_if(m_state->popup_queue.begin(), m_state->popup_queue.end(),
                                   [id](const OfficialNotice& n) { return n.id == id; }),
        m_state->popup_queue.end());
    save_read_ids(m_state->read_ids);
}

void OfficialNoticeController::mark_all_read()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (const OfficialNotice& n : m_state->items)
        m_state->read_ids.insert(n.id);
    m_state->popup_queue.clear();
    save_read_ids(m_state->read_ids);
}

QList<OfficialNotice> OfficialNoticeController::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->items;
}

std::optional<OfficialNotice> OfficialNoticeController::pop_popup() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->popup_queue.isEmpty())
        return std::nullopt;
    return m_state->popup_queue.first();
}

// Runs on the caller's thread, callback included, and leaves the fetching flag alone.
void OfficialNoticeController::apply_fetched(const QList<OfficialNotice>& items)
{
    m_state->apply(items);
}

bool OfficialNoticeController::is_fetching() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->fetching;
}

bool OfficialNoticeController::start_fetch_async()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // Test and set happen under one lock, so two callers cannot both start a fetch.
        if (m_state->fetching)
            return false;
        m_state->fetching = true;
    }
    // A daemon thread: it keeps the state alive by itself, so the owner may go first.
    std::thread([state = m_state] {
        pthread_setname_np(pthread_self(), "official-notice");
        // An exception leaving a thread function ends the process, so both handlers are needed.
        // After a failed fetch the old list stays in place.
        try {
            const QList<OfficialNotice> items = state->fetcher();
            state->apply(items);
        } catch (const std::exception& e) {
            log_debug(QStringLiteral("官方通知拉取失败: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            log_debug(QStringLiteral("官方通知拉取失败: unknown error"));
        }
        // Cleared last, after the list is applied and the callback has returned. A callback that
        // calls start_fetch_async during this fetch therefore gets false.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->fetching = false;
    }).detach();
    return true;
}

}
