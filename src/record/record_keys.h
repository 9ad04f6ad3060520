/*
 * Gives the writers and readers of a record one shared QString for each field name, in separate
 * namespaces for record fields, feed control fields and station rows. Lookup in a QVariantMap is
 * exact and case-sensitive, so the literal is the contract between the two sides: the compiler
 * checks the constant's name, but not that both sides chose the same constant. The constants are
 * inline, so the header can be included in many sources and still define each one once.
 */
#pragma once

// The names of the common record's fields. Every reader and writer of a record
// uses these, so a misspelt key fails to compile instead of reading null.
// Each constant is spelt as its key.

#include <QString>

namespace velmora::keys {

inline const QString type = QStringLiteral("type");
inline const QString source_type = QStringLiteral("source_type");
// Not interchangeable with `placename_zh`, `location_name` or `location_desc`: a place stored
// under one of these is not found under another.
inline const QString place_name = QStringLiteral("place_name");
inline const QString shock_time = QStringLiteral("shock_time");
inline const QString magnitude = QStringLiteral("magnitude");
inline const QString latitude = QStringLiteral("latitude");
inline const QString longitude = QStringLiteral("longitude");
inline const QString depth = QStringLiteral("depth");
inline const QString organization = QStringLiteral("organization");
inline const QString event_id = QStringLiteral("event_id");
// Some services name the event id `id`.
inline const QString id = QStringLiteral("id");
// The ticker removes this field from a report's record once its picture has been drawn, so later
// readers can't count on it.
inline const QString raw_data = QStringLiteral("raw_data");
inline const QString updates = QStringLiteral("updates");
// `final` has a special meaning in C++ only in certain positions, so it is a valid variable name
// here.
inline const QString final = QStringLiteral("final");
inline const QString cancel = QStringLiteral("cancel");
inline const QString intensity = QStringLiteral("intensity");
// A different field from `epi_intensity` further down. In a record holding only `epiIntensity`,
// looking up `epi_intensity` yields an invalid QVariant, not the other value.
inline const QString epiIntensity = QStringLiteral("epiIntensity");
// The camel-case and underscore spellings are separate fields here too, and `max_scale` is a
// third; a reader that accepts several has to look up each one.
inline const QString maxIntensity = QStringLiteral("maxIntensity");
inline const QString max_intensity = QStringLiteral("max_intensity");
inline const QString info_type = QStringLiteral("info_type");
inline const QString infoTypeName = QStringLiteral("infoTypeName");
inline const QString warn_area_type = QStringLiteral("warn_area_type");
// Holds rows shaped like WarnAreaRow, whose to_variant() leaves out fields without a value. A
// reader of a row must therefore expect missing keys, not null entries.
inline const QString wolfx_warn_areas = QStringLiteral("wolfx_warn_areas");
// A missing flag reads as false through value().toBool(), so a record without the key behaves like
// one that says false.
inline const QString is_tsunami = QStringLiteral("is_tsunami");
inline const QString is_cmt = QStringLiteral("is_cmt");
inline const QString is_typhoon = QStringLiteral("is_typhoon");
inline const QString title = QStringLiteral("title");
inline const QString description = QStringLiteral("description");
inline const QString warning_type = QStringLiteral("warning_type");
inline const QString volcano = QStringLiteral("volcano");
inline const QString name = QStringLiteral("name");
inline const QString headline = QStringLiteral("headline");
inline const QString weather_level = QStringLiteral("weather_level");
inline const QString vedad = QStringLiteral("vedad");
inline const QString nerith = QStringLiteral("nerith");
inline const QString nerith_typhoon = QStringLiteral("nerith_typhoon");
inline const QString krel = QStringLiteral("krel");
inline const QString eqsc = QStringLiteral("eqsc");
inline const QString openquake = QStringLiteral("openquake");
inline const QString orvane = QStringLiteral("orvane");
inline const QString placename_zh = QStringLiteral("placename_zh");
inline const QString province = QStringLiteral("province");
inline const QString isWarn = QStringLiteral("isWarn");
inline const QString phase = QStringLiteral("phase");
inline const QString max_mmi = QStringLiteral("max_mmi");
inline const QString affected_areas = QStringLiteral("affected_areas");
inline const QString epi_intensity = QStringLiteral("epi_intensity");
inline const QString lg_intensity = QStringLiteral("lg_intensity");
inline const QString max_scale = QStringLiteral("max_scale");
inline const QString points = QStringLiteral("points");
inline const QString intensity_areas = QStringLiteral("intensity_areas");
inline const QString issue_time = QStringLiteral("issue_time");
inline const QString jma_method = QStringLiteral("jma_method");
inline const QString jma_omit_depth = QStringLiteral("jma_omit_depth");
inline const QString telegram = QStringLiteral("telegram");
inline const QString warning_areas = QStringLiteral("warning_areas");
inline const QString detail_url = QStringLiteral("detail_url");
// The `tsunami_` prefix lets these fields sit in one record beside general ones such as `title`,
// `description` and `headline` without overwriting them.
inline const QString tsunami_area = QStringLiteral("tsunami_area");
inline const QString tsunami_description = QStringLiteral("tsunami_description");
inline const QString tsunami_headline = QStringLiteral("tsunami_headline");
inline const QString tsunami_info = QStringLiteral("tsunami_info");
inline const QString tsunami_level = QStringLiteral("tsunami_level");
// Separate from both `tsunami_level` and `tsunami_warning_level`; setting one leaves the other two
// untouched.
inline const QString tsunami_level_raw = QStringLiteral("tsunami_level_raw");
inline const QString tsunami_product_code = QStringLiteral("tsunami_product_code");
inline const QString tsunami_warning_level = QStringLiteral("tsunami_warning_level");
inline const QString tsunami_warning_title = QStringLiteral("tsunami_warning_title");
inline const QString tsunami_warning_subtitle = QStringLiteral("tsunami_warning_subtitle");
inline const QString tsunami_remarks = QStringLiteral("tsunami_remarks");
inline const QString tsunami_place = QStringLiteral("tsunami_place");
inline const QString wolfx_issue_source = QStringLiteral("wolfx_issue_source");
inline const QString wolfx_issue_status = QStringLiteral("wolfx_issue_status");
inline const QString wolfx_jma_eqlist_title = QStringLiteral("wolfx_jma_eqlist_title");
inline const QString wolfx_jma_max_int_change = QStringLiteral("wolfx_jma_max_int_change");
inline const QString nodal_plane_1 = QStringLiteral("nodal_plane_1");
inline const QString nodal_plane_2 = QStringLiteral("nodal_plane_2");
inline const QString location_name = QStringLiteral("location_name");
// The `cenc_ir_` pair below has the same endings but its own keys, so filling this field does not
// fill the prefixed one.
inline const QString intensity_info_text = QStringLiteral("intensity_info_text");
inline const QString instrument_intensity_json = QStringLiteral("instrument_intensity_json");
inline const QString cenc_ir_intensity_info_text = QStringLiteral("cenc_ir_intensity_info_text");
inline const QString cenc_ir_instrument_intensity_json = QStringLiteral("cenc_ir_instrument_intensity_json");
inline const QString logo_url = QStringLiteral("logo_url");
// Like `raw_data`, the fields `stations`, `station_list` and `intensity_map` are dropped from a
// report's record after its picture is drawn; code needing station rows must read them before
// that.
inline const QString stations = QStringLiteral("stations");
inline const QString station_list = QStringLiteral("station_list");
inline const QString intensity_map = QStringLiteral("intensity_map");
inline const QString tsunami_instruction = QStringLiteral("tsunami_instruction");

}

namespace velmora {

// Control keys the feed layer adds after parsing; adapters never write them.
namespace control_keys {
// The leading underscore sets the control fields apart from the field names in `keys`, so adding
// one to a parsed record does not replace parsed data.
inline const QString kWsExpired = QStringLiteral("_ws_expired");
inline const QString kParseStatusOnly = QStringLiteral("_parse_status_only");
inline const QString kSuppressTts = QStringLiteral("_suppress_tts");
// make_order_gate_marker() builds a record with this as its single field and
// kOrderGateNerithSnapshot as the value: { "_order_gate": "nerith_snapshot" }.
inline const QString kOrderGate = QStringLiteral("_order_gate");
inline const QString kSimulate = QStringLiteral("_simulate");
// Source key and value of the marker sent after a Nerith aggregate snapshot.
inline const QString kOrderGateSourceKey = QStringLiteral("__order_gate__");
inline const QString kOrderGateNerithSnapshot = QStringLiteral("nerith_snapshot");
}

}

namespace velmora {

// Keys of one station row (`StationIntensity`) inside
// `cenc_ir_instrument_intensity_json`, added to the upstream station map.
namespace station_keys {
// Here the constant's name is not the key's spelling: kInt stands for "INT" and kPga for "PGA",
// while kStlo is lower case. Take the case from the literal when comparing with station data.
inline const QString kStlo = QStringLiteral("stlo");
inline const QString kStla = QStringLiteral("stla");
inline const QString kInt = QStringLiteral("INT");
inline const QString kEstimateInt = QStringLiteral("estimateInt");
inline const QString kPga = QStringLiteral("PGA");
inline const QString kPgv = QStringLiteral("PGV");
}

}

// Keys of the DuDav aggregate link's records.
namespace velmora::keys {
// Reopens the namespace of the first block, so a name already used there can't be defined again;
// fields common to both, such as `magnitude`, come from that block.
inline const QString location_desc = QStringLiteral("location_desc");
inline const QString region = QStringLiteral("region");
// One of several link fields: `detail_url`, `logo_url`, `cap_url` and `bulletin_url` are stored
// independently of it.
inline const QString url = QStringLiteral("url");
inline const QString isPLUM = QStringLiteral("isPLUM");
inline const QString is_hazard = QStringLiteral("is_hazard");
// These six names differ by one or two letters, and swapping two of them still compiles, so check
// each against the value it is paired with.
inline const QString mnn = QStringLiteral("mnn");
inline const QString mee = QStringLiteral("mee");
inline const QString mdd = QStringLiteral("mdd");
inline const QString mne = QStringLiteral("mne");
inline const QString mnd = QStringLiteral("mnd");
inline const QString med = QStringLiteral("med");
// Not the same field as `tsunami_product_code`.
inline const QString tsunami_code = QStringLiteral("tsunami_code");
inline const QString tsunami_update_time = QStringLiteral("tsunami_update_time");
inline const QString tsunami_alarm_time = QStringLiteral("tsunami_alarm_time");
inline const QString tsunami_forecasts = QStringLiteral("tsunami_forecasts");
inline const QString tsunami_water_level_monitoring = QStringLiteral("tsunami_water_level_monitoring");
inline const QString tsunami_maps = QStringLiteral("tsunami_maps");
inline const QString tsunami_mag_type = QStringLiteral("tsunami_mag_type");
inline const QString tsunami_bulletin_type = QStringLiteral("tsunami_bulletin_type");
// Separate from the general `issue_time`; a record can carry both.
inline const QString tsunami_issue_time = QStringLiteral("tsunami_issue_time");
inline const QString cap_url = QStringLiteral("cap_url");
inline const QString bulletin_url = QStringLiteral("bulletin_url");
inline const QString tsunami_cancel = QStringLiteral("tsunami_cancel");
inline const QString tsunami_title = QStringLiteral("tsunami_title");
inline const QString tsunami_info_type = QStringLiteral("tsunami_info_type");
// Only the final letter separates this from `tsunami_area` in the first block, and both compile
// wherever one is meant.
inline const QString tsunami_areas = QStringLiteral("tsunami_areas");
}
