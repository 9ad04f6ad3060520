#pragma once

// Which picture a report gets after its text, and the call that draws it:
// a beach ball for a moment tensor, a station map for an intensity report.
// Shared by the batch loop's worker and the probe, so both run the same choice.

#include "ticker/ticker_ports.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora {

// True when the projection is a report that gets a drawn picture.
bool wants_report_image(const QVariantMap& projection);

// Draws the picture of `projection` through `feedback`; the file, or nothing.
// Errors of the drawing pass through to the caller, which logs them.
std::optional<QString> draw_report_image(const QVariantMap& projection, TickerFeedback& feedback);

}
