#pragma once

// How long an early warning stays worth showing, counted from its origin
// time. The feed layer, the main window, the formatter and the alert
// sequence all ask this one rule.

#include <QString>
#include <QVariantMap>

#include <optional>
#include <type_traits>

namespace velmora {

// The message settings the rule reads, taken at each call.
struct ValiditySettings
{
    int warning_shock_validity_seconds = 300;
    int warning_shock_validity_seconds_nied = 300;
    int warning_shock_validity_seconds_early_est = 600;
    bool disable_warning_expiry_for_test = false;

    template <typename MessageSection>
    static ValiditySettings from(const MessageSection& s)
    {
        ValiditySettings v;
        v.warning_shock_validity_seconds = static_cast<int>(s.warning_shock_validity_seconds);
        v.warning_shock_validity_seconds_nied = static_cast<int>(s.warning_shock_validity_seconds_nied);
        v.warning_shock_validity_seconds_early_est = static_cast<int>(s.warning_shock_validity_seconds_early_est);
        v.disable_warning_expiry_for_test = static_cast<bool>(s.disable_warning_expiry_for_test);
        return v;
    }
};

// Window in seconds of a source type: the Wolfx JMA warning, the Early-est
// and Wolfx Sichuan warnings, or every other source.
double warning_shock_validity_max_seconds(const QString& source_type, const ValiditySettings& settings);

// Window minus the age of the origin time: positive while valid, 0 or less
// once expired, +infinity under the test switch, nothing without a readable
// origin time.
std::optional<double> warning_shock_validity_remaining_seconds(
    const QVariantMap& parsed_data, const ValiditySettings& settings);

// The formatter's entry test with its log lines: false only when the origin
// time is known and the window has passed; a failure counts as valid.
bool is_warning_valid(const QVariantMap& parsed_data, const ValiditySettings& settings);

// The same, reading the message section of the configuration directly.
template <typename MessageSection, std::enable_if_t<!std::is_same_v<MessageSection, ValiditySettings>, int> = 0>
double warning_shock_validity_max_seconds(const QString& source_type, const MessageSection& section)
{
    return warning_shock_validity_max_seconds(source_type, ValiditySettings::from(section));
}

template <typename MessageSection, std::enable_if_t<!std::is_same_v<MessageSection, ValiditySettings>, int> = 0>
std::optional<double> warning_shock_validity_remaining_seconds(
    const QVariantMap& parsed_data, const MessageSection& section)
{
    return warning_shock_validity_remaining_seconds(parsed_data, ValiditySettings::from(section));
}

template <typename MessageSection, std::enable_if_t<!std::is_same_v<MessageSection, ValiditySettings>, int> = 0>
bool is_warning_valid(const QVariantMap& parsed_data, const MessageSection& section)
{
    return is_warning_valid(parsed_data, ValiditySettings::from(section));
}

}
