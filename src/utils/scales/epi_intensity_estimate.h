#pragma once

// Epicentral intensity as the message itself states it, for the alert
// thresholds. Nothing is ever estimated from magnitude and distance.
// Which sources use which intensity wording is in config/source_types.h.

#include "record/parsed_data.h"

#include <QSet>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace velmora {

// A positive intensity or nothing.
std::optional<double> effective_epi_for_alert(const ParsedData& parsed_data);

}
