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

// The sources that never start the alert sequence (source_types::on_jp_tw_scale),
// as a set for the alert controller until it asks the table itself.
const QSet<QString>& SOURCE_TW_JP_ALERT_EXCLUDE();

// A positive intensity or nothing.
std::optional<double> effective_epi_for_alert(const ParsedData& parsed_data);

}
