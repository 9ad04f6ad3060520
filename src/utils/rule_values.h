#pragma once

// Small readers for loosely typed record values. Feeds hand us numbers as
// text, intensities as numbers, flags as anything; the message rules all read
// them the same forgiving way.

#include <QString>
#include <QVariant>
#include <optional>

namespace velmora::rule_values {

// A number proper: integer or real, never a boolean.
bool is_number(const QVariant& value);

// Reads a number the way a user-facing feed field is read: numbers as they
// are, booleans as 1/0, text trimmed and parsed. NaN and infinities, empty
// text and anything else count as unreadable.
std::optional<double> to_number(const QVariant& value);

// Empty, zero, null, false, empty list/map are false; the text "0" is true.
bool truthy(const QVariant& value);

// The value as the text a log line or a comparison shows: null as "None",
// booleans as "True"/"False", reals with their ".0".
QString to_text(const QVariant& value);

// to_text() of a truthy value, trimmed; "" for anything falsy.
QString trimmed_text(const QVariant& value);

// Source types are compared trimmed and lower-cased.
QString norm_source_type(const QVariant& value);

// Shortest text that reads back as the same double, keeping ".0".
QString float_text(double value);

}
