/*
 * Turns a received record into a queued ticker item, a withdrawal, a status mark or nothing.
 * process_message_received takes the record through a fixed order of stages: control records,
 * source switches, user filters, cancellation, validity, display text, feedback, item, queue; an
 * early stage that settles the record returns. Items wait in the queue until DisplayState's batch
 * loop moves them into the warning and report buffers, so a cancellation has to look in the queue,
 * in the warning buffer and on the bar. Feedback runs ahead of queueing, and the display is told
 * afterwards if the alert sequence already drew the text.
 */
#include "ticker/message_intake.h"

#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/config.h"
#include "config/memory_policy.h"
#include "config/source_types.h"
#include "record/record_keys.h"
#include "utils/filters/geo_utils.h"
#include "utils/text/message_processor.h"

namespace velmora {

namespace {

// The nine record keys every stored message keeps.
const QStringList& msg_provenance_keys()
{
    static const QStringList keys = { keys::source_type, keys::krel, keys::vedad, keys::eqsc, keys::nerith,
        keys::openquake, keys::type, keys::event_id, keys::is_tsunami };
    return keys;
}

SwitchMap switch_map_of(const SourceSwitches& switches)
{
    SwitchMap map;
    for (const auto& entry : switches.entries())
        map.insert(entry.first, entry.second);
    return map;
}

QString text_of(const ParsedData& parsed, const QString& key)
{
    return parsed_text(parsed.value(key));
}

// Two source types, compared in exact case, or a non-blank first nodal plane make an image report.
// make_item places the image by this test and stored_projection keeps the whole record by it, so a
// change here affects both.
bool is_image_report(const ParsedData& parsed)
{
    const QString st = text_of(parsed, keys::source_type).trimmed();
    return st == QLatin1String("krel-cmt") || st == QLatin1String("cenc-ir")
        || !text_of(parsed, keys::nodal_plane_1).trimmed().isEmpty();
}

// Copies just the keys the record has, so contains() on the result still tells an absent key from
// an empty value.
ParsedData provenance_of(const ParsedData& parsed)
{
    ParsedData out;
    for (const QString& key : msg_provenance_keys()) {
        if (parsed.contains(key))
            out.insert(key, parsed.value(key));
    }
    return out;
}

// Decides how much of the record stays with the item for as long as the item lives. The order of
// the tests matters: a "krel-cmt" report that is also flagged as a tsunami is caught by the image
// test and kept whole, not cut down to the tsunami fields.
ParsedData stored_projection(const ParsedData& parsed, const QString& type)
{
    if (type == QLatin1String("warning") || type == QLatin1String("weather")) {
        std::optional<ParsedData> slim;
        try {
            // Slimming may throw or return nothing; both end in the fallback below, so a warning
            // is not lost over its storage form.
            slim = slim_parsed_for_storage(parsed, type);
        } catch (...) {
            slim.reset();
        }
        if (slim) {
            ParsedData out = *slim;
            // Laid over the slim record last: where both hold a key, the value from the full
            // record wins.
            const ParsedData prov = provenance_of(parsed);
            for (auto it = prov.constBegin(); it != prov.constEnd(); ++it)
                out.insert(it.key(), it.value());
            return out;
        }
        // Without a slim form the record is kept as it came, less its raw data.
        ParsedData copy = parsed;
        copy.remove(keys::raw_data);
        return copy;
    }
    if (type == QLatin1String("report") && is_image_report(parsed))
        return parsed;
    if (py::truthy(parsed.value(keys::is_tsunami))) {
        ParsedData out = provenance_of(parsed);
        // Overwrites the copied flag, which may be any truthy value, with a plain boolean true.
        out.insert(keys::is_tsunami, true);
        for (const QString& key :
            { keys::logo_url, keys::tsunami_warning_level, keys::tsunami_level, keys::tsunami_level_raw }) {
            const QVariant v = parsed.value(key);
            // Invalid, null and empty-string values are left out; a number 0 is none of these and
            // is kept.
            if (v.isValid() && !v.isNull() && !(v.type() == QVariant::String && v.toString().isEmpty()))
                out.insert(key, v);
        }
        return out;
    }
    return provenance_of(parsed);
}

} // namespace

MessageIntake::MessageIntake(Config& config, MessageProcessor& processor, TickerStore store,
    const TickerLinks& links, DisplayState& display)
    : m_config(config)
    , m_processor(processor)
    , m_queue(store.queue)
    , m_warning_buffer(store.warnings)
    , m_report_buffer(store.reports)
    , m_links(links)
    , m_display(display)
{
}

// Built anew for each gate decision, so a changed provider or switch counts from the next message
// on.
GateSettings MessageIntake::gate_settings() const
{
    GateSettings s;
    s.data_provider = m_config.get_active_data_provider();
    s.enabled_sources = switch_map_of(m_config.enabled_sources());
    s.message_config = m_config.message_config();
    return s;
}

// One record can stand for several status keys. A failure here is logged and swallowed, because
// status marking must not stop the message itself.
void MessageIntake::mark_source_parsed(const QString& source_key, const ParsedData& parsed)
{
    try {
        for (const QString& key : resolve_parse_status_keys(source_key, parsed))
            m_parsed_status_keys.insert(key);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("记录解析状态失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Keeps repeats of one expired warning from filling the log: the first is logged as a warning,
// those within EXPIRED_WARNING_LOG_TTL_SEC at debug level.
void MessageIntake::log_expired_warning_ignored(const QString& source_key, const ParsedData& parsed)
{
    const QString st = text_of(parsed, keys::source_type).trimmed();
    const QString eid = text_of(parsed, keys::event_id).trimmed();
    const QString place = text_of(parsed, keys::place_name);
    const QString line = QStringLiteral(
        "预警消息已过期（on_message_received 阶段），忽略: source=%1, source_type=%2, place_name=%3, "
        "event_id=%4")
                             .arg(source_key, st, place, eid);
    // Returns before the time table is touched, so a record with this flag does not quieten a
    // later one without it.
    if (py::truthy(parsed.value(control_keys::kSuppressTts))) {
        log_debug(line);
        return;
    }
    // With an event id the key is source type and id, so the same event through two source keys
    // counts as one. Without an id, source, type and place stand in for it.
    const QString key = eid.isEmpty() ? QStringList { source_key, st, place }.join(QLatin1Char('|'))
                                      : st + QLatin1Char('|') + eid;
    const double now = velmora::clock::now_epoch();
    auto& log = m_expired_warning_log;
    auto it = log.constFind(key);
    // A quiet repeat does not renew the stored time. The window runs from the last line logged as
    // a warning, so a steady stream of repeats still yields a warning line once per window.
    if (it != log.constEnd() && now - *it < EXPIRED_WARNING_LOG_TTL_SEC) {
        log_debug(line);
        return;
    }
    log_warning(line);
    log.insert(key, now);
}

bool MessageIntake::should_process_data_source_message(
    const QString& source_key, const ParsedData& parsed) const
{
    const GateDecision d = source_gate_decision(source_key, parsed, gate_settings());
    if (!d.accepted)
        log_debug(d.reason);
    return d.accepted;
}

// Handles one record from start to end. A standard exception from any stage is logged by the catch
// below and ends this record only; the caller does not see it.
void MessageIntake::process_message_received(const QString& source_key, const ParsedData& incoming)
{
    // A working copy, since a key is removed from it further down.
    ParsedData parsed = incoming;
    try {
        // 1-2: control records.
        if (parsed.value(control_keys::kOrderGate).toString() == control_keys::kOrderGateNerithSnapshot) {
            m_display.note_nerith_snapshot();
            return;
        }
        // Such records carry status only: they are marked and go no further, without asking the
        // source switches.
        if (py::truthy(parsed.value(control_keys::kWsExpired))
            || py::truthy(parsed.value(control_keys::kParseStatusOnly))) {
            mark_source_parsed(source_key, parsed);
            return;
        }
        // Ahead of the switches and filters, so a source counts as parsed even when its message is
        // then rejected.
        mark_source_parsed(source_key, parsed);

        // 4-5: switches and the user's filters.
        if (!should_process_data_source_message(source_key, parsed))
            return;
        // Only a missing type defaults to a report; a type that is present is used as it stands.
        const QString type
            = parsed.contains(keys::type) ? text_of(parsed, keys::type) : QStringLiteral("report");
        // The flag comes under three spellings; one truthy value among them is enough.
        const bool cancel = py::truthy(parsed.value(keys::cancel))
            || py::truthy(parsed.value(QStringLiteral("isCancel")))
            || py::truthy(parsed.value(QStringLiteral("is_cancel")));
        // A cancellation naming its event only withdraws what was accepted
        // before; it often comes without a usable hypocentre, so the filters
        // would otherwise leave the withdrawn warning on the bar.
        const bool targeted_cancel = type == QLatin1String("warning") && cancel
            && !text_of(parsed, keys::event_id).trimmed().isEmpty();
        // Only the user's filters are skipped for a targeted cancellation; the source switches
        // above have already applied to it. A cancellation without an event id must pass the
        // filters like other messages.
        if (!targeted_cancel && !should_accept_message(parsed, m_config.message_config(), type)) {
            QString place = text_of(parsed, keys::place_name);
            if (place.isEmpty())
                place = text_of(parsed, keys::title);
            log_debug(QStringLiteral("消息被过滤: source=%1, type=%2, mag=%3, place=%4")
                          .arg(source_key, type, py::str(parsed.value(keys::magnitude)), place));
            return;
        }

        // 6: cancellation of a warning.
        if (type == QLatin1String("warning") && cancel) {
            // Comes before the validity check, so a cancellation that arrives after the warning's
            // window still withdraws it.
            withdraw_warning(source_key, parsed);
            return;
        }

        // 7: warnings past their validity window.
        if (type == QLatin1String("warning")) {
            log_info(QStringLiteral("收到预警消息: source=%1, place_name=%2, magnitude=%3, source_type=%4")
                         .arg(source_key, text_of(parsed, keys::place_name),
                             py::str(parsed.value(keys::magnitude)), text_of(parsed, keys::source_type)));
            if (!m_processor.warning_is_valid(parsed)) {
                log_expired_warning_ignored(source_key, parsed);
                return;
            }
        }

        // 8: the display text.
        const std::optional<QString> formatted = m_processor.format_message(parsed);
        if (!formatted || formatted->isEmpty()) {
            log_warning(QStringLiteral("[%1] 消息格式化失败: %2, parsed_data keys: %3")
                            .arg(source_key, type, py::str(QVariant(QStringList(parsed.keys())))));
            return;
        }
        const QString text = *formatted;
        // Removed between formatting and the steps below: the formatter still had it, while the
        // feedback and the stored item go without.
        parsed.remove(QStringLiteral("intensity_result"));

        // 10: feedback, before the queue so that a full queue still sounds.
        const bool sequence_took_bar = feedback_for(type, parsed, text);

        // 11-13: colour, image and the item; 16: hand-off to the batch loop.
        const MessageItemPtr item = make_item(source_key, type, parsed, text);
        // 15: a web icon is fetched now, so that it is cached when the line shows.
        if (m_links.bar && item->image_path && is_web_image(*item->image_path))
            m_links.bar->preload_image_url(*item->image_path);
        enqueue(item, source_key);
        // Reached whether or not the queue took the item, because the sequence has the bar in
        // either case.
        if (sequence_took_bar)
            m_display.note_alert_sequence_took_bar(item);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("处理消息时出错: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Withdraws one event in a set order: queue, warning buffer, alert sequence, then the notice and
// whatever follows it. The item on the bar is looked up first, while the display still counts it
// as current.
void MessageIntake::withdraw_warning(const QString& source_key, const ParsedData& parsed)
{
    TickerBar* bar = m_links.bar;
    const QString event_id = text_of(parsed, keys::event_id).trimmed();
    const QString st_cancel = text_of(parsed, keys::source_type).trimmed();
    // Swallows whatever the sequence throws, so that the notice and the switch to the next line
    // still happen.
    const auto stop_sequence = [this, &event_id] {
        try {
            if (m_links.alert)
                m_links.alert->cancel(event_id);
        } catch (...) {
        }
    };
    if (event_id.isEmpty()) {
        // Nothing to withdraw by event; whatever sequence runs stops.
        stop_sequence();
    } else {
        MessageItemPtr on_bar = m_display.current_message();
        bool bar_is_event = on_bar && on_bar->event_id == event_id;
        // A warning of this event still waiting for the batch loop goes as
        // well; taken later it would put a withdrawn warning on the bar.
        const std::vector<MessageItemPtr> queued_of_event
            = take_queued_where(m_queue, [&event_id](const MessageItemPtr& it) {
                  return it->message_type == QLatin1String("warning") && it->event_id == event_id;
              });
        if (!queued_of_event.empty()) {
            log_info(QStringLiteral("取消报：已从消息队列移除 %1 条（source=%2, event_id=%3）")
                         .arg(queued_of_event.size())
                         .arg(source_key, event_id));
            // The alert sequence may already have drawn it.
            const MessageItemPtr latest = queued_of_event.back();
            // Covers a warning drawn by the sequence that the display does not yet count as
            // current. The bar need only begin with the item's text, so anything appended after it
            // does not matter. An empty text is ruled out because every string begins with it. Of
            // several queued items only the last is compared.
            if (!bar_is_event && bar && !latest->text.isEmpty()
                && bar->current_text().startsWith(latest->text)) {
                on_bar = latest;
                bar_is_event = true;
            }
        }
        int removed = 0;
        {
            // Reading, filtering and writing back happen under one Locked. Its scope ends before
            // size() and get_next() are called on the same buffer below.
            MessageBuffer::Locked locked(m_warning_buffer);
            std::vector<MessageItemPtr> kept;
            for (const auto& it : locked.items()) {
                if (it->event_id == event_id)
                    ++removed;
                else
                    kept.push_back(it);
            }
            if (removed) {
                locked.set_items(kept);
                // Brings an index past the end back to the start. With three items and index 2,
                // removing one leaves two; 2 >= 2, so the index becomes 0. An emptied buffer also
                // ends at 0.
                if (locked.current_index() >= int(kept.size()))
                    locked.set_current_index(0);
            }
        }
        if (removed) {
            log_info(
                QStringLiteral("取消报：已从预警缓冲区移除 %1 条（source=%2, source_type=%3, event_id=%4）")
                    .arg(removed)
                    .arg(source_key, st_cancel, event_id));
        } else {
            log_debug(QStringLiteral("取消报：缓冲中未找到对应消息（source=%1, source_type=%2, event_id=%3）")
                          .arg(source_key, st_cancel, event_id));
        }
        // Before the notice: the sequence's badge would otherwise still be lit
        // when the notice is laid out.
        stop_sequence();
        // If the bar shows something else, the clean-up above is all that happens and the running
        // line is left alone.
        if (bar_is_event) {
            log_info(QStringLiteral("取消报：当前显示消息已撤回（source=%1, event_id=%2）")
                         .arg(source_key, event_id));
            // The notice names the organization, else the source type, else the source key.
            QString label = text_of(parsed, keys::organization).trimmed();
            if (label.isEmpty())
                label = st_cancel;
            if (label.isEmpty())
                label = source_key;
            m_display.show_cancellation_notice(label, on_bar);
            if (m_warning_buffer.size() == 0) {
                log_info(QStringLiteral("取消报：预警缓冲区已空，切换到速报轮播模式"));
                // The notice just went on the bar: with nothing else to show it
                // scrolls to its end, where the state machine falls back.
                if (m_report_buffer.size() > 0 || !(bar && bar->is_scrolling()))
                    m_display.after_warning_buffer_emptied();
            } else if (MessageItemPtr next = m_warning_buffer.get_next()) {
                // The next warning starts at once only on an idle bar. While the notice scrolls,
                // the choice is left to the state machine at the scroll's end.
                if (bar && !bar->is_scrolling())
                    m_display.switch_to_warning_mode(next);
                else
                    log_info(QStringLiteral("取消报：已有内容正在滚动，新预警将在当前滚动结束后显示"));
            }
        }
    }
}

// Sets off sounds, notification and alert sequence, and returns true only for a warning whose
// sequence now holds the bar. The caller uses that to tell the display which item is showing.
bool MessageIntake::feedback_for(const QString& type, const ParsedData& parsed, const QString& text)
{
    bool sequence_took_bar = false;
    TickerFeedback& feedback = *m_links.feedback;
    if (type == QLatin1String("warning") || type == QLatin1String("report")
        || type == QLatin1String("weather"))
        feedback.alert_feedback(type, parsed, text);
    if (type == QLatin1String("warning"))
        feedback.jma_eew_alert_sound(parsed);
    else if (type == QLatin1String("report")
        && source_types::rings_news_bell(text_of(parsed, keys::source_type).trimmed().toLower()))
        feedback.news_bell(parsed);
    if (type == QLatin1String("warning")) {
        // The limit of 200 is for the notification alone; the log and the sequence get the full
        // text.
        feedback.event_notification(QStringLiteral("地震预警"), py::cp_left(text, 200));
        log_info(QStringLiteral("预警消息格式化成功: %1").arg(text));
        // Both are needed: trigger() must report success and the sequence must still be active
        // afterwards. An exception leaves the result false, and the warning is queued as usual.
        try {
            if (m_links.alert)
                sequence_took_bar = m_links.alert->trigger(
                                        parsed, std::nullopt, text, m_config.message_config().warning_color)
                    && m_links.alert->alert_sequence_active();
        } catch (const std::exception& e) {
            log_debug(QStringLiteral("触发告警序列失败（忽略，仅影响提示效果）: %1")
                          .arg(QString::fromUtf8(e.what())));
        }
    }
    return sequence_took_bar;
}

MessageItemPtr MessageIntake::make_item(
    const QString& source_key, const QString& type, const ParsedData& parsed, const QString& text)
{
    // Weather and report colours may depend on the record; for other types the processor gets no
    // record and has the type alone to go by.
    const QString color = (type == QLatin1String("weather") || type == QLatin1String("report"))
        ? m_processor.get_message_color(type, &parsed)
        : m_processor.get_message_color(type, nullptr);
    std::optional<QString> image;
    if (type == QLatin1String("weather")) {
        try {
            // Only a quick attempt. With no path, or on an exception, the item is still made
            // without an image and the batch loop's lookup can fill it in.
            image = m_processor.get_weather_image_path(parsed);
            if (image)
                log_info(QStringLiteral("✓ 气象预警图片路径已获取: %1").arg(*image));
            else
                log_debug(QStringLiteral("气象预警图片路径未找到，将在消息处理循环中异步获取"));
        } catch (const std::exception& e) {
            image.reset();
            log_warning(QStringLiteral("快速获取气象预警图片路径失败（将在消息处理循环中异步获取）: %1")
                            .arg(QString::fromUtf8(e.what())));
        }
    } else if (type == QLatin1String("report") && py::truthy(parsed.value(keys::is_tsunami))
        && !text_of(parsed, keys::logo_url).isEmpty()) {
        image = text_of(parsed, keys::logo_url);
        log_info(QStringLiteral("✓ 海啸预警图标路径: %1").arg(*image));
    }

    // The item's time is the moment of intake, not the time of the quake, which is kept separately
    // in shock_time.
    auto item = MessageItem::create(text, color, velmora::clock::now_epoch());
    item->message_type = type;
    item->source = source_key;
    item->image_path = image;
    item->image_after_text = type == QLatin1String("report") && is_image_report(parsed);
    item->event_id = text_of(parsed, keys::event_id);
    // Set only if the record has the key, and only for warnings.
    if (type == QLatin1String("warning") && parsed.contains(keys::shock_time))
        item->shock_time = text_of(parsed, keys::shock_time);
    item->parsed_data = stored_projection(parsed, type);
    if (type == QLatin1String("weather")) {
        log_info(QStringLiteral("创建气象预警MessageItem: 数据源=%1, 图片路径=%2, parsed_data=%3")
                     .arg(source_key, image.value_or(QStringLiteral("无")),
                         parsed.isEmpty() ? QStringLiteral("无") : QStringLiteral("有")));
    }
    return item;
}

// Puts the item in the queue, with preference for early warnings. A report or weather item that
// meets a full queue is dropped and nothing is moved for it.
void MessageIntake::enqueue(const MessageItemPtr& item, const QString& source_key)
{
    const QString& type = item->message_type;
    bool stored = m_queue.put(item);
    if (!stored && type == QLatin1String("warning")) {
        // A full queue still takes an early warning: the oldest queued item
        // that is not one makes room, so a burst of reports cannot push it out.
        std::vector<MessageItemPtr> keep;
        MessageItemPtr dropped;
        // Empties the queue to find the oldest item that is not an early warning; weather items
        // count as such too. Full with W1, R1, R2, a new W2 drops R1, and the refill gives W1, R2,
        // W2. If the queue holds only warnings, all go back in order and the new one is dropped.
        while (MessageItemPtr it = m_queue.get()) {
            if (!dropped && it->message_type != QLatin1String("warning"))
                dropped = it;
            else
                keep.push_back(it);
        }
        for (const MessageItemPtr& it : keep)
            m_queue.put(it);
        if (dropped) {
            log_warning(QStringLiteral("消息队列已满，为预警让出位置，丢弃: %1").arg(dropped->source));
            stored = m_queue.put(item);
        }
    }
    if (stored) {
        if (type == QLatin1String("warning"))
            log_info(QStringLiteral("收到新预警消息 【%1】: %2").arg(source_key, item->text));
        else if (type == QLatin1String("weather"))
            log_info(QStringLiteral("收到新气象预警消息 【%1】: %2").arg(source_key, item->text));
        // Called only for a stored item, and before the display hears that the sequence took the
        // bar. The callback is optional.
        if (m_on_queued)
            m_on_queued(item);
    } else {
        log_warning(QStringLiteral("消息队列已满，丢弃消息"));
    }
}

}
