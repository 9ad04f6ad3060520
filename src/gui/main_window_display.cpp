/*
 * Takes queued messages in small batches, files them into a warning buffer and a report buffer,
 * and decides which entry the bar shows. Two events drive it: a timer tick that fills the buffers
 * and may interrupt the bar, and the end of a scroll, which rotates to the next entry. Warnings go
 * before reports, and reports stay behind a loading text until their order is ready. Both paths
 * share the display type, the message on the bar and a pending update, and these must change
 * together with the bar. Where custom text is configured, reports may return for a limited time
 * before it takes over again.
 */
#include "gui/main_window.h"

#include "config/catalogue.h"
#include "config/config.h"
#include "utils/base/clock.h"
#include "utils/base/logger.h"
#include "utils/text/message_processor.h"
#include "utils/base/pycompat.h"
#include "config/source_order.h"
#include "utils/scales/warning_validity.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>

namespace velmora {

namespace {

// Marks the custom text's entry, which sits in the report buffer beside the real reports. A
// non-empty report buffer therefore does not prove that there is a report; the code below compares
// sources with this value to find out.
const QString kCustomTextSource = QStringLiteral("__custom_text__");

// "[tag] from source=…, type=…, event_id=… to source=…, type=…, event_id=…"
QString switch_line(const char* tag, const MessageItemPtr& from, const MessageItemPtr& to)
{
    // Field 0 is the source, 1 the type and any other number the event id. A null message gives
    // "None", so the first switch after a loading text can be logged too.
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
    return QStringLiteral("[%1] from source=%2, type=%3, event_id=%4 to source=%5, type=%6, event_id=%7")
        .arg(QString::fromUtf8(tag), f(from, 0), f(from, 1), f(from, 2), f(to, 0), f(to, 1), f(to, 2));
}

// Two nulls count as equal, and one null against a message as different. An update of the same
// event from the same source is no switch, which keeps a lone repeating warning out of the switch
// log.
bool differs_in_source_or_event(const MessageItemPtr& a, const MessageItemPtr& b)
{
    if (!a || !b)
        return a != b;
    return a->source != b->source || a->event_id != b->event_id;
}

// Keeps order and duplicates: two updates of one source in a batch are listed twice in the log.
QStringList sources_of(const std::vector<MessageItemPtr>& items)
{
    QStringList out;
    for (const auto& it : items)
        out << it->source;
    return out;
}

} // namespace

// "test" counts as a warning here and as report-like in the next function. An alert test is thus
// cleaned up like a warning when the bar moves on, yet a real warning may still interrupt it. No
// type, an empty one and "loading" give false.
bool MainWindow::_display_type_is_warning_or_test(const std::optional<QString>& t)
{
    if (!t || t->isEmpty())
        return false;
    const QString low = t->toLower();
    return low == QLatin1String("warning") || low == QLatin1String("test");
}

// True means that an incoming warning takes the bar at once. An unset or empty type, "loading",
// "report" and "test" all qualify; with "warning" on the bar the batch tick applies its gentler
// rules instead.
bool MainWindow::_display_mode_like_report_for_incoming_warning(const std::optional<QString>& t)
{
    if (!t || t->isEmpty() || *t == QLatin1String("loading"))
        return true;
    const QString low = t->toLower();
    return low == QLatin1String("report") || low == QLatin1String("test");
}

// Returns false for a missing bar or item and otherwise passes on the bar's own answer. Callers
// must look at it before they record the item as displayed, since the bar can refuse an unforced
// text.
bool MainWindow::offer_to_bar(const MessageItemPtr& item, bool force, const TextColorSegments& segments)
{
    if (!m_bar || !item)
        return false;
    return m_bar->update_text(item->text, item->color, item->image_path, force, item->message_type,
        item->parsed_data, item->fallback_image_path, item->image_after_text, segments);
}

// Records a warning as the one on display. The pending update is dropped because it belongs to a
// report that is no longer on the bar.
void MainWindow::mark_on_bar_as_warning(const MessageItemPtr& item)
{
    current_display_type = QStringLiteral("warning");
    _current_displaying_message = item;
    // Stamped once per item, so showing the same item again in the rotation does not restart the
    // minimum display time that _is_warning_still_valid measures from here.
    if (item->message_type == QLatin1String("warning") && !item->first_displayed_at)
        item->first_displayed_at = velmora::clock::now_epoch();
    _pending_update_message.reset();
}

// ---- batch loop ------------------------------------------------------------------------------

void MainWindow::schedule_next_tick(int delay_ms)
{
    // With autostart off no timer is armed at all, and a test has to call the tick itself.
    if (!m_options.timings.autostart)
        return;
    // Single shot: a tick arms its successor when it has finished, so a slow batch delays the next
    // one instead of piling up calls. With this as context, Qt drops the call if the window is
    // destroyed first.
    QTimer::singleShot(delay_ms, this, &MainWindow::_process_batch_tick);
}

void MainWindow::_start_message_processing()
{
    schedule_next_tick(m_options.timings.first_batch_ms);
}

void MainWindow::_process_batch_tick()
{
    // Returning without arming a new timer is what ends the loop after shutdown.
    if (!running)
        return;
    try {
        std::vector<MessageItemPtr> batch;
        // A null from the queue means it is empty. The limit of five keeps a tick short; the rest
        // waits for the next one, except for the warnings picked out below.
        while (batch.size() < 5) {
            MessageItemPtr it = m_queue->get();
            if (!it)
                break;
            batch.push_back(it);
        }
        // Early warnings further back leave in this tick as well: behind a
        // burst of reports (a snapshot of hundreds) they would otherwise wait
        // for seconds while the bar keeps showing a report.
        if (m_queue->qsize() > 0) {
            // The whole remainder is drained to find the warnings, then the others are put back in
            // the order they came out. With R1, W1, R2 left, W1 joins the batch and R1, R2 return
            // to the queue, so a batch can hold more than five.
            std::vector<MessageItemPtr> rest;
            while (MessageItemPtr it = m_queue->get()) {
                if (it->message_type == QLatin1String("warning"))
                    batch.push_back(it);
                else
                    rest.push_back(it);
            }
            for (const MessageItemPtr& it : rest)
                m_queue->put(it);
        }
        if (!batch.empty()) {
            log_info(QStringLiteral("开始处理 %1 条新消息").arg(batch.size()));
            // Whatever is neither "warning" nor "weather" is handled as a report, including types
            // not named here.
            std::vector<MessageItemPtr> warnings, weather, reports;
            for (const auto& it : batch) {
                if (it->message_type == QLatin1String("warning"))
                    warnings.push_back(it);
                else if (it->message_type == QLatin1String("weather"))
                    weather.push_back(it);
                else
                    reports.push_back(it);
            }

            if (!warnings.empty()) {
                // One flag per warning, true where it replaced a buffered entry. For three
                // warnings with one true flag the log shows updated=1, added=2. The buffer is
                // filled before any switch, because the switch looks the warning up there.
                const std::vector<bool> replaced = m_warning_buffer->batch_replace_by_source(warnings);
                const int updated = int(std::count(replaced.begin(), replaced.end(), true));
                const int added = int(replaced.size()) - updated;
                if (_display_mode_like_report_for_incoming_warning(current_display_type)) {
                    log_info(QStringLiteral("预警入缓冲区（打断速报模式）: total=%1, updated=%2, added=%3, "
                                            "buffer_size=%4, sources=%5")
                                 .arg(warnings.size())
                                 .arg(updated)
                                 .arg(added)
                                 .arg(m_warning_buffer->size())
                                 .arg(py::str(QVariant(sources_of(warnings)))));
                    // The smallest priority number wins, and the strict comparison keeps the
                    // earlier one on a tie: with priorities 3, 1, 1 the second warning is chosen.
                    MessageItemPtr best = warnings.front();
                    for (const auto& w : warnings) {
                        if (get_source_priority(w->source) < get_source_priority(best->source))
                            best = w;
                    }
                    // Several updates of one source in a batch: the buffer kept the
                    // latest, and that is the one to show.
                    if (const MessageItemPtr kept = m_warning_buffer->find_by_source(best->source))
                        best = kept;
                    // Forced, so a report or loading text that is still scrolling is cut off
                    // rather than finished.
                    _switch_to_warning_mode(best, true);
                    log_info(QStringLiteral("[速报-打断] 收到预警立即切换: %1 | %2")
                                 .arg(best->source, best->text));
                } else {
                    log_info(QStringLiteral(
                        "预警入缓冲区（预警模式）: total=%1, updated=%2, added=%3, buffer_size=%4")
                                 .arg(warnings.size())
                                 .arg(updated)
                                 .arg(added)
                                 .arg(m_warning_buffer->size()));
                    // A warning is already on display. A new event waits for the end of the
                    // running scroll, while an update of the same event interrupts only if the
                    // configuration asks for it.
                    if (m_bar) {
                        const MessageItemPtr on_bar = _current_displaying_message;
                        // One foreign event in the batch is enough. With event A on the bar, an
                        // update of A together with a first warning for B sets the flag because of
                        // B.
                        bool need_switch = !on_bar || on_bar->message_type != QLatin1String("warning");
                        for (const auto& w : warnings) {
                            if (on_bar && !w->is_same_event(*on_bar))
                                need_switch = true;
                        }
                        MessageItemPtr first;
                        {
                            // The locked block ends before the switch below, which locks the same
                            // buffer itself. An empty buffer leaves first null.
                            MessageBuffer::Locked locked(*m_warning_buffer);
                            if (!locked.items().empty())
                                first = locked.items().front();
                        }
                        if (need_switch) {
                            // An idle bar would send no scroll end to pick the warning up, so it
                            // is started here. A scrolling bar reaches it through
                            // _on_scroll_completed.
                            if (!m_bar->is_scrolling()) {
                                if (first)
                                    _switch_to_warning_mode(first);
                                current_display_type = QStringLiteral("warning");
                                log_info(QStringLiteral("收到 %1 条预警消息，开始播放排序后的第一条预警")
                                             .arg(warnings.size()));
                            } else {
                                log_info(QStringLiteral(
                                    "收到 %1 "
                                    "条预警消息，已有内容正在滚动，新预警已加入缓冲区等待当前滚动结束")
                                             .arg(warnings.size()));
                            }
                        } else if (m_config.message_config().show_one_alert_per_received) {
                            // On this branch all warnings of the batch belong to the event on the
                            // bar, so interrupting refreshes the figures without hiding another
                            // event's warning halfway.
                            if (first) {
                                _switch_to_warning_mode(first, true);
                                log_info(QStringLiteral(
                                    "[收到预警更新报立即切换] 同事件更新报立即打断并更新: %1 | %2")
                                             .arg(first->source, first->text));
                            }
                        } else {
                            log_info(QStringLiteral(
                                "收到 %1 "
                                "条预警更新报（同一事件），已后台替换缓冲区，不打断当前正在滚动的内容")
                                         .arg(warnings.size()));
                        }
                    }
                }
            }

            const MessageConfig mc = m_config.message_config();
            std::vector<MessageItemPtr> others;
            // With custom text on and no return to reports after a warning, weather alerts are
            // left out of the buffer. Reports are still added, behind the weather alerts where
            // both are present.
            if (!mc.use_custom_text || mc.custom_text_return_after_warning)
                others = weather;
            others.insert(others.end(), reports.begin(), reports.end());
            if (!others.empty()) {
                for (const auto& it : others) {
                    const bool is_weather = it->message_type == QLatin1String("weather");
                    if (is_weather) {
                        log_info(QStringLiteral("处理气象预警消息: 数据源=%1, 图片路径=%2, parsed_data=%3")
                                     .arg(it->source, it->image_path.value_or(QStringLiteral("无")),
                                         it->parsed_data ? QStringLiteral("有") : QStringLiteral("无")));
                    }
                    // The image lookup runs in the background so that the tick does not wait for
                    // it; the alert enters the buffer now and gets its picture later.
                    if (is_weather && !it->image_path && it->parsed_data) {
                        // The worker gets its own copy of the parsed data and a shared hold on the
                        // processor, so both outlast this tick. The window is held only through a
                        // QPointer, because it may be gone when the answer arrives.
                        const ParsedData projection = *it->parsed_data;
                        QPointer<MainWindow> self(this);
                        std::shared_ptr<MessageProcessor> processor = m_processor;
                        MessageItemPtr item = it;
                        run_daemon("WeatherImagePathLoader", [self, processor, projection, item] {
                            try {
                                const auto path = processor->get_weather_image_path(projection);
                                // Without a path the item simply stays without an image. The
                                // application object is needed as the target of the queued call,
                                // so there is nothing to post to once it has gone.
                                if (!path || !QCoreApplication::instance())
                                    return;
                                const QString p = *path;
                                // Queued to the application object, so the item and the window are
                                // touched in that object's thread and not in the worker. Whether
                                // the window still exists is tested there, at the moment of use.
                                QMetaObject::invokeMethod(
                                    QCoreApplication::instance(),
                                    [self, item, p] {
                                        if (!self)
                                            return;
                                        log_debug(QStringLiteral("异步获取气象预警图片路径成功: %1").arg(p));
                                        self->_update_message_image_path(item, p);
                                    },
                                    Qt::QueuedConnection);
                            } catch (const std::exception& e) {
                                // Caught inside the worker, since the try block of the tick does
                                // not cover code that runs elsewhere.
                                log_error(QStringLiteral("异步获取气象预警图片路径失败: %1")
                                              .arg(QString::fromUtf8(e.what())));
                            }
                        });
                    } else if (!is_weather && !it->image_path && it->parsed_data) {
                        // Only reports with something to draw get a rendered image: two source
                        // types by name, or any report whose first nodal plane is filled in. A
                        // report that already has an image path is left alone.
                        const ParsedData& p = *it->parsed_data;
                        const QString st = parsed_text(p.value(QStringLiteral("source_type")));
                        if (st == QLatin1String("krel-cmt") || st == QLatin1String("cenc-ir")
                            || !parsed_text(p.value(QStringLiteral("nodal_plane_1"))).isEmpty())
                            _start_deferred_report_image_render(it);
                    }
                }
                const bool was_scrolling = m_bar && m_bar->is_scrolling();
                // The flags match others by index, which is why the loop below stops at the
                // shorter of the two.
                const std::vector<bool> replaced = m_report_buffer->batch_replace_by_source(others);
                for (size_t i = 0; i < others.size() && i < replaced.size(); ++i) {
                    if (!replaced[i])
                        continue;
                    const MessageItemPtr& it = others[i];
                    log_info(QStringLiteral("收到数据源更新 【%1】: %2").arg(it->source, it->text));
                    // Matters only if the updated source is the one on the bar. The same event is
                    // noted as pending and refreshed at the end of the scroll, so the text does
                    // not jump midway. A different event from that source is not noted and comes
                    // up through the normal rotation.
                    const MessageItemPtr on_bar = _current_displaying_message;
                    if (on_bar && on_bar->source == it->source) {
                        const MessageItemPtr buffered = m_report_buffer->find_by_source(it->source);
                        if (!buffered) {
                            log_warning(QStringLiteral("无法在缓冲区中找到更新后的消息: %1").arg(it->source));
                        } else if (buffered->is_same_event(*on_bar)) {
                            _pending_update_message = buffered;
                            log_debug(QStringLiteral("[%1] 同事件更新，等待轮播完成后刷新").arg(it->source));
                        }
                    }
                }
                // With warnings in the batch no switch to reports is scheduled, as it would
                // compete with the warning just handled. A scrolling bar needs no timer either,
                // because its scroll end goes on to the reports.
                if (warnings.empty()) {
                    if (!was_scrolling)
                        QTimer::singleShot(
                            m_options.timings.switch_to_report_ms, this, &MainWindow::_switch_to_report_mode);
                    else
                        log_debug(QStringLiteral("当前正在滚动，等待滚动完成后再切换速报消息"));
                }
                log_info(QStringLiteral("已添加 %1 条消息到速报缓冲区: %2")
                             .arg(others.size())
                             .arg(py::str(QVariant(sources_of(others)))));
                log_info(QStringLiteral("当前速报缓冲区大小: %1").arg(m_report_buffer->size()));
            }
        }
    } catch (const std::exception& e) {
        // An exception ends this batch only: the order check and the next timer below still run,
        // so one bad message cannot stop the loop.
        log_error(QStringLiteral("处理消息时出错: %1").arg(QString::fromUtf8(e.what())));
    }
    // Placed after the batch, so the messages taken in this tick are already in the buffer when
    // the gate opens and the first report is chosen.
    _maybe_open_report_order();
    if (running)
        schedule_next_tick(m_options.timings.batch_interval_ms);
}

// ---- scroll end ------------------------------------------------------------------------------

void MainWindow::_on_scroll_completed()
{
    // Chooses the next text once the bar has run out. Buffered warnings shut out reports
    // completely; reports follow when the warning buffer is empty, and the checks at the end make
    // sure the bar does not stay in warning mode or blank with nothing left to show.
    try {
        // While the alert sequence is in its hint phase the scroll end belongs to it, and rotating
        // here as well would overwrite its text.
        if (m_alert && m_alert->consume_scroll_completed_for_hint_phase())
            return;
        const MessageConfig mc = m_config.message_config();

        if (m_warning_buffer->size() > 0) {
            // Expired warnings go before the rotation moves on, so that it picks from entries that
            // still count.
            _clean_expired_warnings();
            if (m_warning_buffer->size() == 0) {
                log_info(QStringLiteral("预警缓冲区已空（清理过期消息后），切换到速报/自定义模式"));
                _after_warning_buffer_emptied();
                return;
            }
            MessageItemPtr next = m_warning_buffer->get_next();
            // Checked again because time has passed since the cleaning and a warning can run out
            // between the two calls.
            if (next && !_is_warning_still_valid(next)) {
                log_info(QStringLiteral("预警消息已过期，移除并切换到速报模式: %1").arg(next->text));
                {
                    MessageBuffer::Locked locked(*m_warning_buffer);
                    std::vector<MessageItemPtr> kept;
                    // Other entries of the same event leave with the expired one, or the rotation
                    // would bring the same event straight back. The index returns to 0 because the
                    // old position may no longer exist.
                    for (const auto& it : locked.items()) {
                        if (!(it == next || it->is_same_event(*next)))
                            kept.push_back(it);
                    }
                    locked.set_items(kept);
                    locked.set_current_index(0);
                }
                _clean_expired_warnings();
                if (m_warning_buffer->size() == 0) {
                    _after_warning_buffer_emptied();
                    return;
                }
                // One more candidate is tried. If that is missing or expired too, the bar leaves
                // warning mode instead of searching on.
                next = m_warning_buffer->get_next();
                if (!next || !_is_warning_still_valid(next)) {
                    _after_warning_buffer_emptied();
                    return;
                }
            }
            if (next) {
                // Read before the offer, which replaces the current message when it succeeds;
                // afterwards the switch log could no longer name the old one.
                const MessageItemPtr prev = _current_displaying_message;
                if (offer_warning_to_bar(next, false)) {
                    if (differs_in_source_or_event(prev, next))
                        log_warning(switch_line("切屏-预警-轮播", prev, next));
                }
            }
        } else if (m_report_buffer->size() > 0) {
            // Until the report order is known the bar keeps the loading text, so the rotation
            // cannot begin with whichever report happened to arrive first.
            if (!_report_order_ready) {
                _hold_loading_until_order_ready();
                return;
            }
            // The warning buffer is empty here while the display type still says warning or test,
            // so the alert and the flashing badge are stopped before a report appears.
            if (_display_type_is_warning_or_test(current_display_type))
                _stop_alert_flash_sync();
            // The time allowed for reports has run out. This is looked at only at a scroll end, so
            // the report on the bar is finished first and the real duration can exceed the
            // setting.
            if (mc.custom_text_return_after_warning && _custom_text_return_at
                && velmora::clock::now_epoch() >= *_custom_text_return_at) {
                _switch_to_custom_text_only(QStringLiteral("timeout"));
                return;
            }
            MessageItemPtr next;
            // The pending update is used only while its event is still the one on the bar;
            // otherwise the normal rotation below takes over.
            if (_pending_update_message && _current_displaying_message
                && _pending_update_message->is_same_event(*_current_displaying_message)) {
                MessageItemPtr pending = _pending_update_message;
                _pending_update_message.reset();
                next = pending;
                // Another update may have replaced the pending one in the buffer since it was
                // noted, so the buffered version is preferred and the pending one is just the
                // fallback.
                const MessageItemPtr latest = m_report_buffer->find_by_source(pending->source);
                if (latest) {
                    next = latest;
                    MessageBuffer::Locked locked(*m_report_buffer);
                    // Moves the buffer's position to the refreshed entry, so that its idea of what
                    // is displayed agrees with the bar. The position is searched under the lock,
                    // since the lookup above returned only the message.
                    int pos = -1;
                    for (int i = 0; i < int(locked.items().size()); ++i) {
                        if (locked.items()[i]->source == pending->source) {
                            pos = i;
                            break;
                        }
                    }
                    if (pos >= 0) {
                        locked.set_current_index(pos);
                        locked.set_displaying(locked.items()[pos]);
                    } else {
                        log_warning(
                            QStringLiteral("待更新数据源【%1】未在缓冲区中找到").arg(pending->source));
                    }
                } else {
                    log_warning(
                        QStringLiteral("无法在缓冲区中找到数据源【%1】的最新消息").arg(pending->source));
                }
                log_info(QStringLiteral("使用待更新的数据源【%1】消息: %2").arg(next->source, next->text));
                // Counts the source as shown in this round, as the refresh went past get_next and
                // its bookkeeping.
                m_report_buffer->mark_source_shown(next->source);
            } else {
                // A pending update for another event is dropped without loss, because it was taken
                // from the report buffer in the first place.
                _pending_update_message.reset();
                if (mc.use_custom_text) {
                    // Real reports go first, and the custom text is chosen only when there is no
                    // other entry.
                    next = m_report_buffer->get_next_excluding_sources({ kCustomTextSource });
                    if (!next)
                        next = m_report_buffer->find_by_source(kCustomTextSource);
                    // The first real report shown without a running deadline starts one, so that
                    // reports arriving over the custom text are limited in time even when no
                    // warning came before them.
                    if (mc.custom_text_return_after_warning && !_custom_text_return_at && next
                        && next->source != kCustomTextSource) {
                        bool any_report = false;
                        {
                            MessageBuffer::Locked locked(*m_report_buffer);
                            for (const auto& it : locked.items())
                                any_report = any_report || it->source != kCustomTextSource;
                        }
                        if (any_report)
                            _start_limited_report_mode(false);
                    }
                } else {
                    next = m_report_buffer->get_next();
                }
            }
            if (next) {
                if (next->message_type == QLatin1String("weather")) {
                    log_info(QStringLiteral("准备显示气象预警: 数据源=%1, 图片路径=%2")
                                 .arg(next->source, next->image_path.value_or(QStringLiteral("无"))));
                }
                const MessageItemPtr prev = _current_displaying_message;
                if (offer_to_bar(next, false)) {
                    // Set through the helper and not directly, because leaving a warning or test
                    // also has to end the alert.
                    _assign_current_display_type(QStringLiteral("report"));
                    _current_displaying_message = next;
                    log_info(QStringLiteral("【当前轮播】%1 | 数据源: %2 | 缓冲区大小: %3")
                                 .arg(next->text, next->source)
                                 .arg(m_report_buffer->size()));
                    if (prev)
                        log_warning(switch_line("切屏-速报-轮播", prev, next));
                } else {
                    log_warning(QStringLiteral("速报消息更新失败: %1 - %2").arg(next->source, next->text));
                }
            }
        }

        // Catches a bar still marked as warning or test although no warning is left, for instance
        // when there was no report to show or the bar refused it. A report that was accepted has
        // already changed the type, so this does not fire then.
        if (_display_type_is_warning_or_test(current_display_type) && m_warning_buffer->size() == 0) {
            log_info(QStringLiteral("预警缓冲区已空，立即切换到速报/自定义模式"));
            _after_warning_buffer_emptied();
            return;
        }
        if (m_warning_buffer->size() == 0 && m_report_buffer->size() == 0)
            _ensure_nonempty_display(QStringLiteral("scroll_completed_empty"));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("处理滚动完成事件失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// ---- warnings --------------------------------------------------------------------------------

void MainWindow::_switch_to_warning_mode(const MessageItemPtr& item, bool force_interrupt)
{
    // Shows a given warning and brings the buffer's position, the alert sequence and the display
    // state into line with it. Without force the bar may refuse while it scrolls.
    if (!m_bar || !item)
        return;
    try {
        {
            MessageBuffer::Locked locked(*m_warning_buffer);
            int pos = -1;
            // Matched by pointer or by event, as an update may have replaced the object in the
            // buffer. The buffer's own entry is then marked as displayed; a warning not found
            // there is marked directly.
            for (int i = 0; i < int(locked.items().size()); ++i) {
                const auto& it = locked.items()[i];
                if (it == item || it->is_same_event(*item)) {
                    pos = i;
                    break;
                }
            }
            if (pos >= 0) {
                locked.set_current_index(pos);
                locked.set_displaying(locked.items()[pos]);
            } else {
                locked.set_displaying(item);
            }
        }
        // The rotation counts this source as shown in the current round, so
        // the next scroll end moves on to the other warnings.
        m_warning_buffer->mark_source_shown(item->source);
        if (m_alert && m_alert->alert_sequence_active()) {
            if (!m_alert->alert_sequence_simulated()) {
                // The controller has drawn the warning that started its sequence.
                mark_on_bar_as_warning(item);
                // The bar is left alone: offering the text again would disturb the running
                // sequence, so only the display state is recorded.
                return;
            }
            // An alert test never holds a real warning back: end the test and
            // show the warning at once.
            m_alert->cancel();
            // The offer has to be forced now, because the text of the test may still be scrolling.
            force_interrupt = true;
        }
        const MessageItemPtr prev = _current_displaying_message;
        if (offer_warning_to_bar(item, force_interrupt)) {
            log_warning(switch_line("切屏-预警", prev, item));
        } else {
            log_warning(QStringLiteral("预警消息更新失败（可能正在滚动）: %1，将在下次滚动完成时重试")
                            .arg(item->text));
            // The state turns to warning even though the bar refused, so further warnings are
            // handled by the rules for warning mode. first_displayed_at stays unset, so the
            // minimum display time does not start before the text is really shown.
            current_display_type = QStringLiteral("warning");
            _current_displaying_message = item;
        }
    } catch (const std::exception& e) {
        log_error(QStringLiteral("切换到预警模式失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Used by both the switch and the rotation, so a warning is coloured and recorded the same way on
// either path. The item must not be null, as its type is read before the check in offer_to_bar. A
// refusal leaves the display state untouched.
bool MainWindow::offer_warning_to_bar(const MessageItemPtr& item, bool force)
{
    const TextColorSegments segments
        = item->message_type == QLatin1String("warning") ? _warning_display_segments(item) : TextColorSegments();
    if (!offer_to_bar(item, force, segments))
        return false;
    mark_on_bar_as_warning(item);
    log_info(QStringLiteral("【当前显示-预警】%1 | 预警缓冲区: %2").arg(item->text).arg(m_warning_buffer->size()));
    return true;
}

// Disabled alerts, other message types and exceptions give no segments, and the text is then shown
// without hint colours. A failure here costs the colouring and not the warning.
TextColorSegments MainWindow::_warning_display_segments(const MessageItemPtr& item) const
{
    try {
        if (!item || item->message_type != QLatin1String("warning") || !m_config.alert_config().enabled)
            return {};
        return m_services.build_warning_hint_segments(
            m_config, item->parsed_data.value_or(QVariantMap()), item->text);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("_warning_display_segments 失败: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

void MainWindow::_assign_current_display_type(const QString& type)
{
    // The old type has to be tested before it is overwritten. Going from one report to the next
    // does not touch the alert.
    if (_display_type_is_warning_or_test(current_display_type) && type == QLatin1String("report"))
        _stop_alert_flash_sync();
    current_display_type = type;
}

void MainWindow::_stop_alert_flash_sync()
{
    // Two separate blocks, so that the badge is switched off even if cancelling the alert throws.
    // Nothing is passed on, because callers are in the middle of changing the display.
    try {
        if (m_alert)
            m_alert->cancel();
    } catch (...) {
    }
    try {
        if (m_bar)
            m_bar->set_lead_earthquake_badge_flashing(false);
    } catch (...) {
    }
}

void MainWindow::_after_warning_buffer_emptied()
{
    // Cleared first, since a flag left set would make _switch_to_report_mode ignore the call below
    // as a repeat.
    _switching_to_report = false;
    const MessageConfig mc = m_config.message_config();
    if (m_report_buffer->size() > 0) {
        // Looks for an entry other than the custom text, as that alone also makes the buffer
        // non-empty. With custom text on, reports return only if such an entry exists and the
        // return option is set; otherwise the custom text is shown.
        bool any_report = false;
        {
            MessageBuffer::Locked locked(*m_report_buffer);
            for (const auto& it : locked.items())
                any_report = any_report || it->source != kCustomTextSource;
        }
        if (mc.use_custom_text && mc.custom_text_return_after_warning && any_report) {
            // The deadline is set before the switch, so the time starts with the end of the
            // warnings even if the report has to wait for the bar.
            _start_limited_report_mode(true);
            _switch_to_report_mode();
        } else if (mc.use_custom_text) {
            _switch_to_custom_text_only(QStringLiteral("no_report_after_warning"));
        } else {
            _switch_to_report_mode();
        }
        return;
    }
    _ensure_nonempty_display(QStringLiteral("warning_emptied_no_report"));
}

// True does not mean that something was removed: it is returned only if the buffer is now empty
// while the bar is in warning or test mode. Removing one of two warnings gives false. The scroll
// handler therefore checks the buffer's size itself.
bool MainWindow::_clean_expired_warnings()
{
    try {
        std::vector<MessageItemPtr> removed;
        int remaining = 0;
        {
            MessageBuffer::Locked locked(*m_warning_buffer);
            std::vector<MessageItemPtr> kept;
            for (const auto& it : locked.items()) {
                if (_is_warning_still_valid(it)) {
                    kept.push_back(it);
                } else {
                    removed.push_back(it);
                    log_debug(QStringLiteral("移除过期预警消息: %1").arg(it->text));
                }
            }
            if (!removed.empty()) {
                locked.set_items(kept);
                // Keeps the index inside the shorter list: an index of 2 with two entries left
                // goes back to 0.
                if (locked.current_index() >= int(kept.size()))
                    locked.set_current_index(0);
            }
            remaining = int(kept.size());
        }
        if (removed.empty())
            return false;
        log_info(QStringLiteral("清理了 %1 条过期预警消息，剩余: %2").arg(removed.size()).arg(remaining));
        bool on_bar_expired = false;
        // Compared by event and not by pointer, because the bar may still show an earlier update
        // of the warning that was removed.
        for (const auto& it : removed) {
            if (_current_displaying_message && it->is_same_event(*_current_displaying_message))
                on_bar_expired = true;
        }
        if (on_bar_expired) {
            log_info(QStringLiteral("当前显示的预警消息已过期，需要切换到速报模式"));
            _stop_alert_flash_sync();
        }
        if (remaining == 0 && _display_type_is_warning_or_test(current_display_type)) {
            log_info(QStringLiteral("清理过期预警后，预警缓冲区已空，准备切换到速报模式"));
            _stop_alert_flash_sync();
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("清理过期预警消息失败: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

// Two clocks decide: the validity window after the shock time, and the time since the warning was
// first shown, which grants a minimum display. Inactivity overrules both. If the check itself
// fails the warning stays valid, so an error does not hide it.
bool MainWindow::_is_warning_still_valid(const MessageItemPtr& item) const
{
    try {
        const MessageConfig mc = m_config.message_config();
        if (mc.disable_warning_expiry_for_test)
            return true;
        const double now = velmora::clock::now_epoch();
        const double since_update = now - item->timestamp;
        // Tested before anything else but the test option, so a warning without updates for longer
        // than the limit goes even within its minimum display time. Exactly at the limit it still
        // passes.
        if (since_update > mc.max_warning_inactivity_time) {
            log_debug(QStringLiteral("预警无活动超时: 距上次更新 %1s").arg(qint64(since_update)));
            return false;
        }
        // The shock time comes from the item, then from the parsed data, and as a last resort from
        // the message text.
        QString shock = item->shock_time.value_or(QString());
        const ParsedData projection = item->parsed_data.value_or(ParsedData());
        if (shock.isEmpty())
            shock = parsed_text(projection.value(QStringLiteral("shock_time")));
        if (shock.isEmpty()) {
            // A time right after a full-width comma is preferred to the first time found anywhere,
            // so in a text with two times the one behind the comma wins. The patterns are static
            // and built only once.
            static const QString dt
                = QStringLiteral(R"(\d{4}[-/]\d{1,2}[-/]\d{1,2}\s+\d{1,2}:\d{1,2}:\d{1,2})");
            static const QRegularExpression after_comma
                = py::re(QStringLiteral("，(") + dt + QStringLiteral(")"));
            static const QRegularExpression any = py::re(dt);
            QRegularExpressionMatch m = after_comma.match(item->text);
            if (m.hasMatch()) {
                shock = m.captured(1);
            } else {
                m = any.match(item->text);
                if (m.hasMatch())
                    shock = m.captured(0);
            }
        }
        // The length of the window depends on the source type; the trimmed source name stands in
        // where the parsed data has none.
        QString st = parsed_text(projection.value(QStringLiteral("source_type")));
        if (st.isEmpty())
            st = item->source.trimmed();
        ParsedData probe;
        probe.insert(QStringLiteral("source_type"), st);
        if (!shock.isEmpty())
            probe.insert(QStringLiteral("shock_time"), shock);
        const std::optional<double> rem = warning_shock_validity_remaining_seconds(probe, mc);
        // Zero or a negative setting falls back to 300 seconds.
        const int min_display = mc.warning_min_display_seconds > 0 ? mc.warning_min_display_seconds : 300;
        const double window = warning_shock_validity_max_seconds(st, mc);
        // The grace period never exceeds the validity window itself: with a minimum of 300 s, a
        // window of 120 s gives 120 s of grace and one of 600 s gives 300 s.
        const double grace = std::min(double(min_display), window);

        if (item->first_displayed_at) {
            const double shown = now - *item->first_displayed_at;
            // With no shock time to count from, the display time alone decides: with a minimum of
            // 300 s, a warning shown for 299 s stays and one shown for 300 s goes.
            if (!rem) {
                if (shown < min_display) {
                    log_debug(
                        QStringLiteral("预警无发震时间，仍在最少展示期内: 已展示 %1秒").arg(qint64(shown)));
                    return true;
                }
                log_debug(QStringLiteral("预警无发震时间且已展示满 %1 秒，视为过期").arg(min_display));
                return false;
            }
            if (*rem > 0)
                return true;
            // The window after the shock has closed, but a warning that came up late still gets
            // its grace period, counted from its first display and not from the shock.
            if (shown < grace) {
                log_debug(QStringLiteral("预警发震已过期，仍在最少展示宽限期: 已展示 %1/%2秒")
                              .arg(qint64(shown))
                              .arg(qint64(grace)));
                return true;
            }
            log_info(QStringLiteral("预警消息已过期: shock_time=%1, 发震窗口剩余=%2s, 已展示=%3s")
                         .arg(shock, py::fmt_1f(*rem), py::fmt_1f(shown)));
            return false;
        }
        // Not shown yet and without a shock time: valid, so that it gets onto the bar at all. From
        // then on the display time above limits it.
        if (!rem) {
            log_debug(QStringLiteral("无法提取预警消息的发震时间，默认有效: %1").arg(item->text));
            return true;
        }
        if (*rem > 0)
            return true;
        // A warning that was never shown has no grace period, so one whose window closed while it
        // waited is dropped without appearing.
        log_info(QStringLiteral("预警消息已过期: %1, 发震窗口剩余: %2秒").arg(shock, py::fmt_1f(*rem)));
        return false;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("检查预警有效性失败: %1").arg(QString::fromUtf8(e.what())));
        return true;
    }
}

// ---- reports and custom text -----------------------------------------------------------------

void MainWindow::_switch_to_report_mode()
{
    // The loading text takes the place of the report here. The flag is cleared so that a later
    // call is not mistaken for a repeat.
    if (!_report_order_ready) {
        _hold_loading_until_order_ready();
        _switching_to_report = false;
        return;
    }
    // Does its work only when coming from a warning or test. In report mode a call changes
    // nothing, because the scroll end already moves the rotation along.
    if (_display_type_is_warning_or_test(current_display_type)) {
        if (_switching_to_report) {
            log_debug(QStringLiteral("正在切换到速报模式，忽略重复调用"));
            return;
        }
        // A scrolling bar is not interrupted; its scroll end finds the warning buffer empty and
        // moves on to the reports.
        if (m_report_buffer->size() > 0 && m_bar && !m_bar->is_scrolling()) {
            _switching_to_report = true;
            MessageItemPtr first;
            {
                // Reports start again from the front of the buffer after a warning. The lock is
                // released before the switch, which works on the same buffer.
                MessageBuffer::Locked locked(*m_report_buffer);
                locked.set_current_index(0);
                if (!locked.items().empty())
                    first = locked.items().front();
            }
            if (first) {
                _do_switch_to_report(first);
                return;
            }
        }
    }
    _switching_to_report = false;
}

void MainWindow::_do_switch_to_report(const MessageItemPtr& item)
{
    try {
        // The alert ends before the report is offered, so no flashing badge is left beside a
        // report.
        _stop_alert_flash_sync();
        log_info(QStringLiteral("切换到速报模式，图片路径: %1, 消息类型: %2")
                     .arg(item->image_path.value_or(QStringLiteral("无")), item->message_type));
        const bool scrolling = m_bar && m_bar->is_scrolling();
        const MessageItemPtr prev = _current_displaying_message;
        // Forced only when the bar is idle, so a text that began to scroll in the meantime is
        // finished first.
        if (offer_to_bar(item, !scrolling)) {
            _assign_current_display_type(QStringLiteral("report"));
            _current_displaying_message = item;
            _pending_update_message.reset();
            // Starts a new round with this item once the bar has taken it, so the rotation goes on
            // from what is really on display.
            m_report_buffer->begin_round_with(item);
            log_info(QStringLiteral("【当前轮播】%1 | 数据源: %2 | 缓冲区大小: %3")
                         .arg(item->text, item->source)
                         .arg(m_report_buffer->size()));
            log_warning(switch_line("切屏-速报", prev, item));
        } else {
            log_warning(QStringLiteral("速报消息更新失败: %1 - %2 (正在滚动: %3)")
                            .arg(item->source, item->text, py::str(QVariant(scrolling))));
        }
    } catch (const std::exception& e) {
        log_error(QStringLiteral("更新滚动文本失败: %1").arg(QString::fromUtf8(e.what())));
    }
    // Reached after success, refusal and exception alike; otherwise the guard would stay set and
    // block later switches.
    _switching_to_report = false;
}

void MainWindow::_switch_to_custom_text_only(const QString& reason)
{
    _stop_alert_flash_sync();
    // Without this reset the old deadline would be past at each following scroll end, and no new
    // limited period could start, as that needs an empty deadline.
    _custom_text_return_at.reset();
    _post_warning_showing_report = false;
    const MessageItemPtr custom = m_report_buffer->find_by_source(kCustomTextSource);
    if (!custom || !m_bar) {
        log_info(QStringLiteral(
            "[FSM] 试图切换为仅显示自定义文本，但未找到自定义文本消息或滚动组件不存在，reason=%1")
                     .arg(reason));
        return;
    }
    {
        // The report buffer is cut down to the custom text, so older reports do not come back by
        // rotation. Reports that arrive later are added again by the batch tick.
        MessageBuffer::Locked locked(*m_report_buffer);
        locked.set_items({ custom });
        locked.set_current_index(0);
        locked.set_displaying(custom);
    }
    if (offer_to_bar(custom, false)) {
        _assign_current_display_type(QStringLiteral("report"));
        _current_displaying_message = custom;
        log_info(QStringLiteral("[FSM] 已切换为仅显示自定义文本，reason=%1").arg(reason));
    } else {
        log_warning(QStringLiteral("[FSM] 切换为仅显示自定义文本失败，reason=%1").arg(reason));
    }
}

void MainWindow::_start_limited_report_mode(bool from_warning)
{
    const MessageConfig mc = m_config.message_config();
    // Both options are required; without them no deadline is set and reports rotate without a time
    // limit.
    if (!mc.use_custom_text || !mc.custom_text_return_after_warning)
        return;
    // Held between one second and one hour: a setting of 0 becomes 1 and 7200 becomes 3600. The
    // deadline is stored as an absolute time and compared at scroll ends.
    const int sec = std::clamp(mc.custom_text_return_seconds, 1, 3600);
    _custom_text_return_at = velmora::clock::now_epoch() + sec;
    _post_warning_showing_report = from_warning;
    log_debug(QStringLiteral("[FSM] 预警后限时显示速报已启动 from_warning=%1, sec=%2")
                  .arg(py::str(QVariant(from_warning)))
                  .arg(sec));
}

void MainWindow::_ensure_nonempty_display(const QString& reason)
{
    try {
        // Does nothing while either buffer holds an entry, so it is harmless to call when in
        // doubt.
        if (m_warning_buffer->size() > 0 || m_report_buffer->size() > 0)
            return;
        if (m_config.message_config().use_custom_text) {
            _switch_to_custom_text_only(reason.isEmpty() ? QStringLiteral("empty_buffers") : reason);
            return;
        }
        if (!m_bar)
            return;
        // The current message is cleared along with the type, so the next text is not compared
        // with one that has left the bar. The type "loading" also lets the next warning take the
        // bar at once.
        m_bar->show_loading_message();
        _current_displaying_message.reset();
        current_display_type = QStringLiteral("loading");
        log_info(QStringLiteral("缓冲为空，已回落加载提示以避免黑屏")
            + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("回落非空显示失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// ---- report order gate -----------------------------------------------------------------------

bool MainWindow::_should_wait_nerith_order() const
{
    // With custom text on, the gate does not wait for the queue to drain. Otherwise it waits only
    // while the master switch of that source is on.
    if (m_config.message_config().use_custom_text)
        return false;
    return switch_on(m_config.enabled_sources(), NERITH_MASTER_KEY);
}

void MainWindow::_hold_loading_until_order_ready()
{
    if (!m_bar)
        return;
    // A loading text that is already running is left alone, since repeated calls would keep
    // starting it from the beginning. Once it has run out it is shown again.
    if (current_display_type && *current_display_type == QLatin1String("loading") && m_bar->is_scrolling())
        return;
    m_bar->show_loading_message();
    _current_displaying_message.reset();
    current_display_type = QStringLiteral("loading");
}

void MainWindow::_maybe_open_report_order()
{
    // Opens once and needs the snapshot to have been seen; later calls from the tick return here.
    if (_report_order_ready || !_nerith_snapshot_seen)
        return;
    // The snapshot may still be partly queued, and the order is complete only when all of it is in
    // the buffer. Twelve reports leave in ticks of 5, 5 and 2, so the gate opens in the third.
    if (_should_wait_nerith_order() && m_queue->qsize() > 0)
        return;
    _report_order_ready = true;
    log_info(QStringLiteral("轮播顺序已就绪，从优先级最高的一条开始"));
    // An idle bar sends no scroll end, so the handler is called directly to show the first report.
    // If the loading text is still scrolling, its own end does this.
    if (m_bar && !m_bar->is_scrolling()
        && (!current_display_type || current_display_type->isEmpty()
            || *current_display_type == QLatin1String("loading")))
        _on_scroll_completed();
}

}
