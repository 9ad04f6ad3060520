#pragma once

// The sentences that speech says for a warning and an earthquake report, and
// the cleaning of display text read aloud for weather and tsunami messages.
// Pure functions of the record.

#include "record/parsed_data.h"

#include <QString>

namespace velmora {

// "【X】" and "[X]" lose their enclosing brackets (repeatedly).
QString strip_brackets(const QString& text);
// Brackets and vertical lines become blanks; never empty ("未知地点").
QString sanitize_place_name(const QString& place);
// "2026年1月1日12时0分0秒"; an unreadable time is spoken as written.
QString format_shock_time_for_tts(const QString& shock_time);

QString build_warning_tts_script(const ParsedData& record);
QString build_report_tts_script(const ParsedData& record);
// `max_message_length` above 0 cuts the text and appends "…".
QString sanitize_display_text(const QString& text, int max_message_length = 0);
// The report sentence for "report", else the warning sentence.
QString build_tts_script(const ParsedData& record, const QString& message_type);

}
