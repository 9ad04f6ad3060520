/*
 * Decides what the ticker bar shows and records it in m_current and m_display_type. Scroll ends
 * drive the rotation: warnings are picked first, then reports, then the custom text or a loading
 * line when both buffers are empty. The custom text is an ordinary item in the report buffer,
 * recognised by its source, so a non-empty report buffer does not prove that there are reports.
 * New warnings, cancellations and settings changes enter through separate methods and may force
 * the bar. Reports are also held behind a gate, m_report_order_ready, which opens once the
 * snapshot has been seen and the queue has drained.
 */
#include "ticker/display_state.h"

#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "ticker/warning_expiry.h"

namespace velmora {

namespace {

// Used wherever the configured text or colour is empty, and also shown directly when custom text
// mode is switched off with no report to replace it.
const QString kDefaultCustomText = QStringLiteral("系统运行中，等待最新地震信息...");
const QString kDefaultCustomColor = QStringLiteral("#01FF00");

// "[tag] from source=…, type=…, event_id=… to source=…, type=…, event_id=…"
QString switch_line(const char* tag, const MessageItemPtr& from, const MessageItemPtr& to)
{
    // A null item gives "None" for each field, so the log line for a first display reads "from
    // source=None, type=None, event_id=None".
    const auto f = [](const MessageItemPtr& it, int field) -> QString {
        if (!it)
            return QStringLiteral("None");
        switch (field) {
        case 0:
            return it->source;
        case 1:
            return it->message_type;
        default:
            return it->event_id;
        }
    };
    // The seven strings go through one multi-argument arg() call, which substitutes in a single
    // pass. With chained calls, a source or event id containing "%2" would be expanded again.
    return QStringLiteral("[%1] from source=%2, type=%3, event_id=%4 to source=%5, type=%6, event_id=%7")
        .arg(QString::fromUtf8(tag), f(from, 0), f(from, 1), f(from, 2), f(to, 0), f(to, 1), f(to, 2));
}

// Two nulls count as equal and one null as different. A newer report of the same event from the
// same source is no difference, so callers do not log it as a screen switch.
bool differs_in_source_or_event(const MessageItemPtr& a, const MessageItemPtr& b)
{
    if (!a || !b)
        return a != b;
    return a->source != b->source || a->event_id != b->event_id;
}

// The comparison ignores case, and a type that is unset or empty counts as neither.
bool display_type_is_warning_or_test(const std::optional<QString>& t)
{
    if (!t || t->isEmpty())
        return false;
    const QString low = t->toLower();
    return low == QLatin1String("warning") || low == QLatin1String("test");
}

} // namespace

// Drains the queue until get() returns null and hands back the matches in the order they came out.
// With A, B, C queued and only B matching, B is returned and A, then C, are put back.
std::vector<MessageItemPtr> take_queued_where(
    MessageQueue& queue, const std::function<bool(const MessageItemPtr&)>& match)
{
    std::vector<MessageItemPtr> taken;
    std::vector<MessageItemPtr> keep;
    while (MessageItemPtr it = queue.get()) {
        if (match(it))
            taken.push_back(it);
        else
            keep.push_back(it);
    }
    // Must wait until the drain is over: putting an item back inside the loop would let get() hand
    // it out again and the loop would not end.
    for (const MessageItemPtr& it : keep)
        queue.put(it);
    return taken;
}

// Moves the index and the displaying item together, so the two agree. Only the first match counts,
// and without a match both stay as they were.
bool focus_first_where(MessageBuffer::Locked& locked, const std::function<bool(const MessageItemPtr&)>& match)
{
    const auto& items = locked.items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (match(items[i])) {
            locked.set_current_index(int(i));
            locked.set_displaying(items[i]);
            return true;
        }
    }
    return false;
}

// The source set here is the key by which the rest of the code finds, skips or removes the custom
// text in the report buffer. Only a truly empty setting falls back to the default; one made of
// spaces is kept.
MessageItemPtr make_custom_text_item(const Config& config)
{
    const MessageConfig mc = config.message_config();
    auto item = MessageItem::create(mc.custom_text.isEmpty() ? kDefaultCustomText : mc.custom_text,
        mc.custom_text_color.isEmpty() ? kDefaultCustomColor : mc.custom_text_color,
        velmora::clock::now_epoch());
    item->message_type = QStringLiteral("custom_text");
    item->source = kCustomTextSource;
    return item;
}

// Returns false both when there is no bar or item and when the bar refuses the text. It changes no
// state itself, so callers record the item after a true result.
bool DisplayState::offer_to_bar(const MessageItemPtr& item, bool force, const TextColorSegments& segments)
{
    if (!m_links.bar || !item)
        return false;
    return m_links.bar->update_text(item->text, item->color, item->image_path, force, item->message_type,
        item->parsed_data, item->fallback_image_path, item->image_after_text, segments);
}

// Also used for test items, which get the display type "warning" but no timestamp.
void DisplayState::mark_on_bar_as_warning(const MessageItemPtr& item)
{
    m_display_type = QStringLiteral("warning");
    m_current = item;
    // Stamped once only. A warning that comes round again in the rotation keeps the time of its
    // first display.
    if (item->message_type == QLatin1String("warning") && !item->first_displayed_at)
        item->first_displayed_at = velmora::clock::now_epoch();
    // A report update waiting for its turn refers to the line that the warning has just replaced.
    m_pending_update.reset();
}

DisplayState::DisplayState(Config& config, std::shared_ptr<MessageProcessor> processor, TickerStore store,
    const TickerLinks& links, TickerTimings timings)
    : m_config(config)
    , m_processor(std::move(processor))
    , m_queue(store.queue)
    , m_warning_buffer(store.warnings)
    , m_report_buffer(store.reports)
    , m_links(links)
    , m_timings(timings)
{
    // The gate starts open unless a snapshot is expected; while it is closed, scroll ends show the
    // loading line instead of reports.
    m_report_order_ready = !should_wait_nerith_order();
    // Remembers the mode in force, so reload_custom_text_mode can tell a switch on or off from a
    // mere change of text.
    m_use_custom_text_active = m_config.message_config().use_custom_text;
}

// ---- scroll end ------------------------------------------------------------------------------

void DisplayState::on_scroll_completed()
{
    // Picks the next line. Exceptions end here and are logged, so a failure in one round does not
    // reach the caller.
    try {
        // The alert side may claim this scroll end for its hint phase; the rotation then does not
        // advance.
        if (m_links.alert && m_links.alert->consume_scroll_completed_for_hint_phase())
            return;
        const MessageConfig mc = m_config.message_config();

        // While this buffer holds anything, the report branch is not entered in this call, even if
        // the cleanup below empties it. That case goes through after_warning_buffer_emptied.
        if (m_warning_buffer.size() > 0) {
            clean_expired_warnings();
            if (m_warning_buffer.size() == 0) {
                log_info(QStringLiteral("预警缓冲区已空（清理过期消息后），切换到速报/自定义模式"));
                after_warning_buffer_emptied();
                return;
            }
            MessageItemPtr next = m_warning_buffer.get_next();
            // The cleanup has just run, so this catches a warning whose validity changed between
            // the cleanup and the pick.
            if (next && !is_warning_still_valid(next)) {
                log_info(QStringLiteral("预警消息已过期，移除并切换到速报模式: %1").arg(next->text));
                {
                    // The inner scope ends this Locked view before clean_expired_warnings opens
                    // its own on the same buffer. Other reports of the same event go too, and the
                    // index returns to 0 so that it cannot point past the shorter list.
                    MessageBuffer::Locked locked(m_warning_buffer);
                    std::vector<MessageItemPtr> kept;
                    for (const auto& it : locked.items()) {
                        if (!(it == next || it->is_same_event(*next)))
                            kept.push_back(it);
                    }
                    locked.set_items(kept);
                    locked.set_current_index(0);
                }
                clean_expired_warnings();
                if (m_warning_buffer.size() == 0) {
                    after_warning_buffer_emptied();
                    return;
                }
                next = m_warning_buffer.get_next();
                if (!next || !is_warning_still_valid(next)) {
                    after_warning_buffer_emptied();
                    return;
                }
            }
            if (next) {
                // Taken before the offer, because a successful offer_warning_to_bar overwrites
                // m_current.
                const MessageItemPtr prev = m_current;
                if (offer_warning_to_bar(next, false)) {
                    // A single warning that repeats is the same source and event, so it is not
                    // logged as a switch at each scroll end.
                    if (differs_in_source_or_event(prev, next))
                        log_warning(switch_line("切屏-预警-轮播", prev, next));
                }
            }
        } else if (m_report_buffer.size() > 0) {
            if (!m_report_order_ready) {
                hold_loading_until_order_ready();
                return;
            }
            // The last warning is gone but the state still says warning or test, so flashing ends
            // before a report is chosen.
            if (display_type_is_warning_or_test(m_display_type))
                stop_alert_flash_sync();
            // The deadline is checked only when a line has finished. With a deadline of 1060, a
            // line ending at 1058 is followed by one more report, and the first scroll end at or
            // after 1060 returns to the custom text.
            if (mc.custom_text_return_after_warning && m_custom_text_return_at
                && velmora::clock::now_epoch() >= *m_custom_text_return_at) {
                switch_to_custom_text_only(QStringLiteral("timeout"));
                return;
            }
            MessageItemPtr next;
            // An update to the event now on the bar goes ahead of the rotation. One for another
            // event is dropped in the else branch, and the rotation goes on.
            if (m_pending_update && m_current && m_pending_update->is_same_event(*m_current)) {
                MessageItemPtr pending = m_pending_update;
                m_pending_update.reset();
                next = pending;
                // The buffer may hold something newer from the same source than the stored update,
                // so its item is preferred. The stored one is used if the source has left the
                // buffer.
                const MessageItemPtr latest = m_report_buffer.find_by_source(pending->source);
                if (latest) {
                    next = latest;
                    MessageBuffer::Locked locked(m_report_buffer);
                    const QString source = pending->source;
                    if (!focus_first_where(
                            locked, [&source](const MessageItemPtr& it) { return it->source == source; })) {
                        log_warning(
                            QStringLiteral("待更新数据源【%1】未在缓冲区中找到").arg(pending->source));
                    }
                } else {
                    log_warning(
                        QStringLiteral("无法在缓冲区中找到数据源【%1】的最新消息").arg(pending->source));
                }
                log_info(QStringLiteral("使用待更新的数据源【%1】消息: %2").arg(next->source, next->text));
                // This item was not picked by get_next, so its source is reported as shown here to
                // keep the round's bookkeeping right.
                m_report_buffer.mark_source_shown(next->source);
            } else {
                m_pending_update.reset();
                if (mc.use_custom_text) {
                    // With custom text on, reports rotate without the custom item, which is used
                    // only when no other source has anything to show.
                    next = m_report_buffer.get_next_excluding_sources({ kCustomTextSource });
                    if (!next)
                        next = m_report_buffer.find_by_source(kCustomTextSource);
                    // Covers reports that come up with no deadline running, for instance when they
                    // arrive while the custom text is showing. A running deadline is left alone,
                    // so further reports do not extend it.
                    if (mc.custom_text_return_after_warning && !m_custom_text_return_at && next
                        && next->source != kCustomTextSource) {
                        bool any_report = false;
                        {
                            MessageBuffer::Locked locked(m_report_buffer);
                            for (const auto& it : locked.items())
                                any_report = any_report || it->source != kCustomTextSource;
                        }
                        if (any_report)
                            start_limited_report_mode(false);
                    }
                } else {
                    next = m_report_buffer.get_next();
                }
            }
            if (next) {
                if (next->message_type == QLatin1String("weather")) {
                    log_info(QStringLiteral("准备显示气象预警: 数据源=%1, 图片路径=%2")
                                 .arg(next->source, next->image_path.value_or(QStringLiteral("无"))));
                }
                const MessageItemPtr prev = m_current;
                // Not forced, so the bar may refuse. m_current and the display type then keep
                // describing the line that is still there.
                if (offer_to_bar(next, false)) {
                    assign_current_display_type(QStringLiteral("report"));
                    m_current = next;
                    log_info(QStringLiteral("【当前轮播】%1 | 数据源: %2 | 缓冲区大小: %3")
                                 .arg(next->text, next->source)
                                 .arg(m_report_buffer.size()));
                    if (prev)
                        log_warning(switch_line("切屏-速报-轮播", prev, next));
                } else {
                    log_warning(QStringLiteral("速报消息更新失败: %1 - %2").arg(next->source, next->text));
                }
            }
        }

        // Reached, for example, after a cancellation notice with both buffers empty, or when the
        // bar refused the report above: the type is still "warning" although no warning is left.
        if (display_type_is_warning_or_test(m_display_type) && m_warning_buffer.size() == 0) {
            log_info(QStringLiteral("预警缓冲区已空，立即切换到速报/自定义模式"));
            after_warning_buffer_emptied();
            return;
        }
        if (m_warning_buffer.size() == 0 && m_report_buffer.size() == 0)
            ensure_nonempty_display(QStringLiteral("scroll_completed_empty"));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("处理滚动完成事件失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// ---- warnings --------------------------------------------------------------------------------

void DisplayState::switch_to_warning_mode(const MessageItemPtr& item, bool force_interrupt)
{
    if (!m_links.bar || !item)
        return;
    try {
        // Done before the bar is asked, so the rotation counts the warning whether it is drawn
        // here, by the alert sequence, or refused.
        count_as_shown_in_rotation(item);
        if (m_links.alert && m_links.alert->alert_sequence_active()) {
            if (!m_links.alert->alert_sequence_simulated()) {
                // The controller has drawn the warning that started its sequence.
                mark_on_bar_as_warning(item);
                return;
            }
            // An alert test never holds a real warning back: end the test and
            // show the warning at once.
            m_links.alert->cancel();
            force_interrupt = true;
        }
        const MessageItemPtr prev = m_current;
        if (offer_warning_to_bar(item, force_interrupt)) {
            log_warning(switch_line("切屏-预警", prev, item));
        } else {
            // After a refusal the state still moves to warning, but first_displayed_at is not
            // stamped and a pending report update is kept, since mark_on_bar_as_warning is not
            // called.
            log_warning(QStringLiteral("预警消息更新失败（可能正在滚动）: %1，将在下次滚动完成时重试")
                            .arg(item->text));
            m_display_type = QStringLiteral("warning");
            m_current = item;
        }
    } catch (const std::exception& e) {
        log_error(QStringLiteral("切换到预警模式失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

void DisplayState::count_as_shown_in_rotation(const MessageItemPtr& item)
{
    {
        // If neither the item nor its event is in the buffer, only the displaying item is set and
        // the index stays. The scope ends the Locked view before mark_source_shown is called on
        // the same buffer.
        MessageBuffer::Locked locked(m_warning_buffer);
        if (!focus_first_where(
                locked, [&item](const MessageItemPtr& it) { return it == item || it->is_same_event(*item); }))
            locked.set_displaying(item);
    }
    // The rotation counts this source as shown in the current round, so
    // the next scroll end moves on to the other warnings.
    m_warning_buffer.mark_source_shown(item->source);
}

// For a warning that the alert sequence has drawn itself: the state is brought into line without
// offering the text to the bar again.
void DisplayState::note_alert_sequence_took_bar(const MessageItemPtr& item)
{
    if (!item)
        return;
    const MessageItemPtr prev = m_current;
    mark_on_bar_as_warning(item);
    if (differs_in_source_or_event(prev, item))
        log_warning(switch_line("切屏-预警-告警序列", prev, item));
}

bool DisplayState::offer_warning_to_bar(const MessageItemPtr& item, bool force)
{
    // Hint segments are built for real warnings only; a test item passes an empty set.
    const TextColorSegments segments = item->message_type == QLatin1String("warning")
        ? warning_display_segments(item)
        : TextColorSegments();
    if (!offer_to_bar(item, force, segments))
        return false;
    mark_on_bar_as_warning(item);
    log_info(
        QStringLiteral("【当前显示-预警】%1 | 预警缓冲区: %2").arg(item->text).arg(m_warning_buffer.size()));
    return true;
}

TextColorSegments DisplayState::warning_display_segments(const MessageItemPtr& item) const
{
    try {
        // Empty segments mean that the line gets no hint colouring. The same result comes back
        // after an exception, so a failing hint does not keep the warning off the bar. With alerts
        // enabled, m_links.feedback has to be set, as it is used without a check.
        if (!item || item->message_type != QLatin1String("warning") || !m_config.alert_config().enabled)
            return {};
        return m_links.feedback->warning_hint_segments(item->parsed_data.value_or(QVariantMap()), item->text);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("warning_display_segments 失败: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

void DisplayState::assign_current_display_type(const QString& type)
{
    // Must look at the old type before it is overwritten. Only the step from warning or test to
    // report stops the flashing; other changes of type leave it alone.
    if (display_type_is_warning_or_test(m_display_type) && type == QLatin1String("report"))
        stop_alert_flash_sync();
    m_display_type = type;
}

void DisplayState::stop_alert_flash_sync()
{
    // Two separate try blocks, so the badge is still switched off when cancelling the alert
    // throws. Nothing thrown here reaches the callers, several of which are in the middle of a
    // switch.
    try {
        if (m_links.alert)
            m_links.alert->cancel();
    } catch (...) {
    }
    try {
        if (m_links.bar)
            m_links.bar->set_lead_earthquake_badge_flashing(false);
    } catch (...) {
    }
}

void DisplayState::after_warning_buffer_emptied()
{
    // Clears a switch left in progress; otherwise switch_to_report_mode would take the call below
    // for a repeat and ignore it.
    m_switching_to_report = false;
    const MessageConfig mc = m_config.message_config();
    if (m_report_buffer.size() > 0) {
        bool any_report = false;
        {
            // A lone custom text item also makes the buffer non-empty, so real reports are looked
            // for by source.
            MessageBuffer::Locked locked(m_report_buffer);
            for (const auto& it : locked.items())
                any_report = any_report || it->source != kCustomTextSource;
        }
        // With custom text on, reports follow a warning only for a limited time, and only if there
        // are some. Without the return setting, or without reports, the custom text comes back at
        // once.
        if (mc.use_custom_text && mc.custom_text_return_after_warning && any_report) {
            start_limited_report_mode(true);
            switch_to_report_mode();
        } else if (mc.use_custom_text) {
            switch_to_custom_text_only(QStringLiteral("no_report_after_warning"));
        } else {
            switch_to_report_mode();
        }
        return;
    }
    ensure_nonempty_display(QStringLiteral("warning_emptied_no_report"));
}

// True means that the last warning was removed while a warning or test was on display, not merely
// that something was removed. The method does not put a new line on the bar; that is left to the
// caller.
bool DisplayState::clean_expired_warnings()
{
    try {
        std::vector<MessageItemPtr> removed;
        int remaining = 0;
        {
            MessageBuffer::Locked locked(m_warning_buffer);
            std::vector<MessageItemPtr> kept;
            for (const auto& it : locked.items()) {
                if (is_warning_still_valid(it)) {
                    kept.push_back(it);
                } else {
                    removed.push_back(it);
                    log_debug(QStringLiteral("移除过期预警消息: %1").arg(it->text));
                }
            }
            if (!removed.empty()) {
                locked.set_items(kept);
                // With three items and index 2, removing one leaves two, so index 2 is out of
                // range and goes back to 0. A smaller index stays as it is.
                if (locked.current_index() >= int(kept.size()))
                    locked.set_current_index(0);
            }
            remaining = int(kept.size());
        }
        if (removed.empty())
            return false;
        log_info(QStringLiteral("清理了 %1 条过期预警消息，剩余: %2").arg(removed.size()).arg(remaining));
        bool on_bar_expired = false;
        // Compared by event and not by pointer, because the bar may be showing another report of
        // the same event.
        for (const auto& it : removed) {
            if (m_current && it->is_same_event(*m_current))
                on_bar_expired = true;
        }
        if (on_bar_expired) {
            log_info(QStringLiteral("当前显示的预警消息已过期，需要切换到速报模式"));
            stop_alert_flash_sync();
        }
        if (remaining == 0 && display_type_is_warning_or_test(m_display_type)) {
            log_info(QStringLiteral("清理过期预警后，预警缓冲区已空，准备切换到速报模式"));
            stop_alert_flash_sync();
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("清理过期预警消息失败: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

bool DisplayState::is_warning_still_valid(const MessageItemPtr& item) const
{
    // The item must not be null. The message settings are read again on each call, so a changed
    // setting applies from the next check.
    return warning_still_valid(*item, m_config.message_config());
}

// ---- reports and custom text -----------------------------------------------------------------

void DisplayState::switch_to_report_mode()
{
    // While the gate is closed no report may appear, not even after a warning; the loading line
    // takes its place.
    if (!m_report_order_ready) {
        hold_loading_until_order_ready();
        m_switching_to_report = false;
        return;
    }
    // From any other display type this call only clears the flag, and reports then appear through
    // on_scroll_completed.
    if (display_type_is_warning_or_test(m_display_type)) {
        if (m_switching_to_report) {
            log_debug(QStringLiteral("正在切换到速报模式，忽略重复调用"));
            return;
        }
        // A line that is still scrolling is not cut off. Nothing is switched then, and the next
        // scroll end enters the report branch once the warning buffer is empty.
        if (m_report_buffer.size() > 0 && m_links.bar && !m_links.bar->is_scrolling()) {
            m_switching_to_report = true;
            MessageItemPtr first;
            {
                // Reports start again from the front of the buffer after a warning. The scope ends
                // the Locked view before do_switch_to_report uses the same buffer.
                MessageBuffer::Locked locked(m_report_buffer);
                locked.set_current_index(0);
                if (!locked.items().empty())
                    first = locked.items().front();
            }
            if (first) {
                do_switch_to_report(first);
                return;
            }
        }
    }
    m_switching_to_report = false;
}

void DisplayState::do_switch_to_report(const MessageItemPtr& item)
{
    try {
        stop_alert_flash_sync();
        log_info(QStringLiteral("切换到速报模式，图片路径: %1, 消息类型: %2")
                     .arg(item->image_path.value_or(QStringLiteral("无")), item->message_type));
        // The update is forced only when the bar is idle; while it scrolls, the bar decides
        // whether to take the text.
        const bool scrolling = m_links.bar && m_links.bar->is_scrolling();
        const MessageItemPtr prev = m_current;
        if (offer_to_bar(item, !scrolling)) {
            assign_current_display_type(QStringLiteral("report"));
            m_current = item;
            m_pending_update.reset();
            // The new round begins with this item, so that the rotation counts it as already
            // shown.
            m_report_buffer.begin_round_with(item);
            log_info(QStringLiteral("【当前轮播】%1 | 数据源: %2 | 缓冲区大小: %3")
                         .arg(item->text, item->source)
                         .arg(m_report_buffer.size()));
            log_warning(switch_line("切屏-速报", prev, item));
        } else {
            log_warning(QStringLiteral("速报消息更新失败: %1 - %2 (正在滚动: %3)")
                            .arg(item->source, item->text, py::str(QVariant(scrolling))));
        }
    } catch (const std::exception& e) {
        log_error(QStringLiteral("更新滚动文本失败: %1").arg(QString::fromUtf8(e.what())));
    }
    // Outside the try block, so the flag is cleared after success, refusal and exception alike. If
    // it stayed set, later switches would be ignored as repeats.
    m_switching_to_report = false;
}

// Besides changing the line, this removes the other reports from the report buffer. The deadline
// is cleared first, even if no custom item is found.
void DisplayState::switch_to_custom_text_only(const QString& reason)
{
    stop_alert_flash_sync();
    m_custom_text_return_at.reset();
    const MessageItemPtr custom = m_report_buffer.find_by_source(kCustomTextSource);
    if (!custom || !m_links.bar) {
        log_info(QStringLiteral(
            "[FSM] 试图切换为仅显示自定义文本，但未找到自定义文本消息或滚动组件不存在，reason=%1")
                     .arg(reason));
        return;
    }
    {
        MessageBuffer::Locked locked(m_report_buffer);
        locked.set_items({ custom });
        locked.set_current_index(0);
        locked.set_displaying(custom);
    }
    // The buffer has already been cut down at this point, so after a refusal the next scroll end
    // has just the custom text to pick from it.
    if (offer_to_bar(custom, false)) {
        assign_current_display_type(QStringLiteral("report"));
        m_current = custom;
        log_info(QStringLiteral("[FSM] 已切换为仅显示自定义文本，reason=%1").arg(reason));
    } else {
        log_warning(QStringLiteral("[FSM] 切换为仅显示自定义文本失败，reason=%1").arg(reason));
    }
}

void DisplayState::start_limited_report_mode(bool from_warning)
{
    const MessageConfig mc = m_config.message_config();
    if (!mc.use_custom_text || !mc.custom_text_return_after_warning)
        return;
    // Limits the time to between 1 second and an hour: 0 becomes 1 and 7200 becomes 3600. A new
    // call replaces a running deadline. from_warning only goes into the log.
    const int sec = std::clamp(mc.custom_text_return_seconds, 1, 3600);
    m_custom_text_return_at = velmora::clock::now_epoch() + sec;
    log_debug(QStringLiteral("[FSM] 预警后限时显示速报已启动 from_warning=%1, sec=%2")
                  .arg(py::str(QVariant(from_warning)))
                  .arg(sec));
}

void DisplayState::ensure_nonempty_display(const QString& reason)
{
    try {
        // Either buffer having an item is enough to leave the bar to the rotation.
        if (m_warning_buffer.size() > 0 || m_report_buffer.size() > 0)
            return;
        if (m_config.message_config().use_custom_text) {
            switch_to_custom_text_only(reason.isEmpty() ? QStringLiteral("empty_buffers") : reason);
            return;
        }
        if (!m_links.bar)
            return;
        m_links.bar->show_loading_message();
        // The loading line has no item behind it, so m_current is cleared and the next switch is
        // logged as coming from None.
        m_current.reset();
        m_display_type = QStringLiteral("loading");
        log_info(QStringLiteral("缓冲为空，已回落加载提示以避免黑屏")
            + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("回落非空显示失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// ---- report order gate -----------------------------------------------------------------------

bool DisplayState::should_wait_nerith_order() const
{
    const MessageConfig mc = m_config.message_config();
    // Custom text fills the bar from the start, so there is nothing to hold back.
    if (mc.use_custom_text)
        return false;
    // Only a Nerith link that is opened sends the snapshot marker: the master
    // switch alone is also set by the presets under another provider, and a
    // link whose parse switches are all off is never listed.
    const QString provider = m_config.get_active_data_provider();
    if (provider != DATA_PROVIDER_NERITH
        || !any_nerith_source_enabled(provider, m_config.enabled_sources(), mc)
        || !m_config.ws_urls().contains(NERITH_PROJECT_ALL_URL.get()))
        return false;
    // Without a login key or a long-term token the link never dials.
    const WebSocketConfig ws = m_config.ws_config();
    // Either credential is enough, and one made of spaces counts as empty.
    return !ws.nerith_login_token.trimmed().isEmpty() || !ws.nerith_refresh_token.trimmed().isEmpty();
}

void DisplayState::hold_loading_until_order_ready()
{
    if (!m_links.bar)
        return;
    // This runs at each scroll end while the gate is closed and may also be called in between; a
    // loading line still on its way is not started afresh.
    if (m_display_type && *m_display_type == QLatin1String("loading") && m_links.bar->is_scrolling())
        return;
    m_links.bar->show_loading_message();
    m_current.reset();
    m_display_type = QStringLiteral("loading");
}

void DisplayState::maybe_open_report_order()
{
    // Opens once and only after the snapshot; further calls then return at once.
    if (m_report_order_ready || !m_nerith_snapshot_seen)
        return;
    // Messages still queued have not reached the buffers, and starting now could put a
    // lower-priority report first. If the settings no longer ask for waiting, a filled queue does
    // not hold the gate.
    if (should_wait_nerith_order() && m_queue.qsize() > 0)
        return;
    m_report_order_ready = true;
    log_info(QStringLiteral("轮播顺序已就绪，从优先级最高的一条开始"));
    // An idle bar may have no scroll end coming, so the rotation is started by hand. A line still
    // scrolling brings its own, and a warning or report on display is not replaced.
    if (m_links.bar && !m_links.bar->is_scrolling()
        && (!m_display_type || m_display_type->isEmpty() || *m_display_type == QLatin1String("loading")))
        on_scroll_completed();
}

void DisplayState::note_nerith_snapshot()
{
    m_nerith_snapshot_seen = true;
    log_info(QStringLiteral("Nerith 聚合快照已下发，等待缓冲排空后按优先级开播"));
    // With messages still queued this returns without opening, so maybe_open_report_order has to
    // be called again once the queue is empty.
    maybe_open_report_order();
}

void DisplayState::show_loading()
{
    if (!m_links.bar)
        return;
    // Unlike hold_loading_until_order_ready, this restarts the loading line even if one is already
    // scrolling.
    m_links.bar->show_loading_message();
    m_display_type = QStringLiteral("loading");
    m_current.reset();
}

void DisplayState::show_cancellation_notice(const QString& label, const MessageItemPtr& cancelled)
{
    if (!m_links.bar)
        return;
    try {
        QString prefix;
        const QString withdrawn = cancelled ? cancelled->text : QString();
        // The notice reuses the withdrawn text's own heading, up to and including the first "】",
        // so "【A】B" gives "【A】". The label is used only if there is no such bracket.
        const int close = withdrawn.indexOf(QStringLiteral("】"));
        if (close >= 0) {
            prefix = withdrawn.left(close + 1);
        } else {
            // A label starting with "【" is kept as it is, "地震速报" becomes "【地震速报】", and "日本"
            // becomes "【日本预警】". An empty label gives the general earthquake heading.
            const QString l = label.trimmed();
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
        // The badge off first: a line laid out beside the badge starts left
        // of the right edge and stays there once the badge goes.
        m_links.bar->set_lead_earthquake_badge_flashing(false);
        // Forced, so the withdrawn warning does not finish its scroll first.
        m_links.bar->update_text(notice, m_config.message_config().warning_color, std::nullopt, true,
            QStringLiteral("warning"), std::nullopt);
        log_info(QStringLiteral("展示取消报通知: %1").arg(notice));
        // The notice is not a buffered item, so no event counts as being on the bar. The type
        // "warning" makes the next scroll end leave warning mode in the usual way if no warning
        // remains.
        m_current.reset();
        m_pending_update.reset();
        m_display_type = QStringLiteral("warning");
    } catch (const std::exception& e) {
        log_error(QStringLiteral("展示取消报通知失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// ---- settings changes ------------------------------------------------------------------------

void DisplayState::reload_custom_text_mode()
{
    const MessageConfig mc = m_config.message_config();
    const QString text = mc.custom_text.isEmpty() ? kDefaultCustomText : mc.custom_text;
    const QString color = mc.custom_text_color.isEmpty() ? kDefaultCustomColor : mc.custom_text_color;
    // Both values are read before anything changes; they tell a mode switch from a text edit and
    // show whether the bar needs a redraw.
    const bool was = m_use_custom_text_active;
    const bool custom_on_bar = m_current && m_current->source == kCustomTextSource;
    if (mc.use_custom_text) {
        // The buffered item is edited in place, which keeps its position and avoids a second
        // custom item.
        if (MessageItemPtr existing = m_report_buffer.find_by_source(kCustomTextSource)) {
            existing->text = text;
            existing->color = color;
        } else {
            m_report_buffer.add(make_custom_text_item(m_config));
            log_info(QStringLiteral("已热注入自定义文本到 report_buffer"));
        }
        if (!was) {
            // A warning or test on display is not interrupted; the custom text is already in the
            // buffer for later.
            if (!display_type_is_warning_or_test(m_display_type))
                switch_to_custom_text_only(QStringLiteral("mode_switch_on"));
        } else if (custom_on_bar && m_links.bar) {
            // Forced so that the edit shows at once. m_current is updated as well, since it need
            // not be the same object as the buffered item.
            m_links.bar->update_text(text, color, std::nullopt, true, QStringLiteral("custom_text"));
            m_current->text = text;
            m_current->color = color;
            log_info(QStringLiteral("自定义文本已热更新到当前显示"));
        }
        m_use_custom_text_active = true;
        return;
    }
    m_use_custom_text_active = false;
    // With the mode already off and no custom item left over, there is nothing to undo.
    if (!was && !m_report_buffer.find_by_source(kCustomTextSource))
        return;
    m_custom_text_return_at.reset();
    {
        MessageBuffer::Locked locked(m_report_buffer);
        std::vector<MessageItemPtr> kept;
        for (const auto& it : locked.items()) {
            if (it->source != kCustomTextSource)
                kept.push_back(it);
        }
        locked.set_items(kept);
        // The index is moved only if removing the custom item left it past the end.
        if (locked.current_index() >= int(kept.size()))
            locked.set_current_index(0);
    }
    // A warning or report on the bar stays there; only the custom text itself has to be replaced
    // at once.
    if (was && custom_on_bar && m_links.bar) {
        if (MessageItemPtr next = m_report_buffer.get_next()) {
            m_links.bar->update_text(next->text, next->color, next->image_path, true, next->message_type,
                next->parsed_data, next->fallback_image_path, next->image_after_text);
            m_current = next;
            m_display_type = QStringLiteral("report");
        } else {
            // The default text is shown without an item. Leaving the type unset lets
            // maybe_open_report_order start the rotation as soon as the bar is idle.
            m_current.reset();
            m_display_type.reset();
            m_links.bar->update_text(
                kDefaultCustomText, kDefaultCustomColor, std::nullopt, true, QStringLiteral("report"));
        }
        log_info(QStringLiteral("已热退出自定义文本模式，恢复地震速报显示"));
    }
}

void DisplayState::restart_after_provider_switch()
{
    {
        // The sizes are read before clearing, as the log line below reports how much was dropped.
        const int removed_report = m_report_buffer.size();
        const int removed_warning = m_warning_buffer.size();
        m_report_buffer.clear();
        m_warning_buffer.clear();
        m_current.reset();
        m_pending_update.reset();
        if (m_config.message_config().use_custom_text) {
            MessageItemPtr item = make_custom_text_item(m_config);
            m_report_buffer.add(item);
            if (m_links.bar)
                m_links.bar->update_text(
                    item->text, item->color, std::nullopt, true, QStringLiteral("custom_text"));
            // The custom item goes back into the emptied buffer and is recorded as current, so a
            // later text edit still finds it on the bar.
            m_current = item;
        } else if (m_links.bar) {
            m_links.bar->show_loading_message();
        }
        log_info(QStringLiteral("热切换提供者：已清空全部缓冲，等待新数据源拉取 (速报=%1, 预警=%2)")
                     .arg(removed_report)
                     .arg(removed_warning));
        // A snapshot seen from the previous provider says nothing about the new one. The gate is
        // worked out again from the settings, which must already name the new provider when this
        // runs.
        m_nerith_snapshot_seen = false;
        m_report_order_ready = !should_wait_nerith_order();
        return;
    }
}

}
