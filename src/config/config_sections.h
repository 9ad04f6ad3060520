/*
 * Moves settings between JSON and typed members and remembers what the typing could not express. A
 * section starts from its table defaults; `from_json` then overwrites the fields whose keys are
 * present, converting each value by the field's load rule, and `validate` tests or repairs the
 * result. An int or double cannot show that its file value was null, for instance, so such a field
 * is noted in the section's `uncomparable` marks, which let `validate` tell a type error from a
 * range failure. Loading therefore has to come before validating. `to_json` goes the other way,
 * and `for_each_field` pairs each member with its description.
 */
#pragma once

// The six sections of the settings file as typed records.
//
// Each section is declared once, as a field table (an X-macro list of
// type, name, default and load rule). The struct members, the defaults, the
// file order, the JSON conversion both ways, the by-name access used by the
// presets and the settings window, and the ranges used by `validate` are all
// generated from that one table, so a field can never be added to one of
// them and forgotten in another.

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora {

using ordered_json = nlohmann::ordered_json;

// How a file value of the wrong JSON type is taken into a typed field.
enum class LoadRule
{
    // Bool: truthiness. Int/Real: numbers, booleans and numeric text are read,
    // anything else leaves the field as it was. Text: text as is, null as "",
    // numbers and booleans as their printed form, arrays/objects are ignored.
    Plain,
    // A number that `validate` compares with a range: anything that is not a
    // number marks the field as uncomparable, which `validate` reports as a
    // type error instead of a range failure.
    Compared,
    // Like Compared, but numeric text is read as well (the value is converted
    // before it is compared); null and unreadable text mark the field.
    Converted,
    // Never fails: empty values (null, "", [], {}) give `empty_value`,
    // unreadable text gives `bad_value`, numeric text is read.
    Lenient,
    // Any non-number (text included) gives `bad_value`.
    NumberOnly,
    // Text only: anything that is not text gives "".
    TextOnly,
};

// Load, range and storage properties of one field as a constexpr value. The helpers in
// `field_rules` fill the first three members by position (load, empty_value, bad_value), so their
// order matters: swapping the two fallbacks here would still compile and would silently exchange
// their meaning in every `lenient` rule whose two values differ.
struct FieldRule
{
    // A default-made rule is the plain one: no range, not secret, saved. The helpers build on this
    // and set just what differs from it.
    LoadRule load = LoadRule::Plain;
    // Result for an empty value under Lenient. It is kept apart from `bad_value` because the two
    // cases can mean different things: `background_blur_radius` is lenient(0, 12, 0, 40), so null
    // gives 0 while "abc" gives 12.
    double empty_value = 0;
    // Result for unreadable text under Lenient, and for anything that is not a number under
    // NumberOnly. Null is not a number either, so under NumberOnly it ends up here and not at
    // `empty_value`.
    double bad_value = 0;
    // Range of the value where the field has one (validate, settings window).
    double min = -std::numeric_limits<double>::infinity();
    // An infinite bound means "no limit on this side", so a field without a range needs no
    // separate flag: no finite number is below minus infinity or above plus infinity. Bounds are
    // doubles for INT fields as well; a 32-bit int converts to double exactly, so comparing loses
    // nothing.
    double max = std::numeric_limits<double>::infinity();
    // `to_json` still returns such a field in plain text, so the protection is a separate step
    // between that result and the file.
    bool secret = false; // stored protected in the file
    // With false the field is one-way: a key found in a file is loaded, but `to_json` leaves it
    // out, so a file written from that result no longer holds it.
    bool saved = true; // written on save (false: read from old files only)

    // Works on a copy and returns it, which lets the helpers chain it onto a temporary inside a
    // constant expression. `lo` must not exceed `hi`, since no value would then be in range.
    constexpr FieldRule with_range(double lo, double hi) const
    {
        FieldRule r = *this;
        r.min = lo;
        r.max = hi;
        return r;
    }
};

namespace field_rules {
// For fields with no numeric limit in the table. Numeric text is accepted here: "100" for
// `message_queue_maxsize` loads as 100, whereas the same text in a Compared field would mark it.
constexpr FieldRule plain()
{
    return {};
}
// Both bounds have to count as inside the range, because some defaults sit exactly on one:
// `window_height` is 100 with a minimum of 100, and `opacity` is 1.0 with a maximum of 1.0.
constexpr FieldRule compared(double lo, double hi)
{
    return FieldRule { LoadRule::Compared }.with_range(lo, hi);
}
// A Compared rule with an open top. `max_reconnect_attempts` uses at_least(-1) so that its default
// of -1 passes while -2 does not.
constexpr FieldRule at_least(double lo)
{
    return compared(lo, std::numeric_limits<double>::infinity());
}
// Choose this over `compared` when numeric text should count as a number. With converted(50,
// 2000), `flash_interval_ms` reads "400" as 400, and null marks the field.
constexpr FieldRule converted(double lo, double hi)
{
    return FieldRule { LoadRule::Converted }.with_range(lo, hi);
}
// Arguments are the two fallbacks first, then the range. Neither fallback is checked against the
// range here, so a new rule should keep both inside it, as the ones in the tables do: lenient(15,
// 15, 5, 120) falls back to 15, which lies between 5 and 120.
constexpr FieldRule lenient(double empty_value, double bad_value, double lo, double hi)
{
    return FieldRule { LoadRule::Lenient, empty_value, bad_value }.with_range(lo, hi);
}
// The 0 merely fills the `empty_value` position so that `bad_value` can be given by position;
// NumberOnly has one fallback for all non-numbers. No range is attached, so the table puts no
// limit on the number itself.
constexpr FieldRule number_only(double bad_value)
{
    return FieldRule { LoadRule::NumberOnly, 0, bad_value };
}
// Stricter than `plain` for a TEXT field: the number 255 would be taken as "255" under Plain but
// becomes "" here. `flash_color` uses it, so a number in the file cannot pass as a colour text.
constexpr FieldRule text_only()
{
    return FieldRule { LoadRule::TextOnly };
}
// Loads like a plain field; the flag changes how the value is stored, not how it is converted.
constexpr FieldRule secret()
{
    FieldRule r;
    r.secret = true;
    return r;
}
// Loads like a plain field. Use it for a setting that must still be understood in existing files
// but should disappear from newly written ones.
constexpr FieldRule read_only()
{
    FieldRule r;
    r.saved = false;
    return r;
}
}

// Runtime counterpart of the type column in the tables, for code that holds a FieldInfo and not
// the member itself. The values match the four VELMORA_FIELD_CPP_ macros one to one, so a new kind
// of field needs an entry in both places.
enum class FieldType
{
    Bool,
    Int,
    Real,
    Text
};

// Static description of one field, in file order.
struct FieldInfo
{
    // A bare pointer that does not own its text, so the characters must live as long as the
    // description. A string literal made from the table's name column meets that.
    const char* name;
    FieldType type;
    // Held by value, so a description can be copied around without depending on the rule it was
    // built from.
    FieldRule rule;
};

// Thrown by `validate` of GUIConfig, MessageConfig, WebSocketConfig and
// LogConfig when a range test meets a value loaded from the file that is not
// a number. The loader treats it as an unreadable configuration and falls
// back to the defaults; it is not a range failure.
class SectionValueError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Value text of the default update manifest; defined with the catalogue.
QString auto_update_manifest_url_default();

// Targets of the token paste in VELMORA_SECTION_MEMBER: INT in a row becomes VELMORA_FIELD_CPP_INT
// and then int. The words in the type column are never used as C++ types themselves, so a word
// without a matching macro here fails to compile at the member declaration.
#define VELMORA_FIELD_CPP_BOOL bool
#define VELMORA_FIELD_CPP_INT int
#define VELMORA_FIELD_CPP_REAL double
#define VELMORA_FIELD_CPP_TEXT QString

// clang-format off
#define VELMORA_GUI_CONFIG_FIELDS(F) \
    F(INT,  font_size, 40, field_rules::compared(10, 100)) \
    F(TEXT, font_family, "SimSun", field_rules::plain()) \
    F(BOOL, font_bold, false, field_rules::plain()) \
    F(BOOL, font_italic, false, field_rules::plain()) \
    F(REAL, text_speed, 4.0, field_rules::compared(0.1, 20.0)) \
    F(TEXT, bg_color, "black", field_rules::plain()) \
    F(TEXT, info_color, "#01FF00", field_rules::plain()) \
    F(REAL, opacity, 1.0, field_rules::compared(0.1, 1.0)) \
    F(INT,  window_width, 1000, field_rules::compared(800, 20000)) \
    F(INT,  window_height, 100, field_rules::compared(100, 5000)) \
    F(INT,  window_x, -1, field_rules::compared(-32768, 32767)) \
    F(INT,  window_y, -1, field_rules::compared(-32768, 32767)) \
    F(BOOL, resizable, true, field_rules::plain()) \
    F(BOOL, vsync_enabled, true, field_rules::plain()) \
    F(INT,  target_fps, 30, field_rules::compared(1, 240)) \
    F(TEXT, timezone, "Asia/Shanghai", field_rules::plain()) \
    F(TEXT, last_seen_changelog_version, "", field_rules::plain()) \
    F(BOOL, use_gpu_rendering, false, field_rules::plain()) \
    F(TEXT, render_backend, "cpu", field_rules::plain()) \
    F(BOOL, always_on_top, false, field_rules::plain()) \
    F(BOOL, borderless, false, field_rules::plain()) \
    F(TEXT, background_image_path, "", field_rules::plain()) \
    F(INT,  background_blur_radius, 12, field_rules::lenient(0, 12, 0, 40)) \
    F(REAL, background_overlay_opacity, 0.35, field_rules::lenient(0.0, 0.35, 0.0, 0.9)) \
    F(TEXT, watermark_text, "", field_rules::plain()) \
    F(TEXT, watermark_angle, "horizontal", field_rules::plain()) \
    F(TEXT, watermark_font_family, "", field_rules::plain()) \
    F(INT,  watermark_font_size, 0, field_rules::number_only(0)) \
    F(TEXT, watermark_position, "diagonal", field_rules::plain()) \
    F(BOOL, auto_update_check_on_startup, true, field_rules::plain()) \
    F(BOOL, auto_update_upgrade_only, true, field_rules::plain()) \
    F(TEXT, auto_update_manifest_url, auto_update_manifest_url_default(), field_rules::plain()) \
    F(INT,  auto_update_timeout_seconds, 15, field_rules::lenient(15, 15, 5, 120)) \
    F(TEXT, auto_update_package_kind, "installer", field_rules::plain()) \
    F(TEXT, last_dismissed_update_offer_version, "", field_rules::plain()) \
    F(BOOL, minimize_to_tray, false, field_rules::plain()) \
    F(BOOL, toast_notifications_enabled, false, field_rules::plain()) \
    F(TEXT, performance_mode, "medium", field_rules::plain()) \
    F(INT,  image_cache_max, 16, field_rules::lenient(16, 16, 4, 32)) \
    F(INT,  text_texture_cache_max, 10, field_rules::lenient(10, 10, 4, 24)) \
    F(INT,  opengl_msaa_samples, 0, field_rules::lenient(0, 0, 0, 8)) \
    F(BOOL, auto_save_settings, false, field_rules::plain())

// Part of the message table, split out for length. Rows are BOOL and on by default except
// `vedad_parse_weatheralarm` and `vedad_parse_typhoon`. The names keep the `_parse_` form because
// `MessageConfig::parse_flag_names` describes the switches by that pattern. A row's name is also
// its JSON key, so renaming one makes an existing file's value for it an ignored key.
#define VELMORA_VEDAD_PARSE_FIELDS(F) \
    F(BOOL, vedad_parse_jma_eew, true, field_rules::plain()) \
    F(BOOL, vedad_parse_jma, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cwa_eew, true, field_rules::plain()) \
    F(BOOL, vedad_parse_sa_eew, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cea, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cea_pr, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cenc, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cwa, true, field_rules::plain()) \
    F(BOOL, vedad_parse_hko, true, field_rules::plain()) \
    F(BOOL, vedad_parse_usgs, true, field_rules::plain()) \
    F(BOOL, vedad_parse_emsc, true, field_rules::plain()) \
    F(BOOL, vedad_parse_bcsf, true, field_rules::plain()) \
    F(BOOL, vedad_parse_gfz, true, field_rules::plain()) \
    F(BOOL, vedad_parse_usp, true, field_rules::plain()) \
    F(BOOL, vedad_parse_kma, true, field_rules::plain()) \
    F(BOOL, vedad_parse_bmkg, true, field_rules::plain()) \
    F(BOOL, vedad_parse_geonet, true, field_rules::plain()) \
    F(BOOL, vedad_parse_tmd, true, field_rules::plain()) \
    F(BOOL, vedad_parse_ingv, true, field_rules::plain()) \
    F(BOOL, vedad_parse_mmd, true, field_rules::plain()) \
    F(BOOL, vedad_parse_kma_eew, true, field_rules::plain()) \
    F(BOOL, vedad_parse_beijing, true, field_rules::plain()) \
    F(BOOL, vedad_parse_yunnan, true, field_rules::plain()) \
    F(BOOL, vedad_parse_ningxia, true, field_rules::plain()) \
    F(BOOL, vedad_parse_jma_volcano, true, field_rules::plain()) \
    F(BOOL, vedad_parse_tsunami, true, field_rules::plain()) \
    F(BOOL, vedad_parse_weatheralarm, false, field_rules::plain()) \
    F(BOOL, vedad_parse_phivolcs, true, field_rules::plain()) \
    F(BOOL, vedad_parse_sgc, true, field_rules::plain()) \
    F(BOOL, vedad_parse_ga, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cenais, true, field_rules::plain()) \
    F(BOOL, vedad_parse_ntwc, true, field_rules::plain()) \
    F(BOOL, vedad_parse_ptwc, true, field_rules::plain()) \
    F(BOOL, vedad_parse_incois, true, field_rules::plain()) \
    F(BOOL, vedad_parse_jma_tsunami, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cat_tsunami, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cwa_tsunami, true, field_rules::plain()) \
    F(BOOL, vedad_parse_early_est, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cmt_usgs, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cmt_emsc, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cmt_cenc, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cmt_ingv, true, field_rules::plain()) \
    F(BOOL, vedad_parse_gsras, true, field_rules::plain()) \
    F(BOOL, vedad_parse_bgs, true, field_rules::plain()) \
    F(BOOL, vedad_parse_ipma, true, field_rules::plain()) \
    F(BOOL, vedad_parse_ssn, true, field_rules::plain()) \
    F(BOOL, vedad_parse_afad, true, field_rules::plain()) \
    F(BOOL, vedad_parse_sed, true, field_rules::plain()) \
    F(BOOL, vedad_parse_noa, true, field_rules::plain()) \
    F(BOOL, vedad_parse_scsn, true, field_rules::plain()) \
    F(BOOL, vedad_parse_iag, true, field_rules::plain()) \
    F(BOOL, vedad_parse_igp, true, field_rules::plain()) \
    F(BOOL, vedad_parse_nepal, true, field_rules::plain()) \
    F(BOOL, vedad_parse_typhoon, false, field_rules::plain()) \
    F(BOOL, vedad_parse_cenc_int, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cmt_gfz, true, field_rules::plain()) \
    F(BOOL, vedad_parse_funvisis, true, field_rules::plain()) \
    F(BOOL, vedad_parse_cheji, true, field_rules::plain()) \
    F(BOOL, vedad_parse_nea, true, field_rules::plain()) \
    F(BOOL, vedad_parse_jma_okiai, true, field_rules::plain())

// Same shape as the list above, with every switch on by default. Many endings appear in both
// lists, for example `_parse_usgs`, and the family prefix is what keeps the members and JSON keys
// distinct once both lists are expanded into one struct.
#define VELMORA_NERITH_PARSE_FIELDS(F) \
    F(BOOL, nerith_parse_cea, true, field_rules::plain()) \
    F(BOOL, nerith_parse_cea_pr, true, field_rules::plain()) \
    F(BOOL, nerith_parse_cwa_eew, true, field_rules::plain()) \
    F(BOOL, nerith_parse_jma_eew, true, field_rules::plain()) \
    F(BOOL, nerith_parse_sa, true, field_rules::plain()) \
    F(BOOL, nerith_parse_kma_eew, true, field_rules::plain()) \
    F(BOOL, nerith_parse_early_est, true, field_rules::plain()) \
    F(BOOL, nerith_parse_weather, true, field_rules::plain()) \
    F(BOOL, nerith_parse_nmefc_tsunami, true, field_rules::plain()) \
    F(BOOL, nerith_parse_cwa_tsunami, true, field_rules::plain()) \
    F(BOOL, nerith_parse_jma_tsunami, true, field_rules::plain()) \
    F(BOOL, nerith_parse_jma_volcano, true, field_rules::plain()) \
    F(BOOL, nerith_parse_usgs_volcano, true, field_rules::plain()) \
    F(BOOL, nerith_parse_usgs_tsunami, true, field_rules::plain()) \
    F(BOOL, nerith_parse_cenc, true, field_rules::plain()) \
    F(BOOL, nerith_parse_ningxia, true, field_rules::plain()) \
    F(BOOL, nerith_parse_yunnan, true, field_rules::plain()) \
    F(BOOL, nerith_parse_shanxi, true, field_rules::plain()) \
    F(BOOL, nerith_parse_beijing, true, field_rules::plain()) \
    F(BOOL, nerith_parse_cwa, true, field_rules::plain()) \
    F(BOOL, nerith_parse_jma, true, field_rules::plain()) \
    F(BOOL, nerith_parse_hko, true, field_rules::plain()) \
    F(BOOL, nerith_parse_kma, true, field_rules::plain()) \
    F(BOOL, nerith_parse_tmd, true, field_rules::plain()) \
    F(BOOL, nerith_parse_mmd, true, field_rules::plain()) \
    F(BOOL, nerith_parse_bmkg, true, field_rules::plain()) \
    F(BOOL, nerith_parse_geonet, true, field_rules::plain()) \
    F(BOOL, nerith_parse_usgs, true, field_rules::plain()) \
    F(BOOL, nerith_parse_emsc, true, field_rules::plain()) \
    F(BOOL, nerith_parse_gfz, true, field_rules::plain()) \
    F(BOOL, nerith_parse_bcsf, true, field_rules::plain()) \
    F(BOOL, nerith_parse_ingv, true, field_rules::plain()) \
    F(BOOL, nerith_parse_usp, true, field_rules::plain()) \
    F(BOOL, nerith_parse_afad, true, field_rules::plain()) \
    F(BOOL, nerith_parse_ipma, true, field_rules::plain()) \
    F(BOOL, nerith_parse_noa, true, field_rules::plain()) \
    F(BOOL, nerith_parse_sed, true, field_rules::plain()) \
    F(BOOL, nerith_parse_scsn, true, field_rules::plain()) \
    F(BOOL, nerith_parse_ipgp, true, field_rules::plain()) \
    F(BOOL, nerith_parse_infp, true, field_rules::plain()) \
    F(BOOL, nerith_parse_isc, true, field_rules::plain()) \
    F(BOOL, nerith_parse_knmi, true, field_rules::plain()) \
    F(BOOL, nerith_parse_ncedc, true, field_rules::plain()) \
    F(BOOL, nerith_parse_lmu, true, field_rules::plain()) \
    F(BOOL, nerith_parse_koeri, true, field_rules::plain()) \
    F(BOOL, nerith_parse_gsras, true, field_rules::plain()) \
    F(BOOL, nerith_parse_csn, true, field_rules::plain()) \
    F(BOOL, nerith_parse_phivolcs, true, field_rules::plain()) \
    F(BOOL, nerith_parse_ssn, true, field_rules::plain()) \
    F(BOOL, nerith_parse_ga, true, field_rules::plain()) \
    F(BOOL, nerith_parse_igepn, true, field_rules::plain()) \
    F(BOOL, nerith_parse_peru, true, field_rules::plain())

// Switches of the smaller families, collected in one list. Three start switched off:
// `eqsc_parse_volcano`, `openquake_parse_cma` and `p2pquake_parse_551`. The last row must not end
// in a backslash, or the following line would join the macro.
#define VELMORA_OTHER_PARSE_FIELDS(F) \
    F(BOOL, eqsc_parse_jma_eew, true, field_rules::plain()) \
    F(BOOL, eqsc_parse_jma_report, true, field_rules::plain()) \
    F(BOOL, eqsc_parse_jma_tsunami, true, field_rules::plain()) \
    F(BOOL, eqsc_parse_cenc, true, field_rules::plain()) \
    F(BOOL, eqsc_parse_cenc_ir, true, field_rules::plain()) \
    F(BOOL, eqsc_parse_cwa, true, field_rules::plain()) \
    F(BOOL, eqsc_parse_hko, true, field_rules::plain()) \
    F(BOOL, eqsc_parse_usgs, true, field_rules::plain()) \
    F(BOOL, eqsc_parse_emsc, true, field_rules::plain()) \
    F(BOOL, eqsc_parse_typhoon, true, field_rules::plain()) \
    F(BOOL, eqsc_parse_volcano, false, field_rules::plain()) \
    F(BOOL, ali_all_parse_nied, true, field_rules::plain()) \
    F(BOOL, ali_all_parse_early_est, true, field_rules::plain()) \
    F(BOOL, ali_all_parse_jma_volcano, true, field_rules::plain()) \
    F(BOOL, ali_all_parse_bmkg, true, field_rules::plain()) \
    F(BOOL, ali_all_parse_cq_eew, true, field_rules::plain()) \
    F(BOOL, openquake_parse_gq, true, field_rules::plain()) \
    F(BOOL, openquake_parse_nmefc, true, field_rules::plain()) \
    F(BOOL, openquake_parse_nmefc_wave, true, field_rules::plain()) \
    F(BOOL, openquake_parse_nmefc_surge, true, field_rules::plain()) \
    F(BOOL, openquake_parse_cma, false, field_rules::plain()) \
    F(BOOL, p2pquake_parse_551, false, field_rules::plain()) \
    F(BOOL, p2pquake_parse_552, true, field_rules::plain()) \
    F(BOOL, krel_parse_krel, true, field_rules::plain()) \
    F(BOOL, krel_parse_krel_cmt, true, field_rules::plain())

// The row macro F is passed on to the three switch lists, so whatever is generated from this table
// covers them too, placed after the message fields in file order. The two default texts in Chinese
// are narrow literals converted by QString, which reads them as UTF-8, so the source and the
// compiler's literal encoding both have to be UTF-8.
#define VELMORA_MESSAGE_CONFIG_FIELDS(F) \
    F(INT,  max_message_length, 0, field_rules::at_least(0)) \
    F(INT,  display_duration, 0, field_rules::at_least(0)) \
    F(INT,  max_warning_inactivity_time, 600, field_rules::at_least(1)) \
    F(INT,  warning_shock_validity_seconds, 300, field_rules::at_least(1)) \
    F(INT,  warning_shock_validity_seconds_nied, 300, field_rules::at_least(1)) \
    F(INT,  warning_shock_validity_seconds_early_est, 600, field_rules::at_least(1)) \
    F(INT,  warning_min_display_seconds, 300, field_rules::compared(1, 900)) \
    F(BOOL, disable_warning_expiry_for_test, false, field_rules::plain()) \
    F(INT,  max_report_inactivity_time, 300, field_rules::at_least(1)) \
    F(INT,  max_other_inactivity_time, 300, field_rules::at_least(1)) \
    F(INT,  message_queue_maxsize, 100, field_rules::plain()) \
    F(INT,  message_buffer_max_size, 40, field_rules::plain()) \
    F(TEXT, no_activity_message, "系统运行中，等待最新地震信息...", field_rules::plain()) \
    F(TEXT, custom_text, "系统运行中，等待最新地震信息...", field_rules::plain()) \
    F(BOOL, use_custom_text, false, field_rules::plain()) \
    F(TEXT, warning_color, "#FF0000", field_rules::plain()) \
    F(TEXT, report_color, "#00FFFF", field_rules::plain()) \
    F(TEXT, custom_text_color, "#01FF00", field_rules::plain()) \
    F(TEXT, default_color, "#01FF00", field_rules::plain()) \
    F(TEXT, weather_warning_color, "#FFF500", field_rules::plain()) \
    F(BOOL, show_one_alert_per_received, false, field_rules::plain()) \
    F(BOOL, force_single_line, true, field_rules::plain()) \
    F(BOOL, custom_text_return_after_warning, false, field_rules::plain()) \
    F(INT,  custom_text_return_seconds, 300, field_rules::compared(1, 3600)) \
    F(BOOL, enable_china_intensity, false, field_rules::plain()) \
    F(BOOL, enable_felt_alert_flow, false, field_rules::plain()) \
    F(BOOL, enable_strong_felt_alert_flow, true, field_rules::plain()) \
    F(INT,  felt_alert_stage1_ms, 1500, field_rules::plain()) \
    F(INT,  felt_alert_stage2_ms, 2500, field_rules::plain()) \
    F(INT,  strong_felt_stage1_ms, 1500, field_rules::plain()) \
    F(INT,  strong_felt_stage2_ms, 2500, field_rules::plain()) \
    F(INT,  alert_flash_interval_ms, 400, field_rules::plain()) \
    F(REAL, openquake_gq_min_magnitude, 4.5, field_rules::plain()) \
    F(REAL, min_report_magnitude, 0.0, field_rules::plain()) \
    F(BOOL, geo_filter_enabled, false, field_rules::plain()) \
    F(REAL, geo_filter_latitude, 39.9042, field_rules::plain()) \
    F(REAL, geo_filter_longitude, 116.4074, field_rules::plain()) \
    F(REAL, geo_filter_radius_km, 1000.0, field_rules::plain()) \
    F(BOOL, weather_region_filter_enabled, false, field_rules::plain()) \
    F(TEXT, weather_region_filter, "", field_rules::plain()) \
    F(TEXT, weather_level_filter, "none", field_rules::plain()) \
    VELMORA_VEDAD_PARSE_FIELDS(F) \
    VELMORA_NERITH_PARSE_FIELDS(F) \
    VELMORA_OTHER_PARSE_FIELDS(F)

// Mixes strict and forgiving rules, and the difference shows when a file value is bad. A null
// `flash_interval_ms` is marked and makes `validate` give false, while a null `tts_rate` simply
// becomes 150. Row order counts as well: `validate` leaves the fields after a failing one
// unrepaired, so moving a strict row changes which fields are still repaired.
#define VELMORA_ALERT_CONFIG_FIELDS(F) \
    F(BOOL, enabled, false, field_rules::plain()) \
    F(REAL, min_magnitude, 3.0, field_rules::at_least(0)) \
    F(INT,  flash_interval_ms, 400, field_rules::converted(50, 2000)) \
    F(TEXT, flash_scope, "scrolling_only", field_rules::plain()) \
    F(INT,  flash_target_screen, -1, field_rules::lenient(-1, -1, -1, std::numeric_limits<double>::infinity())) \
    F(TEXT, flash_color, "#FF0000", field_rules::text_only()) \
    F(INT,  flash_max_alpha, 180, field_rules::converted(30, 255)) \
    F(BOOL, nhk_news_bell_enabled, false, field_rules::plain()) \
    F(TEXT, nhk_news_bell_path, "", field_rules::plain()) \
    F(INT,  nhk_news_bell_repeat, 1, field_rules::lenient(1, 1, 1, 10)) \
    F(BOOL, jma_eew_alert_sound_enabled, true, field_rules::plain()) \
    F(TEXT, jma_eew_alert_sound_path, "", field_rules::plain()) \
    F(INT,  jma_eew_alert_sound_repeat, 2, field_rules::lenient(2, 2, 1, 10)) \
    F(TEXT, alert_feedback_mode, "tts", field_rules::plain()) \
    F(BOOL, felt_tts_enabled, false, field_rules::plain()) \
    F(BOOL, critical_tts_enabled, false, field_rules::plain()) \
    F(INT,  felt_tts_repeat, 1, field_rules::lenient(1, 1, 1, 10)) \
    F(INT,  critical_tts_repeat, 1, field_rules::lenient(1, 1, 1, 10)) \
    F(BOOL, report_tts_enabled, true, field_rules::plain()) \
    F(INT,  report_tts_repeat, 1, field_rules::lenient(1, 1, 1, 10)) \
    F(BOOL, weather_tts_enabled, true, field_rules::plain()) \
    F(INT,  weather_tts_repeat, 1, field_rules::lenient(1, 1, 1, 10)) \
    F(BOOL, tsunami_tts_enabled, true, field_rules::plain()) \
    F(INT,  tsunami_tts_repeat, 1, field_rules::lenient(1, 1, 1, 10)) \
    F(TEXT, tts_playback_mode, "supplement", field_rules::plain()) \
    F(INT,  tts_rate, 150, field_rules::lenient(150, 150, 80, 300)) \
    F(TEXT, tts_voice, "", field_rules::plain()) \
    F(BOOL, tts_include_safety_hint, true, field_rules::plain()) \
    F(TEXT, tts_repeat_policy, "smart", field_rules::plain()) \
    F(INT,  tts_cooldown_seconds, 60, field_rules::lenient(60, 60, 0, 600)) \
    F(TEXT, warning_feedback_policy, "first_received", field_rules::plain())

// `vedad_host_primary_default()` may be named here before its declaration because macro text is
// not compiled until it is expanded. The expansion happens in WebSocketConfig, which therefore has
// to stay below that declaration. A new credential belongs under `secret()` and not `plain()`: the
// flag is what puts it among the names from `secret_field_names`. The ids next to the secrets are
// plain on purpose of the table and are not in that list.
#define VELMORA_WS_CONFIG_FIELDS(F) \
    F(INT,  reconnect_interval, 5, field_rules::at_least(1)) \
    F(INT,  max_reconnect_attempts, -1, field_rules::at_least(-1)) \
    F(INT,  ping_interval, 30, field_rules::at_least(1)) \
    F(INT,  ping_timeout, 10, field_rules::at_least(1)) \
    F(INT,  close_timeout, 5, field_rules::at_least(1)) \
    F(INT,  connection_timeout, 10, field_rules::at_least(1)) \
    F(REAL, startup_stagger_seconds, 1.5, field_rules::at_least(0)) \
    F(TEXT, vedad_token, "", field_rules::secret()) \
    F(TEXT, vedad_cea_app_id, "", field_rules::plain()) \
    F(TEXT, vedad_cea_app_secret, "", field_rules::secret()) \
    F(TEXT, zivor_client_id, "", field_rules::plain()) \
    F(TEXT, zivor_client_secret, "", field_rules::secret()) \
    F(TEXT, eqsc_login_token, "", field_rules::secret()) \
    F(TEXT, nerith_login_token, "", field_rules::secret()) \
    F(TEXT, nerith_refresh_token, "", field_rules::secret()) \
    F(REAL, nerith_refresh_expire_at, 0.0, field_rules::plain()) \
    F(TEXT, vedad_host, vedad_host_primary_default(), field_rules::plain()) \
    F(TEXT, nerith_endpoint_mode, "auto", field_rules::plain())

// `use_volcano_translation` is the one unsaved field in the six tables. A file with the key set to
// true loads as true, but the JSON from `to_json` has four keys and not five, so after a save and
// a fresh load the field is back at its default of false.
#define VELMORA_TRANSLATION_CONFIG_FIELDS(F) \
    F(BOOL, use_place_name_fix, true, field_rules::plain()) \
    F(BOOL, enabled, false, field_rules::plain()) \
    F(TEXT, baidu_app_id, "", field_rules::plain()) \
    F(TEXT, baidu_secret, "", field_rules::secret()) \
    F(BOOL, use_volcano_translation, false, field_rules::read_only())

// `max_log_size` is the one row that can be marked as uncomparable. The text "10" marks it
// although it looks numeric, because Compared does not read text; the number 10 loads normally.
#define VELMORA_LOG_CONFIG_FIELDS(F) \
    F(BOOL, output_to_file, true, field_rules::plain()) \
    F(BOOL, clear_log_on_startup, true, field_rules::plain()) \
    F(BOOL, split_by_date, false, field_rules::plain()) \
    F(INT,  max_log_size, 10, field_rules::compared(1, 1000))
// clang-format on

// DuDav primary host of the deployment (default of `vedad_host`).
QString vedad_host_primary_default();

// Marks of values loaded from the file that a typed field cannot hold
// (see LoadRule::Compared/Converted). Not part of a record's value: two
// records compare equal regardless of their marks.
class UncomparableMarks
{
public:
    // `value_text` keeps the text of the rejected file value, since the typed member cannot hold
    // it and it would otherwise be lost by the time `validate` reports the type error.
    void mark(const char* field, const QString& value_text);
    // Takes the mark of `field` out and returns the value text it held.
    std::optional<QString> take(const char* field);
    // Tells whether a load left anything that `validate` could not compare, without taking a mark
    // out.
    bool empty() const { return m_items.empty(); }
    // Drops the marks and nothing else; the typed fields keep the values they have.
    void clear() { m_items.clear(); }

private:
    // One marked field together with the file value that caused the mark.
    struct Item
    {
        // The pointer is stored, not the characters, so the name must outlive the mark. A name
        // taken from static text such as a string literal does; one from a temporary string would
        // dangle.
        const char* field;
        // May be empty. `take` returns an optional so that a mark with empty text still differs
        // from a field that has no mark.
        QString value_text;
    };
    std::vector<Item> m_items;
};

// Turns F(INT, font_size, 40, ...) into `int font_size = 40;` and ignores the rule. The semicolon
// is part of the macro, which is why table rows have no separators. Rules are written as function
// calls because parentheses shield their commas: compared(10, 100) is one macro argument, while a
// braced list with a comma would be split in two.
#define VELMORA_SECTION_MEMBER(type, name, def, rule) VELMORA_FIELD_CPP_##type name = def;

// Common operations of every section, generated from its field table.
#define VELMORA_SECTION_COMMON(Self, LIST)                                                                   \
    LIST(VELMORA_SECTION_MEMBER)                                                                             \
    /* Field descriptions in file order. */                                                                  \
    static const std::vector<FieldInfo>& fields();                                                           \
    static const FieldInfo* field_info(const QString& name);                                                 \
    /* Names of the secret fields, in field order. */                                                        \
    static QStringList secret_field_names();                                                                 \
    /* The section in file layout (fields that are saved, in order; secrets in plain text). */               \
    ordered_json to_json() const;                                                                            \
    /* Copies every key of `section` that names a field; other keys are ignored. A value                     \
       that is not a JSON object is ignored as a whole. */                                                   \
    void from_json(const ordered_json& section);                                                             \
    /* One field by name, as JSON / from JSON with the load conversion. Unknown name:                        \
       null / false. */                                                                                      \
    ordered_json value(const QString& name) const;                                                           \
    bool set_value(const QString& name, const ordered_json& value);                                          \
    /* Boolean field by name; nothing for an unknown name or a field of another type. */                     \
    std::optional<bool> bool_field(const QString& name) const;                                               \
    bool set_bool_field(const QString& name, bool on);                                                       \
    /* Visits every field in order: f(const FieldInfo&, member&). */                                         \
    template <class Fn> void for_each_field(Fn&& fn);                                                        \
    template <class Fn> void for_each_field(Fn&& fn) const;                                                  \
    bool operator==(const Self& other) const;                                                                \
    bool operator!=(const Self& other) const                                                                 \
    {                                                                                                        \
        return !(*this == other);                                                                            \
    }                                                                                                        \
    UncomparableMarks uncomparable;

struct GUIConfig
{
    // Stands outside the field table, so `for_each_field` does not visit it.
    static constexpr const char* section_key = "GUI_CONFIG";
    // Produces the data members first and then the shared operations. A default-constructed object
    // holds the table's defaults, evaluated at construction where they are calls, as for
    // `auto_update_manifest_url`. The marks are an ordinary member too: copying a section copies
    // its marks with it, even though equality ignores them.
    VELMORA_SECTION_COMMON(GUIConfig, VELMORA_GUI_CONFIG_FIELDS)
    // Tests ranges and repairs in place; false after a logged range failure.
    // Throws SectionValueError for a loaded value that cannot be compared.
    bool validate();
};

// The largest section, since the parse switches are members here. `validate` has three outcomes to
// handle: true, false for a range failure, and a SectionValueError for a marked field.
struct MessageConfig
{
    static constexpr const char* section_key = "MESSAGE_CONFIG";
    VELMORA_SECTION_COMMON(MessageConfig, VELMORA_MESSAGE_CONFIG_FIELDS)
    bool validate();
    // Names of the parse switches (`<family>_parse_<name>`), in field order.
    static QStringList parse_flag_names();
};

// Differs from the GUI, message, connection and log sections in reporting a value that cannot be
// compared through the return value and not by an exception. A caller that relies on catching
// SectionValueError would miss such a failure here and has to test the result.
struct AlertConfig
{
    static constexpr const char* section_key = "ALERT_CONFIG";
    VELMORA_SECTION_COMMON(AlertConfig, VELMORA_ALERT_CONFIG_FIELDS)
    // Repairs every field; a value that cannot be compared or converted is
    // logged and gives false, leaving the later fields unrepaired. Never throws.
    bool validate();
};

// Its numeric limits are all lower bounds, so the table rejects a `ping_interval` of 0 but accepts
// any larger number. `nerith_refresh_expire_at` has no limit, and its default is 0.0.
struct WebSocketConfig
{
    static constexpr const char* section_key = "WS_CONFIG";
    VELMORA_SECTION_COMMON(WebSocketConfig, VELMORA_WS_CONFIG_FIELDS)
    bool validate();
};

// No row uses a Compared or Converted rule, so loading has no value to mark and `validate` has no
// type error to report. Because it can still change the place-name switch, its constant true does
// not mean that the section is unchanged.
struct TranslationConfig
{
    static constexpr const char* section_key = "TRANSLATION_CONFIG";
    VELMORA_SECTION_COMMON(TranslationConfig, VELMORA_TRANSLATION_CONFIG_FIELDS)
    // Always true; translation wins over place-name correction.
    bool validate();
};

// A SectionValueError from `validate` can concern just `max_log_size`, the single field here with
// a range. A number outside 1 to 1000 is a range failure and gives false.
struct LogConfig
{
    static constexpr const char* section_key = "LOG_CONFIG";
    VELMORA_SECTION_COMMON(LogConfig, VELMORA_LOG_CONFIG_FIELDS)
    bool validate();
};

#undef VELMORA_SECTION_COMMON
#undef VELMORA_SECTION_MEMBER

// ---- template members ------------------------------------------------------

#define VELMORA_SECTION_VISIT(type, name, def, rule) fn(infos[i++], this->name);
// Defines both overloads in the header because they are instantiated with the caller's callable.
// Each row becomes one call, and the shared index `i` ties the row to its description: in
// LogConfig, `output_to_file` goes with infos[0] and `max_log_size` with infos[3]. Vector indexing
// is unchecked, so `fields()` must hold one entry per row in the same order. `this->` picks the
// member even if a field shares a name with a local. `fn` is called repeatedly and so is not
// forwarded, and it must accept every member type in the table, which a generic lambda does.
#define VELMORA_SECTION_FOR_EACH(Self, LIST)                                                                 \
    template <class Fn> void Self::for_each_field(Fn&& fn)                                                   \
    {                                                                                                        \
        const auto& infos = fields();                                                                        \
        std::size_t i = 0;                                                                                   \
        LIST(VELMORA_SECTION_VISIT)                                                                          \
    }                                                                                                        \
    template <class Fn> void Self::for_each_field(Fn&& fn) const                                             \
    {                                                                                                        \
        const auto& infos = fields();                                                                        \
        std::size_t i = 0;                                                                                   \
        LIST(VELMORA_SECTION_VISIT)                                                                          \
    }

// Each line has to name the same table as the struct above, or members and descriptions would no
// longer match. A new section needs its own line here; without it the struct still compiles, but
// `for_each_field` is declared with no body and code using it fails to link.
VELMORA_SECTION_FOR_EACH(GUIConfig, VELMORA_GUI_CONFIG_FIELDS)
VELMORA_SECTION_FOR_EACH(MessageConfig, VELMORA_MESSAGE_CONFIG_FIELDS)
VELMORA_SECTION_FOR_EACH(AlertConfig, VELMORA_ALERT_CONFIG_FIELDS)
VELMORA_SECTION_FOR_EACH(WebSocketConfig, VELMORA_WS_CONFIG_FIELDS)
VELMORA_SECTION_FOR_EACH(TranslationConfig, VELMORA_TRANSLATION_CONFIG_FIELDS)
VELMORA_SECTION_FOR_EACH(LogConfig, VELMORA_LOG_CONFIG_FIELDS)

#undef VELMORA_SECTION_FOR_EACH
#undef VELMORA_SECTION_VISIT

}
