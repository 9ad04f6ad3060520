#pragma once

// Epicentral intensity as the message itself states it, for the alert
// thresholds, and the source-type sets that pick the intensity wording.
// Nothing is ever estimated from magnitude and distance.

#include "record/parsed_data.h"

#include <QSet>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace velmora {

// Reports whose intensity is a Japanese/Taiwanese maximum intensity ("最大震度").
const QSet<QString>& SOURCE_JP_TW_REPORT_MAX_SHINDO();
// Sources on the Japanese/Taiwanese scales; outside the set above they read "预估最大震度".
const QSet<QString>& SOURCE_NO_CHINA_EPI_ESTIMATE();
// Same members: these sources never start the alert sequence.
const QSet<QString>& SOURCE_TW_JP_ALERT_EXCLUDE();

// A positive intensity or nothing.
std::optional<double> effective_epi_for_alert(const ParsedData& parsed_data);

}
