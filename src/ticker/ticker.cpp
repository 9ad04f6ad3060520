/*
 * Builds the queue, the two buffers, the intake and the display, and ties them together. A record
 * passes from on_message_received to process_message_received on the ticker's thread and then to
 * the intake, whose queued callback tells the display about warnings and emits item_queued. The
 * intake and the display work on the same store, so construction order matters. Purging after a
 * settings change and alert tests bypass that path: the first filters the buffers directly, the
 * second drives the alert sequence and feedback.
 */
#include "ticker/ticker.h"

#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/config.h"
#include "config/memory_policy.h"
#include "record/record_keys.h"
#include "utils/text/message_processor.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace velmora {

Ticker::Ticker(Config& config, TickerTimings timings, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_burst_trim(TRIM_AFTER_BURST_RECORDS)
{
    // Registered under their qualified names so that queued connections, such as one to
    // item_queued across threads, can copy the arguments.
    qRegisterMetaType<velmora::ParsedData>("velmora::ParsedData");
    qRegisterMetaType<velmora::MessageItemPtr>("velmora::MessageItemPtr");

    // The processor gets callbacks, so each call reads the current settings. They capture the
    // Config and not the ticker, because image workers may keep the processor after the ticker is
    // gone; the Config must outlive them all.
    MessageProcessor::ConfigSource source;
    Config* cfg = &m_config;
    source.message = [cfg] { return cfg->message_config(); };
    source.translation = [cfg] { return cfg->translation_config(); };
    m_processor = std::make_shared<MessageProcessor>(source);

    const MessageConfig mc = m_config.message_config();
    m_queue = std::make_unique<MessageQueue>(mc.message_queue_maxsize);
    m_warning_buffer = std::make_unique<MessageBuffer>(mc.message_buffer_max_size, true);
    m_report_buffer = std::make_unique<MessageBuffer>(mc.message_buffer_max_size, true);

    // The store is built from the dereferenced pointers, so the queue and both buffers must exist
    // by now. The display comes before the intake, which takes it as an argument.
    const TickerStore store { *m_queue, *m_warning_buffer, *m_report_buffer };
    m_display = std::make_unique<DisplayState>(m_config, m_processor, store, m_links, timings);
    m_intake = std::make_unique<MessageIntake>(m_config, *m_processor, store, m_links, *m_display);
    m_intake->set_on_queued([this](const MessageItemPtr& item) {
        // The display is told first, so a slot connected directly to item_queued already finds the
        // warning noted.
        if (item->message_type == QLatin1String("warning"))
            m_display->note_warning_queued();
        Q_EMIT item_queued(item);
    });
    m_display->set_after_tick([this] { m_burst_trim.note_tick(m_queue->qsize() == 0); });
}

// Members go in reverse order of declaration, so the intake and the display are destroyed before
// the queue and buffers they work on. Keep that order in the header.
Ticker::~Ticker() = default;

void Ticker::set_feedback(std::shared_ptr<TickerFeedback> feedback)
{
    // Null becomes the do-nothing base object, so later calls through m_links.feedback need no
    // check.
    m_links.feedback = feedback ? std::move(feedback) : std::make_shared<TickerFeedback>();
}

void Ticker::start()
{
    // Buffered before processing starts, so the first batch tick already finds the custom text.
    if (m_config.message_config().use_custom_text) {
        m_report_buffer->add(make_custom_text_item(m_config));
        log_info(QStringLiteral("已注入自定义文本到 report_buffer（自定义文本模式）"));
    }
    m_display->start_message_processing();
    m_display->show_loading();
}

// The lambda copies both arguments, since the caller's references may be gone when a queued call
// runs. With this as context, a call still pending when the ticker is destroyed is dropped.
void Ticker::on_message_received(const QString& source_key, const ParsedData& parsed)
{
    // Only a hand-off: the record is owned by the ticker's thread from here on
    // (called there, it is taken in at once).
    QMetaObject::invokeMethod(
        this, [this, source_key, parsed] { process_message_received(source_key, parsed); },
        Qt::AutoConnection);
}

void Ticker::process_message_received(const QString& source_key, const ParsedData& parsed)
{
    // Noted before the intake decides, so a refused record counts towards the burst too.
    m_burst_trim.note_arrival();
    m_intake->process_message_received(source_key, parsed);
}

void Ticker::purge_inactive_buffer_messages(bool force_clear_all)
{
    if (force_clear_all) {
        m_display->restart_after_provider_switch();
        return;
    }
    // One copy of the settings serves both buffers, so all items are judged by the same rules.
    const GateSettings settings = m_intake->gate_settings();
    const auto inactive = [&settings](const MessageItemPtr& item) {
        // Custom text comes from no feed, so no source switch may remove it.
        if (item->source == kCustomTextSource)
            return false;
        // The gate reads the source type from the record. An item without parsed data, or without
        // that key, is judged by its own source: source "cea" gives source_type "cea".
        ParsedData projection = item->parsed_data.value_or(ParsedData());
        if (!projection.contains(keys::source_type))
            projection.insert(keys::source_type, item->source);
        return !source_gate_decision(item->source, projection, settings).accepted;
    };
    const int removed_report = m_report_buffer->remove_where(inactive);
    const int removed_warning = m_warning_buffer->remove_where(inactive);
    if (removed_report || removed_warning) {
        log_info(QStringLiteral("热切换后已清理失效缓冲消息（开关/归属过滤）: 速报=%1, 预警=%2")
                     .arg(removed_report)
                     .arg(removed_warning));
    }
}

bool Ticker::trigger_alert_simulation(const QString& place_name, double magnitude, double epi_intensity)
{
    try {
        if (!m_links.alert) {
            log_warning(QStringLiteral("AlertController 未初始化，无法模拟告警"));
            return false;
        }
        const double ei = epi_intensity;
        // Only the text uses this rounded level; the record keeps the value as given. 0.3 becomes
        // 1 and 15 becomes 12, while halves go to the even number in the default rounding mode, so
        // 6.5 gives 6 and 7.5 gives 8.
        const int lv = int(std::nearbyint(std::clamp(ei, 1.0, 12.0)));
        ParsedData record;
        record.insert(keys::type, QStringLiteral("warning"));
        record.insert(keys::source_type, QStringLiteral("cea"));
        record.insert(keys::place_name, place_name);
        record.insert(keys::magnitude, magnitude);
        record.insert(keys::latitude, 30.0);
        record.insert(keys::longitude, 104.0);
        record.insert(keys::depth, 10.0);
        // The millisecond clock gives each test its own event id, so a repeated test is not taken
        // for an update of the last one.
        record.insert(keys::event_id,
            QStringLiteral("test-%1").arg(qint64(std::floor(velmora::clock::now_epoch() * 1000.0))));
        record.insert(keys::epiIntensity, ei);
        record.insert(keys::shock_time, now_display_str());
        record.insert(control_keys::kSimulate, true);
        const QString text = QStringLiteral("【模拟】%1附近发生%2级地震（最大烈度 %3）")
                                 .arg(place_name, py::fmt_1f(magnitude))
                                 .arg(lv);
        const QString color = m_config.message_config().warning_color;
        // Started before the sequence is tried, so a test is heard even when the sequence refuses
        // to start.
        m_links.feedback->alert_feedback(QStringLiteral("warning"), record, text);
        if (m_links.alert->trigger(record, std::nullopt, text, color, true)) {
            m_display->note_alert_test_started();
            log_info(QStringLiteral("模拟预警已触发: place=%1 mag=%2 epi=%3")
                         .arg(place_name, py::fmt_1f(magnitude), py::fmt_1f(ei)));
            return true;
        }
        // trigger() gives no reason for a refusal, so one is worked out from the settings for the
        // log. Magnitude is checked first: 3.0 against a minimum of 4.0 is logged as too weak even
        // when alerts are also disabled.
        const AlertConfig ac = m_config.alert_config();
        if (magnitude < ac.min_magnitude) {
            log_warning(QStringLiteral("模拟预警未触发: 震级 %1 低于最低阈值 %2")
                            .arg(py::fmt_1f(magnitude), py::fmt_1f(ac.min_magnitude)));
        } else if (!ac.enabled) {
            log_info(QStringLiteral("模拟预警: 告警序列未启用，已尝试播放音频反馈"));
        } else {
            log_warning(QStringLiteral("模拟预警未触发: 不满足烈度/震级条件或序列被占用"));
        }
        return false;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("模拟告警触发失败: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

}
