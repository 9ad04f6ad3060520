/*
 * Judges whether an early warning is still current by subtracting the age of its origin time from
 * a window chosen by source type. The functions taking ValiditySettings carry the rule, and the
 * MessageConfig overloads merely build those settings and call them. A missing or unreadable
 * origin time gives no remaining time, which is_warning_valid treats as valid, so doubt keeps a
 * warning on show.
 */
#include "utils/scales/warning_validity.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/source_types.h"
#include "record/record_keys.h"

#include <cmath>
#include <limits>

namespace velmora {

ValiditySettings ValiditySettings::from(const MessageConfig& message_config)
{
    ValiditySettings v;
    v.warning_shock_validity_seconds = message_config.warning_shock_validity_seconds;
    v.warning_shock_validity_seconds_nied = message_config.warning_shock_validity_seconds_nied;
    v.warning_shock_validity_seconds_early_est = message_config.warning_shock_validity_seconds_early_est;
    v.disable_warning_expiry_for_test = message_config.disable_warning_expiry_for_test;
    return v;
}

double warning_shock_validity_max_seconds(const QString& source_type, const ValiditySettings& settings)
{
    // Exact otherwise: EARLY_EST is not early_est.
    switch (source_types::validity_of(source_type.trimmed())) {
    case source_types::Validity::Nied:
        return settings.warning_shock_validity_seconds_nied;
    case source_types::Validity::EarlyEst:
        return settings.warning_shock_validity_seconds_early_est;
    case source_types::Validity::Standard:
        break;
    }
    return settings.warning_shock_validity_seconds;
}

namespace {

QString source_type_of(const ParsedData& parsed_data)
{
    // A missing type becomes an empty string, so no text made from a null reaches the source
    // lookup.
    const QVariant v = parsed_data.value(keys::source_type);
    return v.isValid() && !v.isNull() ? py::str(v) : QString();
}

// Age of the origin time in seconds, both readings on the display-zone wall clock.
std::optional<double> shock_age_seconds(const ParsedData& parsed_data)
{
    const QVariant shock = parsed_data.value(keys::shock_time);
    if (!py::truthy(shock))
        return std::nullopt;
    const auto origin = parse_display_time(py::str(shock));
    if (!origin)
        return std::nullopt;
    // An origin time ahead of the clock gives a negative age, and the time left then exceeds the
    // window.
    return static_cast<double>(origin->msecsTo(now_in_display_tz())) / 1000.0;
}

}

std::optional<double> warning_shock_validity_remaining_seconds(
    const ParsedData& parsed_data, const ValiditySettings& settings)
{
    // Tested before the origin time is read, so the switch also covers records without one.
    if (settings.disable_warning_expiry_for_test)
        return std::numeric_limits<double>::infinity();
    const auto age = shock_age_seconds(parsed_data);
    if (!age)
        return std::nullopt;
    // With a 300 second window, an age of 120 leaves 180, and an age of 360 leaves -60.
    return warning_shock_validity_max_seconds(source_type_of(parsed_data), settings) - *age;
}

bool is_warning_valid(const ParsedData& parsed_data, const ValiditySettings& settings)
{
    try {
        const auto remaining = warning_shock_validity_remaining_seconds(parsed_data, settings);
        // No origin time, or the test switch: valid, without a log line.
        if (!remaining || std::isinf(*remaining) || *remaining > 1e200)
            return true;
        const QString source_type = py::str(parsed_data.value(keys::source_type));
        const QString event_id = py::str(parsed_data.value(keys::event_id));
        const QString shock_time = py::str(parsed_data.value(keys::shock_time));
        if (*remaining > 0) {
            log_debug(QStringLiteral(
                "预警消息仍在有效期内: source_type=%1, event_id=%2, shock_time=%3, remained=%4秒")
                          .arg(source_type, event_id, shock_time)
                          .arg(static_cast<long long>(std::trunc(*remaining))));
            return true;
        }
        // The age is worked back from the time left instead of reading the clock again, so the log
        // agrees with the decision: 300 - (-60) gives 360 seconds, or 6 minutes.
        const double window = warning_shock_validity_max_seconds(source_type_of(parsed_data), settings);
        const double age = window - *remaining;
        log_info(QStringLiteral("预警消息已过期(入口判定): source_type=%1, event_id=%2, shock_time=%3, "
                                "time_diff=%4秒(%5分钟), max_seconds=%6")
                     .arg(source_type, event_id, shock_time)
                     .arg(static_cast<long long>(std::trunc(age)))
                     .arg(py::fmt_1f(age / 60.0))
                     .arg(static_cast<long long>(std::trunc(window))));
        return false;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("【消息处理器】 检查预警有效性时出错: %1").arg(QString::fromUtf8(e.what())));
        // A standard exception while judging or logging must not suppress a warning.
        return true;
    }
}

double warning_shock_validity_max_seconds(const QString& source_type, const MessageConfig& message_config)
{
    // Settings are rebuilt for each call, so a changed configuration takes effect without any
    // reset.
    return warning_shock_validity_max_seconds(source_type, ValiditySettings::from(message_config));
}

std::optional<double> warning_shock_validity_remaining_seconds(
    const ParsedData& parsed_data, const MessageConfig& message_config)
{
    return warning_shock_validity_remaining_seconds(parsed_data, ValiditySettings::from(message_config));
}

bool is_warning_valid(const ParsedData& parsed_data, const MessageConfig& message_config)
{
    return is_warning_valid(parsed_data, ValiditySettings::from(message_config));
}

}
