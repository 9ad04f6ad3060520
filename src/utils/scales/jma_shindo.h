#pragma once

// The Japanese seismic intensity scale (shindo) on one comparable rank, 0 to
// 10: 0..4 as themselves, 5弱 5, 5強 6, 6弱 7, 6強 8, 7 9, over 7 10.
// Feeds give it as text ("5弱", "5-", "震度6＋"), as P2PQuake scale codes
// (45, 55) or as instrumental intensities (5.3); everything lands here.

#include "record/parsed_data.h"

#include <QString>
#include <QVariant>
#include <optional>

namespace velmora {

// A report at or above this rank (6弱) may ring the news bell.
constexpr int NHK_BELL_MIN_RANK = 7;

std::optional<double> p2pquake_scale_to_decimal(const QVariant& value);
QString p2pquake_scale_to_shindo_text(const QVariant& value);
std::optional<int> instrumental_shindo_to_rank(const QVariant& value);
std::optional<int> p2pquake_scale_rank(const QVariant& value);
std::optional<int> shindo_rank(const QVariant& value);

std::optional<int> max_jma_shindo_rank(const ParsedData& parsed_data);
bool jma_shindo_meets_nhk_bell_threshold(const ParsedData& parsed_data);

// "各地震度详情：震度3：A、B；震度1：C", or "" when no area has an intensity.
QString format_jma_intensity_areas_detail(const QVariant& areas);

// "警報", "予報" or "" for records that are no JMA early warning.
QString jma_eew_warn_type(const ParsedData& parsed_data);
// True when this message makes the event a warning (警報) for the first time.
bool jma_eew_upgraded_to_alert(const ParsedData& parsed_data, const QString& previous_type);

}
