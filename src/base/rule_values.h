#pragma once

// Small readers for loosely typed record values. Feeds hand us numbers as
// text, intensities as numbers, flags as anything; the message rules all read
// them the same forgiving way (the Python-compatible helpers underneath).

#include "base/pycompat.h"

#include <QString>
#include <QVariant>
#include <optional>

namespace velmora::rule_values {

// A number proper: integer or real, never a boolean.
bool is_number(const QVariant& value);
// Numbers as they are, booleans as 1/0, numeric text; NaN, infinities and
// anything else unreadable.
std::optional<double> to_number(const QVariant& value);
using py::truthy;
// The value as a log line or a comparison shows it ("None", "True", "5.0").
QString to_text(const QVariant& value);
// to_text() of a truthy value, trimmed; "" for anything falsy.
QString trimmed_text(const QVariant& value);
// Source types are compared trimmed and lower-cased.
QString norm_source_type(const QVariant& value);

}
