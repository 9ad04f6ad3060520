/*
 * Decides whether a warning may stay, from three clocks: time since its last update, time left in
 * its origin-time window, and time since it was first shown. Inactivity is checked first and
 * overrules the other two. The origin time is then looked for in the item, its record and its
 * text, and the remaining window is weighed against the time on display.
 */
#include "ticker/warning_expiry.h"

#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/config_sections.h"
#include "record/record_keys.h"
#include "utils/scales/warning_validity.h"

#include <QRegularExpression>

namespace velmora {

bool warning_still_valid(const MessageItem& item, const MessageConfig& mc)
{
    try {
        if (mc.disable_warning_expiry_for_test)
            return true;
        const double now = velmora::clock::now_epoch();
        const double since_update = now - item.timestamp;
        // This comes before any display guarantee: with a limit of 600, a warning last updated 601
        // seconds ago ends even if it has only just been shown.
        if (since_update > mc.max_warning_inactivity_time) {
            log_debug(QStringLiteral("预警无活动超时: 距上次更新 %1s").arg(qint64(since_update)));
            return false;
        }
        QString shock = item.shock_time.value_or(QString());
        const ParsedData projection = item.parsed_data.value_or(ParsedData());
        if (shock.isEmpty())
            shock = parsed_text(projection.value(keys::shock_time));
        if (shock.isEmpty()) {
            // Last resort, reading the time out of the text. A time right after a full-width comma
            // is preferred, so with one time at the start and another after the comma the second
            // is taken; otherwise the first match counts. The patterns are static and built once.
            static const QString dt
                = QStringLiteral(R"(\d{4}[-/]\d{1,2}[-/]\d{1,2}\s+\d{1,2}:\d{1,2}:\d{1,2})");
            static const QRegularExpression after_comma
                = py::re(QStringLiteral("，(") + dt + QStringLiteral(")"));
            static const QRegularExpression any = py::re(dt);
            QRegularExpressionMatch m = after_comma.match(item.text);
            if (m.hasMatch()) {
                shock = m.captured(1);
            } else {
                m = any.match(item.text);
                if (m.hasMatch())
                    shock = m.captured(0);
            }
        }
        QString st = parsed_text(projection.value(keys::source_type));
        if (st.isEmpty())
            st = item.source.trimmed();
        // A fresh record with just these two fields, so that a time found in the item or its text
        // is used even when the parsed record lacks one.
        ParsedData probe;
        probe.insert(keys::source_type, st);
        if (!shock.isEmpty())
            probe.insert(keys::shock_time, shock);
        const std::optional<double> rem = warning_shock_validity_remaining_seconds(probe, mc);
        // Zero or a negative setting means 300 seconds. The grace never exceeds the source's own
        // window: a minimum of 300 with a window of 200 gives 200.
        const int min_display = mc.warning_min_display_seconds > 0 ? mc.warning_min_display_seconds : 300;
        const double window = warning_shock_validity_max_seconds(st, mc);
        const double grace = std::min(double(min_display), window);

        if (item.first_displayed_at) {
            const double shown = now - *item.first_displayed_at;
            // Without an origin time there is no window to measure, so the full minimum display
            // applies, not the capped grace.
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
            // The grace runs from first display, not from the end of the window. With a grace of
            // 200, an expired warning shown for 150 seconds stays, and at 200 it goes.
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
        // Not shown yet: an unknown origin time lets the warning through, and its minimum display
        // is counted once it is on the bar. A window that has already passed gets no grace here.
        if (!rem) {
            log_debug(QStringLiteral("无法提取预警消息的发震时间，默认有效: %1").arg(item.text));
            return true;
        }
        if (*rem > 0)
            return true;
        log_info(QStringLiteral("预警消息已过期: %1, 发震窗口剩余: %2秒").arg(shock, py::fmt_1f(*rem)));
        return false;
    } catch (const std::exception& e) {
        // An error keeps the warning, so a failed check cannot take it off the bar.
        log_error(QStringLiteral("检查预警有效性失败: %1").arg(QString::fromUtf8(e.what())));
        return true;
    }
}

}
