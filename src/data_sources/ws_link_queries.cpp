// The opening queries (one command at a time, each waiting for its reply)
// and the backlog fetched on a worker after opening.

#include "data_sources/ws_link.h"

#include "base/logger.h"

#include <QThreadPool>

namespace velmora {

// Stores the whole batch in members, because the sending continues across timer and frame events.
// An empty command list runs the continuation at once.
void WsLink::run_queries(const QString& label, const QStringList& commands, QueryTimes times,
    ReplyTest is_reply, std::function<void()> then)
{
    m_querying = true;
    m_query_label = label;
    m_query_times = times;
    m_query_reply_test = std::move(is_reply);
    m_query_commands = commands;
    m_query_index = 0;
    m_queries_then = std::move(then);
    query_send_next();
}

void WsLink::query_send_next()
{
    if (!m_socket || !m_querying)
        return;
    if (m_query_index >= m_query_commands.size()) {
        // The query state is cleared and the continuation moved out before it is called, so it can
        // start another batch through run_queries without having its new values overwritten.
        m_querying = false;
        m_awaiting_reply = false;
        const auto then = std::move(m_queries_then);
        m_queries_then = nullptr;
        if (then)
            then();
        return;
    }
    const QString command = m_query_commands.at(m_query_index);
    QString error;
    if (!send_text(command, &error)) {
        log_warning(
            QStringLiteral("[%1] 发送 %2 查询指令失败(%3): %4").arg(m_name, m_query_label, command, error));
        // A command that cannot be sent is skipped, and the batch goes on with the next one.
        query_done_after_send_failure();
        return;
    }
    log_info(QStringLiteral("[%1] 已发送 %2 查询指令: %3").arg(m_name, m_query_label, command));
    m_awaiting_reply = true;
    m_query_deadline_hit = false;
    m_query_deadline.start(m_core->timings().ms(m_query_times.deadline));
    // Frames that arrived between two commands were only queued, since enqueue_frame starts
    // parsing in query mode only while a reply is awaited. They are taken up now.
    if (!m_busy && !m_pending.isEmpty())
        process_next_frame();
}

// Separate from query_done, which would return early here because no reply is being awaited yet.
void WsLink::query_done_after_send_failure()
{
    ++m_query_index;
    stagger_then_next();
}

// The pause falls between commands only. With three commands there are two pauses, and after the
// third the batch finishes at once.
void WsLink::stagger_then_next()
{
    if (m_query_index >= m_query_commands.size()) {
        query_send_next();
        return;
    }
    wait_then(m_query_times.stagger, &WsLink::query_send_next);
}

void WsLink::query_done(bool replied)
{
    // A command is finished once, by its reply or by its deadline; whichever comes second is
    // ignored.
    if (!m_awaiting_reply)
        return;
    m_awaiting_reply = false;
    m_query_deadline.stop();
    if (!replied)
        log_warning(QStringLiteral("[%1] 查询指令 '%2' 在等待业务回包时超时（%3s），继续下一条")
                        .arg(m_name, m_query_commands.value(m_query_index))
                        .arg(m_query_times.deadline));
    ++m_query_index;
    stagger_then_next();
}

// Runs the fetch on a pool thread and delivers the records on the core's thread. The worker uses
// copies of the URL and name, since the link may be gone by then.
void WsLink::fetch_backlog(BacklogFetch fetch)
{
    const int gen = m_generation;
    QPointer<WsLink> guard(this);
    WsManagerCore* core = m_core;
    auto adapter = m_adapter;
    const QString url = m_url;
    const QString name = m_name;
    m_core->pool()->start([guard, core, gen, fetch, adapter, url, name] {
        ParsedDataList records;
        // A failed fetch leaves the list empty, and the opening sequence still moves on.
        try {
            records = fetch(*adapter, url, name);
        } catch (const std::exception& e) {
            log_debug(
                QStringLiteral("[%1] 启动补拉失败（可忽略）: %2").arg(name, QString::fromUtf8(e.what())));
        }
        QMetaObject::invokeMethod(
            core,
            [guard, gen, records] {
                // If the link was destroyed or the attempt has ended, the records are dropped and
                // no next opening step is started.
                if (!guard || gen != guard->m_generation)
                    return;
                WsLink* self = guard.data();
                for (ParsedData record : records) {
                    if (record.isEmpty())
                        continue;
                    record.insert(control_keys::kSuppressTts, true);
                    try {
                        dispatch_parsed_message(record, source_key_of(record, self->m_name),
                            self->m_core->callback(), self->m_core->services());
                    } catch (const std::exception& e) {
                        log_exception(QStringLiteral("[%1] 处理消息时出错: %2")
                                          .arg(self->m_name, QString::fromUtf8(e.what())));
                        // An error ends the rest of the backlog, but next_open_action below still
                        // runs.
                        break;
                    }
                }
                self->next_open_action();
            },
            Qt::QueuedConnection);
    });
}

}
