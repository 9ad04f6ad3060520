#pragma once

// How long an early warning stays worth showing, counted from its origin
// time. The feed layer, the main window, the formatter and the alert
// sequence all ask this one rule.

#include "config/config_sections.h"
#include "record/parsed_data.h"

#include <QString>

#include <optional>

namespace velmora {

// The message settings the rule reads, taken at each call.
struct ValiditySettings
{
    int warning_shock_validity_seconds = 300;
    int warning_shock_validity_seconds_nied = 300;
    int warning_shock_validity_seconds_early_est = 600;
    bool disable_warning_expiry_for_test = false;

    static ValiditySettings from(const MessageConfig& message_config);
};

// Window in seconds of a source type: the Wolfx JMA warning, the Early-est
// and Wolfx Sichuan warnings, or every other source.
double warning_shock_validity_max_seconds(const QString& source_type, const ValiditySettings& settings);

// Window minus the age of the origin time: positive while valid, 0 or less
// once expired, +infinity under the test switch, nothing without a readable
// origin time.
std::optional<double> warning_shock_validity_remaining_seconds(
    const ParsedData& parsed_data, const ValiditySettings& settings);

// The formatter's entry test with its log lines: false only when the origin
// time is known and the window has passed; a failure counts as valid.
bool is_warning_valid(const ParsedData& parsed_data, const ValiditySettings& settings);

// The same, reading the message section of the configuration directly.
double warning_shock_validity_max_seconds(const QString& source_type, const MessageConfig& message_config);
std::optional<double> warning_shock_validity_remaining_seconds(
    const ParsedData& parsed_data, const MessageConfig& message_config);
bool is_warning_valid(const ParsedData& parsed_data, const MessageConfig& message_config);

}
