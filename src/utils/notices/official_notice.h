#pragma once

// The maker's notices: the request, the read-state file in the per-user
// folder and the controller that decides which notice pops up.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

struct OfficialNotice
{
    qint64 id = 0;
    QString title; // trimmed, never empty
    QString content; // shown as plain text, never rendered
    QString content_format; // as sent, "text" when missing
    QString type; // capitals, "NOTICE" when missing
    QString created_at; // display time, empty when not sent
    QString updated_at;
    QString created_at_raw; // as sent, for ordering
    bool is_active = true;
};

inline constexpr int POLL_INTERVAL_MS = 15000;
inline constexpr double kNoticeRequestTimeoutSeconds = 10.0;

QString type_label(const QString& code);

// "notifications_read.json" in the per-user folder.
QString notices_read_path();
// A missing or damaged file gives the empty set.
QSet<qint64> load_read_ids();
// Written atomically; a failure is logged at debug level and ignored.
void save_read_ids(const QSet<qint64>& ids);

// The active notices of a response body, newest first; a document that is
// not a list gives none. Throws std::runtime_error when the body is not JSON.
QList<OfficialNotice> parse_notice_list(const QByteArray& body);
// The request to the notice host; throws std::runtime_error on any failure.
QList<OfficialNotice> fetch_notices(double timeout_seconds = kNoticeRequestTimeoutSeconds);

class OfficialNoticeController
{
public:
    using Fetcher = std::function<QList<OfficialNotice>()>;

    // `on_updated` runs after each applied fetch, on the thread that applied
    // it; `fetcher` replaces the request (tests).
    explicit OfficialNoticeController(std::function<void()> on_updated = {}, Fetcher fetcher = {});
    // Waits for a callback in progress; a fetch still running finishes on its
    // own and no longer reports.
    ~OfficialNoticeController();
    OfficialNoticeController(const OfficialNoticeController&) = delete;
    OfficialNoticeController& operator=(const OfficialNoticeController&) = delete;

    int unread_count() const;
    bool is_read(qint64 id) const;
    void mark_read(qint64 id);
    void mark_all_read();
    QList<OfficialNotice> snapshot() const;
    // The first queued notice; it stays queued until marked read.
    std::optional<OfficialNotice> pop_popup() const;
    void apply_fetched(const QList<OfficialNotice>& items);
    // Starts one background fetch unless one runs; true when started.
    bool start_fetch_async();
    bool is_fetching() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}
