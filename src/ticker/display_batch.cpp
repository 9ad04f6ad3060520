/*
 * Moves queued messages into the warning and report buffers and decides whether the bar changes
 * now or after its current scroll. A repeating tick takes a small batch, handles its warnings
 * before anything else, then passes weather and reports on; a separately posted pass takes
 * warnings out between ticks. Pictures are looked up or drawn on background threads, and their
 * results return through the application's event loop, where the item, the bar and the report
 * buffer are updated.
 */
#include "ticker/display_state.h"

#include "base/daemon_thread.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/config.h"
#include "config/source_order.h"
#include "record/record_keys.h"
#include "ticker/report_image_job.h"
#include "utils/text/message_processor.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace velmora {

namespace {

// Keeps order and duplicates, so the log shows one source per message.
QStringList sources_of(const std::vector<MessageItemPtr>& items)
{
    QStringList out;
    for (const auto& it : items)
        out << it->source;
    return out;
}

// True when a new warning may take over the bar at once: nothing is shown yet, or the mode is
// loading, report or test.
bool display_mode_like_report_for_incoming_warning(const std::optional<QString>& t)
{
    if (!t || t->isEmpty() || *t == QLatin1String("loading"))
        return true;
    const QString low = t->toLower();
    return low == QLatin1String("report") || low == QLatin1String("test");
}

} // namespace

// ---- batch loop ------------------------------------------------------------------------------

void DisplayState::schedule_next_tick(int delay_ms)
{
    // With autostart off no timer is armed, and each tick has to be called by hand.
    if (!m_timings.autostart)
        return;
    QTimer::singleShot(delay_ms, this, &DisplayState::process_batch_tick);
}

void DisplayState::start_message_processing()
{
    // Until this is set, note_warning_queued() posts nothing and queued warnings wait for the
    // first tick.
    m_processing_started = true;
    schedule_next_tick(m_timings.first_batch_ms);
}

void DisplayState::note_warning_queued()
{
    // Ticks driven by hand (autostart off) keep warnings in the queue too.
    if (!m_timings.autostart || !m_processing_started || !m_running || m_warning_pass_posted)
        return;
    // One posted pass serves every warning queued before it runs: three arriving in a row cause
    // one pass, not three.
    m_warning_pass_posted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work starts, so a warning queued during the pass can post another
            // one.
            m_warning_pass_posted = false;
            process_queued_warnings();
        },
        Qt::QueuedConnection);
}

void DisplayState::process_queued_warnings()
{
    // The ticker may have stopped between posting this pass and running it.
    if (!m_running)
        return;
    try {
        // Only warnings leave the queue here; weather and reports stay for the batch tick.
        const std::vector<MessageItemPtr> warnings = take_queued_where(
            m_queue, [](const MessageItemPtr& it) { return it->message_type == QLatin1String("warning"); });
        if (warnings.empty())
            return;
        log_info(QStringLiteral("开始处理 %1 条新消息").arg(warnings.size()));
        take_warnings(warnings);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("处理消息时出错: %1").arg(QString::fromUtf8(e.what())));
    }
}

void DisplayState::process_batch_tick()
{
    if (!m_running)
        return;
    try {
        std::vector<MessageItemPtr> batch;
        // Five messages per tick spread a burst over several ticks; a null item means the queue is
        // empty. With seven reports queued, this tick takes five and the next one two.
        while (batch.size() < 5) {
            MessageItemPtr it = m_queue.get();
            if (!it)
                break;
            batch.push_back(it);
        }
        // Early warnings further back leave in this tick as well: behind a
        // burst of reports (a snapshot of hundreds) they would otherwise wait
        // for seconds while the bar keeps showing a report.
        if (m_queue.qsize() > 0) {
            const std::vector<MessageItemPtr> warnings_behind = take_queued_where(m_queue,
                [](const MessageItemPtr& it) { return it->message_type == QLatin1String("warning"); });
            // The batch can exceed five here: five reports at the head and two warnings further
            // back make seven.
            batch.insert(batch.end(), warnings_behind.begin(), warnings_behind.end());
        }
        if (!batch.empty()) {
            log_info(QStringLiteral("开始处理 %1 条新消息").arg(batch.size()));
            std::vector<MessageItemPtr> warnings, weather, reports;
            for (const auto& it : batch) {
                if (it->message_type == QLatin1String("warning"))
                    warnings.push_back(it);
                else if (it->message_type == QLatin1String("weather"))
                    weather.push_back(it);
                else
                    reports.push_back(it);
            }

            if (!warnings.empty())
                take_warnings(warnings);

            const MessageConfig mc = m_config.message_config();
            std::vector<MessageItemPtr> others;
            // Custom text without a return after warnings keeps weather messages out of the
            // buffer; they have left the queue already, so they are dropped. Reports are kept
            // either way.
            if (!mc.use_custom_text || mc.custom_text_return_after_warning)
                others = weather;
            others.insert(others.end(), reports.begin(), reports.end());
            if (!others.empty())
                take_reports(others, !warnings.empty());
        }
    } catch (const std::exception& e) {
        // Catching here lets the steps below still run, so one bad message does not end the tick
        // chain.
        log_error(QStringLiteral("处理消息时出错: %1").arg(QString::fromUtf8(e.what())));
    }
    maybe_open_report_order();
    if (m_after_tick)
        m_after_tick();
    // Each tick arms the next one, so skipping this after a stop is what ends the loop.
    if (m_running)
        schedule_next_tick(m_timings.batch_interval_ms);
}

// Expects a non-empty list, which both callers ensure. The warnings go into the buffer first in
// every case; what follows only decides what the bar shows, starting from the buffer's updated
// content.
void DisplayState::take_warnings(const std::vector<MessageItemPtr>& warnings)
{
    const std::vector<bool> replaced = m_warning_buffer.batch_replace_by_source(warnings);
    const int updated = int(std::count(replaced.begin(), replaced.end(), true));
    // With results true, false, false for three warnings, one was updated and two were added.
    const int added = int(replaced.size()) - updated;
    // The warning whose alert sequence drew it at intake is on show already;
    // the others of the batch wait in the buffer for its scroll end.
    if (m_current && std::find(warnings.begin(), warnings.end(), m_current) != warnings.end()) {
        count_as_shown_in_rotation(m_current);
        log_info(
            QStringLiteral("预警入缓冲区（告警序列在播）: total=%1, updated=%2, added=%3, buffer_size=%4")
                .arg(warnings.size())
                .arg(updated)
                .arg(added)
                .arg(m_warning_buffer.size()));
        return;
    }
    if (display_mode_like_report_for_incoming_warning(m_display_type)) {
        log_info(QStringLiteral("预警入缓冲区（打断速报模式）: total=%1, updated=%2, added=%3, "
                                "buffer_size=%4, sources=%5")
                     .arg(warnings.size())
                     .arg(updated)
                     .arg(added)
                     .arg(m_warning_buffer.size())
                     .arg(py::str(QVariant(sources_of(warnings)))));
        // The lowest priority number wins, and the strict comparison keeps the earlier warning on
        // a tie: priorities 3, 1, 1 select the second.
        MessageItemPtr best = warnings.front();
        for (const auto& w : warnings) {
            if (get_source_priority(w->source) < get_source_priority(best->source))
                best = w;
        }
        // Several updates of one source in a batch: the buffer kept the
        // latest, and that is the one to show.
        if (const MessageItemPtr kept = m_warning_buffer.find_by_source(best->source))
            best = kept;
        switch_to_warning_mode(best, true);
        log_info(QStringLiteral("[速报-打断] 收到预警立即切换: %1 | %2").arg(best->source, best->text));
    } else {
        log_info(QStringLiteral("预警入缓冲区（预警模式）: total=%1, updated=%2, added=%3, buffer_size=%4")
                     .arg(warnings.size())
                     .arg(updated)
                     .arg(added)
                     .arg(m_warning_buffer.size()));
        if (m_links.bar) {
            const MessageItemPtr on_bar = m_current;
            // A switch is needed when the bar shows no warning, or when at least one new warning
            // belongs to another event. An update of the shown event plus one new event therefore
            // counts as a switch.
            bool need_switch = !on_bar || on_bar->message_type != QLatin1String("warning");
            for (const auto& w : warnings) {
                if (on_bar && !w->is_same_event(*on_bar))
                    need_switch = true;
            }
            MessageItemPtr first;
            {
                // The lock covers only copying the front pointer and is released before any switch
                // below. The front follows the buffer's order, so it need not come from this
                // batch.
                MessageBuffer::Locked locked(m_warning_buffer);
                if (!locked.items().empty())
                    first = locked.items().front();
            }
            if (need_switch) {
                // A running scroll is left to finish; the new warnings are in the buffer already,
                // so nothing is lost by waiting.
                if (!m_links.bar->is_scrolling()) {
                    if (first)
                        switch_to_warning_mode(first);
                    m_display_type = QStringLiteral("warning");
                    log_info(QStringLiteral("收到 %1 条预警消息，开始播放排序后的第一条预警")
                                 .arg(warnings.size()));
                } else {
                    log_info(
                        QStringLiteral("收到 %1 "
                                       "条预警消息，已有内容正在滚动，新预警已加入缓冲区等待当前滚动结束")
                            .arg(warnings.size()));
                }
            } else if (m_config.message_config().show_one_alert_per_received) {
                // Every new warning updates the shown event. With this setting on, the update
                // interrupts the scroll; otherwise it stays in the buffer.
                if (first) {
                    switch_to_warning_mode(first, true);
                    log_info(QStringLiteral("[收到预警更新报立即切换] 同事件更新报立即打断并更新: %1 | %2")
                                 .arg(first->source, first->text));
                }
            } else {
                log_info(
                    QStringLiteral("收到 %1 "
                                   "条预警更新报（同一事件），已后台替换缓冲区，不打断当前正在滚动的内容")
                        .arg(warnings.size()));
            }
        }
    }
}

void DisplayState::take_reports(const std::vector<MessageItemPtr>& others, bool warnings_in_batch)
{
    // Gets pictures under way before buffering: web images are preloaded, weather without a
    // picture gets a lookup, and other messages get a drawing job if their record calls for one.
    // None of this delays the text.
    for (const auto& it : others) {
        const bool is_weather = it->message_type == QLatin1String("weather");
        if (is_weather) {
            log_info(QStringLiteral("处理气象预警消息: 数据源=%1, 图片路径=%2, parsed_data=%3")
                         .arg(it->source, it->image_path.value_or(QStringLiteral("无")),
                             it->parsed_data ? QStringLiteral("有") : QStringLiteral("无")));
        }
        if ((is_weather || it->message_type == QLatin1String("report")) && m_links.bar && it->image_path
            && is_web_image(*it->image_path))
            m_links.bar->preload_image_url(*it->image_path);
        if (is_weather && !it->image_path && it->parsed_data) {
            start_weather_image_lookup(it);
        } else if (!is_weather && !it->image_path && it->parsed_data) {
            if (wants_report_image(*it->parsed_data))
                start_deferred_report_image_render(it);
        }
    }
    // Read before the buffer changes; the choice at the end rests on this earlier state.
    const bool was_scrolling = m_links.bar && m_links.bar->is_scrolling();
    const std::vector<bool> replaced = m_report_buffer.batch_replace_by_source(others);
    for (size_t i = 0; i < others.size() && i < replaced.size(); ++i) {
        // A source new to the buffer has no older message to refresh on the bar.
        if (!replaced[i])
            continue;
        const MessageItemPtr& it = others[i];
        log_info(QStringLiteral("收到数据源更新 【%1】: %2").arg(it->source, it->text));
        const MessageItemPtr on_bar = m_current;
        if (on_bar && on_bar->source == it->source) {
            // Asks the buffer instead of using `it`, because a later message from the same source
            // in this batch may have replaced it.
            const MessageItemPtr buffered = m_report_buffer.find_by_source(it->source);
            if (!buffered) {
                log_warning(QStringLiteral("无法在缓冲区中找到更新后的消息: %1").arg(it->source));
            } else if (buffered->is_same_event(*on_bar)) {
                // Only the same event is held for a refresh after the rotation. A different event
                // from that source just takes its place in the buffer.
                m_pending_update = buffered;
                log_debug(QStringLiteral("[%1] 同事件更新，等待轮播完成后刷新").arg(it->source));
            }
        }
    }
    // With warnings in the batch no switch to reports is scheduled, as it would compete with the
    // warning just handled.
    if (!warnings_in_batch) {
        if (!was_scrolling)
            QTimer::singleShot(m_timings.switch_to_report_ms, this, &DisplayState::switch_to_report_mode);
        else
            log_debug(QStringLiteral("当前正在滚动，等待滚动完成后再切换速报消息"));
    }
    log_info(QStringLiteral("已添加 %1 条消息到速报缓冲区: %2")
                 .arg(others.size())
                 .arg(py::str(QVariant(sources_of(others)))));
    log_info(QStringLiteral("当前速报缓冲区大小: %1").arg(m_report_buffer.size()));
}

void DisplayState::start_weather_image_lookup(const MessageItemPtr& it)
{
    // The worker gets its own copy of the record, so it never reads the item while the display's
    // thread changes it. The map is copy-on-write, which keeps this cheap.
    const ParsedData projection = *it->parsed_data;
    QPointer<DisplayState> self(this);
    std::shared_ptr<MessageProcessor> processor = m_processor;
    MessageItemPtr item = it;
    run_daemon("WeatherImagePathLoader", [self, processor, projection, item] {
        try {
            const auto path = processor->get_weather_image_path(projection);
            if (!path || !QCoreApplication::instance())
                return;
            const QString p = *path;
            // Posted to the application object, not to the display, which may be destroyed while
            // the worker runs. `self` is tested only inside the posted call, once back on the
            // application's thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, item, p] {
                    if (!self)
                        return;
                    log_debug(QStringLiteral("异步获取气象预警图片路径成功: %1").arg(p));
                    self->update_message_image_path(item, p);
                },
                Qt::QueuedConnection);
        } catch (const std::exception& e) {
            log_error(QStringLiteral("异步获取气象预警图片路径失败: %1").arg(QString::fromUtf8(e.what())));
        }
    });
}

// ---- report and weather images --------------------------------------------------------------

void DisplayState::start_deferred_report_image_render(const MessageItemPtr& item)
{
    if (!item || !item->parsed_data)
        return;
    const QVariantMap projection = *item->parsed_data;
    const QString source = item->source;
    const std::shared_ptr<TickerFeedback> feedback = m_links.feedback;
    QPointer<DisplayState> self(this);
    // Copies everything it uses, including the shared pointer behind the `item` reference, so the
    // message outlives the caller's reference until the job is done.
    run_daemon("ReportImageRenderer", [=] {
        std::optional<QString> path;
        try {
            path = draw_report_image(projection, *feedback);
        } catch (const std::exception& e) {
            log_warning(
                QStringLiteral("异步生成速报配图失败 (%1): %2").arg(source, QString::fromUtf8(e.what())));
            // A failed drawing ends like an empty result: the report keeps its text and goes
            // without a picture.
            path.reset();
        }
        if (!path || !QCoreApplication::instance())
            return;
        const QString image = *path;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, item, image] {
                if (!self)
                    return;
                // Set before the path is handed on, so the flag is already in place when the bar
                // is updated.
                item->image_after_text = true;
                self->update_message_image_path(item, image);
                if (item->parsed_data) {
                    // The picture was the use for this bulky station data, so it is released here.
                    // Both the record's own keys and other spellings are covered, and removing a
                    // key that is absent does nothing.
                    for (const QString& key :
                        { keys::stations, keys::station_list, QStringLiteral("StationList"), keys::raw_data,
                            QStringLiteral("raw"), keys::intensity_map })
                        item->parsed_data->remove(key);
                }
                log_info(QStringLiteral("✓ 速报配图已异步生成: %1").arg(image));
            },
            Qt::QueuedConnection);
    });
}

void DisplayState::update_message_image_path(const MessageItemPtr& item, const QString& path)
{
    try {
        item->image_path = path;
        if (m_links.bar && is_web_image(path))
            m_links.bar->preload_image_url(path);
        // Matches by source and type, not by pointer, since the bar may hold a different object
        // than the one the job started with.
        if (m_links.bar && m_current && m_current->source == item->source
            && m_current->message_type == item->message_type) {
            m_current->image_path = path;
            m_links.bar->update_current_image(path);
        }
        {
            // The buffered message can be a separate object as well, so it gets the path too and
            // the picture is there when the rotation reaches it.
            MessageBuffer::Locked locked(m_report_buffer);
            for (const auto& it : locked.items()) {
                if (it->source == item->source && it->message_type == item->message_type) {
                    it->image_path = path;
                    // The buffer replaces by source, so the first match is enough.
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
