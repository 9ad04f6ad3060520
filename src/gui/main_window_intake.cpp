/*
 * Turns a parsed message from a data source into a MessageItem on m_queue, or into a withdrawal of
 * an earlier warning. _process_message_received runs the steps in a fixed order: control records,
 * source gate, user filters, cancellation, validity, text, feedback, colour and image, then the
 * queue and the item_queued signal. A cancellation ends early: it clears the queue and
 * m_warning_buffer of the event and may put a notice on the bar. Pictures for image reports are
 * drawn later on a worker thread from the data that stored_projection kept, and the result is
 * posted back to the application object's thread, where the item and m_report_buffer are updated.
 */
#include "gui/main_window.h"

#include "config/config.h"
#include "utils/base/clock.h"
#include "utils/filters/geo_utils.h"
#include "utils/base/logger.h"
#include "config/memory_policy.h"
#include "utils/text/message_processor.h"
#include "utils/base/pycompat.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <QThread>

namespace velmora {

namespace {

QString text_of(const ParsedData& parsed, const char* key)
{
    return parsed_text(parsed.value(QString::fromLatin1(key)));
}

// True for two exact, case-sensitive source types, or for a record of another source that carries
// a non-blank nodal_plane_1. It decides two things that must agree: that the full record is
// stored, and that the picture goes after the text.
bool is_image_report(const ParsedData& parsed)
{
    const QString st = text_of(parsed, "source_type").trimmed();
    return st == QLatin1String("krel-cmt") || st == QLatin1String("cenc-ir")
        || !text_of(parsed, "nodal_plane_1").trimmed().isEmpty();
}

// Copies just the keys present in the record, so a missing provenance key stays missing instead of
// turning into an empty value.
ParsedData provenance_of(const ParsedData& parsed)
{
    ParsedData out;
    for (const QString& key : msg_provenance_keys()) {
        if (parsed.contains(key))
            out.insert(key, parsed.value(key));
    }
    return out;
}

// Chooses how much of the record the item keeps while it is queued and shown. Warnings and weather
// get the slim form, image reports the whole record, tsunami records provenance plus a few level
// and logo fields, and the rest provenance alone. A field that later code wants to read from
// parsed_data has to survive the branch for its type.
ParsedData stored_projection(const ParsedData& parsed, const QString& type)
{
    if (type == QLatin1String("warning") || type == QLatin1String("weather")) {
        std::optional<ParsedData> slim;
        try {
            slim = slim_parsed_for_storage(parsed, type);
        } catch (...) {
            // A throw is treated like an empty result, so both cases reach the fallback below: the
            // full record without raw_data.
            slim.reset();
        }
        if (slim) {
            ParsedData out = *slim;
            const ParsedData prov = provenance_of(parsed);
            // Provenance goes in last, so on a shared key its value replaces the one from the slim
            // form.
            for (auto it = prov.constBegin(); it != prov.constEnd(); ++it)
                out.insert(it.key(), it.value());
            return out;
        }
        ParsedData copy = parsed;
        copy.remove(QStringLiteral("raw_data"));
        return copy;
    }
    // Must stay whole: _start_deferred_report_image_render hands this record to the renderers and
    // may look inside raw_data for the nodal plane. The bulky keys are removed there once a
    // picture exists.
    if (type == QLatin1String("report") && is_image_report(parsed))
        return parsed;
    if (py::truthy(parsed.value(QStringLiteral("is_tsunami")))) {
        ParsedData out = provenance_of(parsed);
        out.insert(QStringLiteral("is_tsunami"), true);
        for (const char* key :
            { "logo_url", "tsunami_warning_level", "tsunami_level", "tsunami_level_raw" }) {
            const QVariant v = parsed.value(QString::fromLatin1(key));
            // Invalid, null and empty-string values are left out, so a reader can take the
            // presence of the key to mean there is something to use.
            if (v.isValid() && !v.isNull() && !(v.type() == QVariant::String && v.toString().isEmpty()))
                out.insert(QString::fromLatin1(key), v);
        }
        return out;
    }
    return provenance_of(parsed);
}

// One log per process, created on first use and shared by _log_expired_warning_ignored and
// _reset_expired_warning_log. It maps a warning's key to the epoch second at which it was last
// logged at warning level.
QHash<QString, double>& expired_warning_log()
{
    static QHash<QString, double> log;
    return log;
}

} // namespace

// Runs `work` on a worker named `name` that nobody waits for: at exit a
// worker still busy is left alone (its thread object is never destroyed while
// it runs) and ends with the process.
void run_daemon(const char* name, std::function<void()> work)
{
    QThread* worker = QThread::create(std::move(work));
    worker->setObjectName(QString::fromLatin1(name));
    // The thread object deletes itself once its work has ended, so the caller keeps no pointer to
    // it. deleteLater needs the event loop of the thread that called run_daemon, since the object
    // belongs to that thread.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void _reset_expired_warning_log()
{
    expired_warning_log().clear();
}

// Logs an ignored warning at warning level the first time and at debug level for repeats inside
// EXPIRED_WARNING_LOG_TTL_SEC, so a source that keeps resending an old warning does not flood the
// log.
void _log_expired_warning_ignored(const QString& source_key, const ParsedData& parsed)
{
    const QString st = text_of(parsed, "source_type").trimmed();
    const QString eid = text_of(parsed, "event_id").trimmed();
    const QString place = text_of(parsed, "place_name");
    const QString line = QStringLiteral(
        "预警消息已过期（on_message_received 阶段），忽略: source=%1, source_type=%2, place_name=%3, "
        "event_id=%4")
                             .arg(source_key, st, place, eid);
    // Returns before the log is touched, so a record flagged this way does not use up the one
    // warning-level line of its event.
    if (py::truthy(parsed.value(control_keys::kSuppressTts))) {
        log_debug(line);
        return;
    }
    // With an event id the key is type and id: "b" and "E1" give "b|E1", so the same event
    // arriving under two source keys counts once. Without an id, source "a", type "b" and place
    // "c" give "a|b|c".
    const QString key = eid.isEmpty() ? QStringList { source_key, st, place }.join(QLatin1Char('|'))
                                      : st + QLatin1Char('|') + eid;
    const double now = velmora::clock::now_epoch();
    auto& log = expired_warning_log();
    auto it = log.constFind(key);
    if (it != log.constEnd() && now - *it < EXPIRED_WARNING_LOG_TTL_SEC) {
        log_debug(line);
        return;
    }
    log_warning(line);
    // The time is stored just when a warning-level line is written. Repeats do not extend the
    // quiet period, so a steady stream still yields a new line after each TTL has run out.
    log.insert(key, now);
}

bool MainWindow::_should_process_data_source_message(
    const QString& source_key, const ParsedData& parsed) const
{
    const GateDecision d = source_gate_decision(source_key, parsed, gate_settings());
    if (!d.accepted)
        log_debug(d.reason);
    return d.accepted;
}

void MainWindow::_process_message_received(const QString& source_key, const ParsedData& incoming)
{
    // A working copy, because intensity_result is removed further down while the caller's record
    // has to stay as it was.
    ParsedData parsed = incoming;
    try {
        // 1-2: control records.
        if (parsed.value(control_keys::kOrderGate).toString() == control_keys::kOrderGateNerithSnapshot) {
            _nerith_snapshot_seen = true;
            log_info(QStringLiteral("Nerith 聚合快照已下发，等待缓冲排空后按优先级开播"));
            _maybe_open_report_order();
            return;
        }
        // These records update the parse state of their source and stop here, so nothing of them
        // is filtered, sounded or queued.
        if (py::truthy(parsed.value(control_keys::kWsExpired))
            || py::truthy(parsed.value(control_keys::kParseStatusOnly))) {
            _mark_source_parsed(source_key, parsed);
            return;
        }
        // Runs before the gate and the filters, so a source whose messages are all switched off or
        // filtered out is still marked as parsed.
        _mark_source_parsed(source_key, parsed);

        // 4-5: switches and the user's filters.
        if (!_should_process_data_source_message(source_key, parsed))
            return;
        // A record without a type key counts as a report. A key that is present but empty stays an
        // empty type and matches none of the type branches below.
        const QString type
            = parsed.contains(QStringLiteral("type")) ? text_of(parsed, "type") : QStringLiteral("report");
        const MessageConfig mc = m_config.message_config();
        const bool cancel = py::truthy(parsed.value(QStringLiteral("cancel")))
            || py::truthy(parsed.value(QStringLiteral("isCancel")))
            || py::truthy(parsed.value(QStringLiteral("is_cancel")));
        // A cancellation naming its event only withdraws what was accepted
        // before; it often comes without a usable hypocentre, so the filters
        // would otherwise leave the withdrawn warning on the bar.
        const bool targeted_cancel
            = type == QLatin1String("warning") && cancel && !text_of(parsed, "event_id").trimmed().isEmpty();
        if (!targeted_cancel && !should_accept_message(parsed, mc, type)) {
            QString place = text_of(parsed, "place_name");
            if (place.isEmpty())
                place = text_of(parsed, "title");
            log_debug(QStringLiteral("消息被过滤: source=%1, type=%2, mag=%3, place=%4")
                          .arg(source_key, type, py::str(parsed.value(QStringLiteral("magnitude"))), place));
            return;
        }

        // 6: cancellation of a warning.
        if (type == QLatin1String("warning") && cancel) {
            const QString event_id = text_of(parsed, "event_id").trimmed();
            const QString st_cancel = text_of(parsed, "source_type").trimmed();
            if (!event_id.isEmpty()) {
                // Holds its own handle on the item: _show_cancellation_notice resets
                // _current_displaying_message but still needs the text of the withdrawn warning.
                MessageItemPtr on_bar = _current_displaying_message;
                bool bar_is_event = on_bar && on_bar->event_id == event_id;
                // A warning of this event still waiting for the batch loop goes as
                // well; taken later it would put a withdrawn warning on the bar.
                std::vector<MessageItemPtr> queued_of_event;
                {
                    std::vector<MessageItemPtr> keep;
                    // The queue is emptied through get() until it returns null, then the items to
                    // keep are put back in the order they came out. Reports and warnings of other
                    // events thus keep their relative order.
                    while (MessageItemPtr it = m_queue->get()) {
                        if (it->message_type == QLatin1String("warning") && it->event_id == event_id)
                            queued_of_event.push_back(it);
                        else
                            keep.push_back(it);
                    }
                    for (const MessageItemPtr& it : keep)
                        m_queue->put(it);
                }
                if (!queued_of_event.empty()) {
                    log_info(QStringLiteral("取消报：已从消息队列移除 %1 条（source=%2, event_id=%3）")
                                 .arg(queued_of_event.size())
                                 .arg(source_key, event_id));
                    // The alert sequence may already have drawn it.
                    const MessageItemPtr latest = queued_of_event.back();
                    // The warning may be on the bar although _current_displaying_message does not
                    // point to it yet, so the text is compared instead. The check for an empty
                    // text matters because startsWith is true for an empty string and would claim
                    // whatever is on show.
                    if (!bar_is_event && m_bar && !latest->text.isEmpty()
                        && m_bar->current_text().startsWith(latest->text)) {
                        on_bar = latest;
                        bar_is_event = true;
                    }
                }
                int removed = 0;
                {
                    // The locked view lives just inside this block and is gone before the code
                    // below calls size() and get_next() on the same buffer.
                    MessageBuffer::Locked locked(*m_warning_buffer);
                    std::vector<MessageItemPtr> kept;
                    for (const auto& it : locked.items()) {
                        if (it->event_id == event_id)
                            ++removed;
                        else
                            kept.push_back(it);
                    }
                    if (removed) {
                        locked.set_items(kept);
                        // Keeps the index inside the shorter list. With index 2 and two items
                        // kept, 2 >= 2 sends it back to 0; with index 1 it stays. An emptied list
                        // also ends at 0.
                        if (locked.current_index() >= int(kept.size()))
                            locked.set_current_index(0);
                    }
                }
                if (removed) {
                    log_info(QStringLiteral(
                        "取消报：已从预警缓冲区移除 %1 条（source=%2, source_type=%3, event_id=%4）")
                                 .arg(removed)
                                 .arg(source_key, st_cancel, event_id));
                } else {
                    log_debug(QStringLiteral(
                        "取消报：缓冲中未找到对应消息（source=%1, source_type=%2, event_id=%3）")
                                  .arg(source_key, st_cancel, event_id));
                }
                // The bar changes just when it showed the withdrawn event. If another message is
                // on show, the removals above are enough and it scrolls on undisturbed.
                if (bar_is_event) {
                    log_info(QStringLiteral("取消报：当前显示消息已撤回（source=%1, event_id=%2）")
                                 .arg(source_key, event_id));
                    // The label falls back from organization to source type to source key. It
                    // matters when the withdrawn text has no bracketed heading to reuse.
                    QString label = text_of(parsed, "organization").trimmed();
                    if (label.isEmpty())
                        label = st_cancel;
                    if (label.isEmpty())
                        label = source_key;
                    _show_cancellation_notice(label, on_bar);
                    if (m_warning_buffer->size() == 0) {
                        log_info(QStringLiteral("取消报：预警缓冲区已空，切换到速报轮播模式"));
                        // The notice just went on the bar: with nothing else to show it
                        // scrolls to its end, where the state machine falls back.
                        if (m_report_buffer->size() > 0 || !(m_bar && m_bar->is_scrolling()))
                            _after_warning_buffer_emptied();
                    } else if (MessageItemPtr next = m_warning_buffer->get_next()) {
                        // The next warning takes over at once just when the bar stands still.
                        // While the notice scrolls, the warning stays in the buffer and gets its
                        // turn afterwards.
                        if (m_bar && !m_bar->is_scrolling())
                            _switch_to_warning_mode(next);
                        else
                            log_info(
                                QStringLiteral("取消报：已有内容正在滚动，新预警将在当前滚动结束后显示"));
                    }
                }
            }
            // Runs even if neither queue, buffer nor bar held the event, since the alert sequence
            // is started on arrival, before the item is queued. A failure here is swallowed
            // because the withdrawal itself is already done.
            try {
                if (m_alert)
                    m_alert->cancel(event_id);
            } catch (...) {
            }
            return;
        }

        // 7: warnings past their validity window.
        if (type == QLatin1String("warning")) {
            log_info(
                QStringLiteral("收到预警消息: source=%1, place_name=%2, magnitude=%3, source_type=%4")
                    .arg(source_key, text_of(parsed, "place_name"),
                        py::str(parsed.value(QStringLiteral("magnitude"))), text_of(parsed, "source_type")));
            // Comes after the cancellation branch on purpose: a cancellation for a warning that
            // has meanwhile expired still has to remove it. Expired warnings stop here, before any
            // sound, notification or alert.
            if (!m_processor->_is_warning_valid(parsed)) {
                _log_expired_warning_ignored(source_key, parsed);
                return;
            }
        }

        // 8: the display text.
        const std::optional<QString> formatted = m_processor->format_message(parsed);
        // No result and an empty text are treated alike. The keys of the record are logged to show
        // which fields the formatter had to work with.
        if (!formatted || formatted->isEmpty()) {
            log_warning(QStringLiteral("[%1] 消息格式化失败: %2, parsed_data keys: %3")
                            .arg(source_key, type, py::str(QVariant(QStringList(parsed.keys())))));
            return;
        }
        const QString text = *formatted;
        // Still present for format_message, gone for the feedback, alert and storage steps that
        // follow.
        parsed.remove(QStringLiteral("intensity_result"));

        // 10: feedback, before the queue so that a full queue still sounds.
        if (type == QLatin1String("warning") || type == QLatin1String("report")
            || type == QLatin1String("weather"))
            m_services.trigger_alert_feedback(m_config, type, parsed, text);
        if (type == QLatin1String("warning"))
            m_services.play_jma_eew_alert_sound(m_config, parsed);
        else if (type == QLatin1String("report")
            && text_of(parsed, "source_type").trimmed().toLower() == QLatin1String("p2pquake"))
            m_services.play_nhk_news_bell(m_config, parsed);
        if (type == QLatin1String("warning")) {
            m_services.show_event_notification(m_config, QStringLiteral("地震预警"), py::cp_left(text, 200));
            log_info(QStringLiteral("预警消息格式化成功: %1").arg(text));
            // The alert sequence is an extra: an exception from it is logged at debug level and
            // the warning still goes on to the queue.
            try {
                if (m_alert)
                    m_alert->trigger(parsed, std::nullopt, text, mc.warning_color);
            } catch (const std::exception& e) {
                log_debug(QStringLiteral("触发告警序列失败（忽略，仅影响提示效果）: %1")
                              .arg(QString::fromUtf8(e.what())));
            }
        }

        // 11-12: colour and image.
        const QString color = (type == QLatin1String("weather") || type == QLatin1String("report"))
            ? m_processor->get_message_color(type, &parsed)
            : m_processor->get_message_color(type, nullptr);
        std::optional<QString> image;
        if (type == QLatin1String("weather")) {
            // A quick attempt. When no path is found or the lookup throws, image stays empty and
            // the item is queued without a picture rather than being held back.
            try {
                image = m_processor->get_weather_image_path(parsed);
                if (image)
                    log_info(QStringLiteral("✓ 气象预警图片路径已获取: %1").arg(*image));
                else
                    log_debug(QStringLiteral("气象预警图片路径未找到，将在消息处理循环中异步获取"));
            } catch (const std::exception& e) {
                image.reset();
                log_warning(QStringLiteral("快速获取气象预警图片路径失败（将在消息处理循环中异步获取）: %1")
                                .arg(QString::fromUtf8(e.what())));
            }
            const QVariantMap raw = parsed.value(QStringLiteral("raw_data")).toMap();
            if (!raw.isEmpty()) {
                QPointer<MainWindow> self(this);
                // A zero timer delays the signal until control is back in the event loop, so its
                // receivers do not run in the middle of this method. The raw map is captured by
                // value because parsed is gone by then.
                QTimer::singleShot(0, this, [self, raw] {
                    if (self)
                        Q_EMIT self->weather_image_update(raw);
                });
            }
        } else if (type == QLatin1String("report") && py::truthy(parsed.value(QStringLiteral("is_tsunami")))
            && !text_of(parsed, "logo_url").isEmpty()) {
            image = text_of(parsed, "logo_url");
            log_info(QStringLiteral("✓ 海啸预警图标路径: %1").arg(*image));
        }

        // 13: the item.
        auto item = MessageItem::create(text, color, velmora::clock::now_epoch());
        item->message_type = type;
        item->source = source_key;
        item->image_path = image;
        item->image_after_text = type == QLatin1String("report") && is_image_report(parsed);
        item->event_id = text_of(parsed, "event_id");
        if (type == QLatin1String("warning") && parsed.contains(QStringLiteral("shock_time")))
            item->shock_time = text_of(parsed, "shock_time");
        item->parsed_data = stored_projection(parsed, type);
        if (type == QLatin1String("weather")) {
            log_info(QStringLiteral("创建气象预警MessageItem: 数据源=%1, 图片路径=%2, parsed_data=%3")
                         .arg(source_key, image.value_or(QStringLiteral("无")),
                             parsed.isEmpty() ? QStringLiteral("无") : QStringLiteral("有")));
        }

        // 16: hand-off to the batch loop.
        bool stored = m_queue->put(item);
        // Example for a full queue of W1, R1, R2 and a new warning W2: all three are taken out, R1
        // is the first non-warning and is dropped, W1 and R2 go back in, then W2 is added. If the
        // queue holds warnings alone, nothing is dropped and the new one is discarded. Other types
        // get no such second try.
        if (!stored && type == QLatin1String("warning")) {
            // A full queue still takes an early warning: the oldest queued item
            // that is not one makes room, so a burst of reports cannot push it out.
            std::vector<MessageItemPtr> keep;
            MessageItemPtr dropped;
            while (MessageItemPtr it = m_queue->get()) {
                if (!dropped && it->message_type != QLatin1String("warning"))
                    dropped = it;
                else
                    keep.push_back(it);
            }
            for (const MessageItemPtr& it : keep)
                m_queue->put(it);
            if (dropped) {
                log_warning(QStringLiteral("消息队列已满，为预警让出位置，丢弃: %1").arg(dropped->source));
                stored = m_queue->put(item);
            }
        }
        if (stored) {
            if (type == QLatin1String("warning"))
                log_info(QStringLiteral("收到新预警消息 【%1】: %2").arg(source_key, text));
            else if (type == QLatin1String("weather"))
                log_info(QStringLiteral("收到新气象预警消息 【%1】: %2").arg(source_key, text));
            // Emitted just for an item that is really in the queue, so listeners do not react to a
            // discarded message.
            Q_EMIT item_queued(item);
        } else {
            log_warning(QStringLiteral("消息队列已满，丢弃消息"));
        }
    } catch (const std::exception& e) {
        log_error(QStringLiteral("处理消息时出错: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Replaces the line on the bar with a withdrawal notice under the heading of the withdrawn
// warning. A null item is allowed; the heading is then built from the label.
void MainWindow::_show_cancellation_notice(const QString& label, const MessageItemPtr& cancelled)
{
    if (!m_bar)
        return;
    try {
        QString prefix;
        const QString withdrawn = cancelled ? cancelled->text : QString();
        // Reuses the heading including its closing bracket: in "【A预警】..." the bracket is at index
        // 4, so left(5) yields "【A预警】".
        const int close = withdrawn.indexOf(QStringLiteral("】"));
        if (close >= 0) {
            prefix = withdrawn.left(close + 1);
        } else {
            const QString l = label.trimmed();
            // Avoids doubled brackets or suffixes: "【X】" is used as it is, "X预警" becomes "【X预警】",
            // and plain "X" also becomes "【X预警】". A blank label gives the general earthquake
            // heading.
            if (l.startsWith(QStringLiteral("【")))
                prefix = l;
            else if (l.endsWith(QStringLiteral("预警")) || l.endsWith(QStringLiteral("速报")))
                prefix = QStringLiteral("【") + l + QStringLiteral("】");
            else if (!l.isEmpty())
                prefix = QStringLiteral("【") + l + QStringLiteral("预警】");
            else
                prefix = QStringLiteral("【地震预警】");
        }
        const QString notice = prefix + QStringLiteral("收到取消报，撤回当前预警信息");
        m_bar->update_text(notice, m_config.message_config().warning_color, std::nullopt, true,
            QStringLiteral("warning"), std::nullopt);
        log_info(QStringLiteral("展示取消报通知: %1").arg(notice));
        // The notice is not an item, so no item counts as displayed or pending any more. The
        // display type stays "warning" because the notice occupies the bar as a warning would.
        _current_displaying_message.reset();
        _pending_update_message.reset();
        current_display_type = QStringLiteral("warning");
    } catch (const std::exception& e) {
        log_error(QStringLiteral("展示取消报通知失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Draws the picture of an image report without blocking the caller. The worker uses just the
// copies made here; the item and the window are touched again in the queued call at the end.
void MainWindow::_start_deferred_report_image_render(const MessageItemPtr& item)
{
    if (!item || !item->parsed_data)
        return;
    // Copied before the thread starts, so the worker does not read item->parsed_data while another
    // thread may change it.
    const QVariantMap projection = *item->parsed_data;
    const QString source = item->source;
    const auto beachball = m_services.render_beachball_to_file;
    const auto station_map = m_services.render_cenc_station_map_to_file;
    QPointer<MainWindow> self(this);
    run_daemon("ReportImageRenderer", [=] {
        std::optional<QString> path;
        try {
            const QString st = parsed_text(projection.value(QStringLiteral("source_type"))).trimmed();
            QString plane = parsed_text(projection.value(QStringLiteral("nodal_plane_1"))).trimmed();
            // A nodal plane wins over the source type: a "cenc-ir" record that carries one gets a
            // beachball, and the station map is drawn just when there is none.
            if (st == QLatin1String("krel-cmt") || !plane.isEmpty()) {
                if (plane.isEmpty())
                    plane = parsed_text(projection.value(QStringLiteral("raw_data"))
                                            .toMap()
                                            .value(QStringLiteral("nodalPlane1")));
                if (!plane.isEmpty()) {
                    const QString eid = parsed_text(projection.value(QStringLiteral("event_id")));
                    path = beachball(
                        plane, projection, eid.isEmpty() ? std::nullopt : std::optional<QString>(eid));
                }
            } else if (st == QLatin1String("cenc-ir")) {
                path = station_map(projection);
            }
        } catch (const std::exception& e) {
            log_warning(
                QStringLiteral("异步生成速报配图失败 (%1): %2").arg(source, QString::fromUtf8(e.what())));
            path.reset();
        }
        // Without a picture there is nothing to update, and without an application object there is
        // no event loop to post to. The item then keeps its text and its stored data.
        if (!path || !QCoreApplication::instance())
            return;
        const QString image = *path;
        // Queued on the application object, so the lambda runs in that object's thread. self may
        // have become null by then and is checked there before use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, item, image] {
                if (!self)
                    return;
                item->image_after_text = true;
                self->_update_message_image_path(item, image);
                if (item->parsed_data) {
                    // The picture now exists, so the bulky inputs can go and the item stays small
                    // for as long as it is kept in the rotation.
                    for (const char* key :
                        { "stations", "station_list", "StationList", "raw_data", "raw", "intensity_map" })
                        item->parsed_data->remove(QString::fromLatin1(key));
                }
                log_info(QStringLiteral("✓ 速报配图已异步生成: %1").arg(image));
            },
            Qt::QueuedConnection);
    });
}

// Sets the picture on the item and on its counterparts, matched by source and message type,
// because the displayed or buffered item may be a different object.
void MainWindow::_update_message_image_path(const MessageItemPtr& item, const QString& path)
{
    try {
        item->image_path = path;
        if (m_bar && _current_displaying_message && _current_displaying_message->source == item->source
            && _current_displaying_message->message_type == item->message_type) {
            // The bar has no way yet to swap the picture of the line on show;
            // the line keeps scrolling and takes the image at its next showing.
            _current_displaying_message->image_path = path;
        }
        {
            MessageBuffer::Locked locked(*m_report_buffer);
            // Stops at the first match, so at most one buffered item takes the new path.
            for (const auto& it : locked.items()) {
                if (it->source == item->source && it->message_type == item->message_type) {
                    it->image_path = path;
                    break;
                }
            }
        }
        log_debug(QStringLiteral("已更新消息图片路径: %1 -> %2").arg(item->source, path));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("更新消息图片路径失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

}
