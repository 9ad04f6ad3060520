#pragma once

// What the program knows about each source type (a record's `source_type`),
// in one table: organisation, feed, intensity scale, sound tier, place-name
// policy, validity window, parse switches and the wording a type brings.
// A new feed adds its adapter, one row here and its catalogue entry.
//
// Lookups are exact: each rule normalises the spelling the way it always has
// (most trim and lower-case, the validity window only trims).

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velmora::source_types {

// The feed that alone delivers a type; Shared for the aggregate feeds' types.
enum class Feed
{
    Shared,
    Wolfx,
    Eqsc,
    PancakesApi,
    P2pQuake,
    Krel,
    Nowquake,
};

// The scale the type states its intensity on; Unstated reads as Chinese intensity.
enum class Scale
{
    Unstated,
    JmaShindo,
    CwaIntensity,
};

enum class Sound
{
    None,
    JmaEewAlert, // 警報/予報 read from the record
    NewsBell,
};

enum class PlaceNames
{
    Translate, // corrected from the FE regions or translated
    ChineseSource, // already named in Chinese
    JmaOriginal, // named by the JMA the way the user reads them
    OwnRegionTables, // corrected from its own region tables, never the FE ones
};

// Which message setting holds the early-warning validity window.
enum class Validity
{
    Standard,
    Nied,
    EarlyEst,
};

// The report layout beyond the plain earthquake line.
enum class Layout
{
    Earthquake,
    Typhoon,
    Cmt,
    IntensityReport,
};

enum class Tsunami
{
    None,
    Other, // the organisation is the whole header
    Jma, // place, magnitude and the JMA forecast areas
    Nmefc, // epicentre from the subtitle
};

enum Trait : unsigned
{
    NoTraits = 0,
    FeedName = 1u << 0, // a connection's name, never a record's type
    EarlyWarning = 1u << 1, // the display order's warning group
    MaxShindoReport = 1u << 2, // "最大震度" in reports
    OwnSourceKey = 1u << 3, // single records are filed under the type itself
    FinalReport = 1u << 4, // states "最终报"
    JmaAreaSummary = 1u << 5, // appends the per-area intensity list
};

struct SourceTypeInfo
{
    const char* type = "";
    const char* organization = nullptr;
    Feed feed = Feed::Shared;
    unsigned traits = NoTraits;
    Scale scale = Scale::Unstated;
    Sound sound = Sound::None;
    PlaceNames places = PlaceNames::Translate;
    Validity validity = Validity::Standard;
    Layout layout = Layout::Earthquake;
    Tsunami tsunami = Tsunami::None;
    const char* vedad_switch = nullptr; // DuDav parse switch
    const char* feed_switch = nullptr; // parse switch of the type's own feed
    const char* wolfx_frame = nullptr; // Wolfx frame `type` that yields it
    const char* filed_by = nullptr; // organisation under which untyped records are filed here
    const char* warning_name = nullptr; // "【…预警】" when the record names no organisation
    const char* warning_header = nullptr;
    const char* report_header = nullptr;
    const char* weather_header = nullptr;

    bool has(Trait t) const { return (traits & t) != 0; }
};

// Every row in table order (organisation rows first, in their label order).
const std::vector<SourceTypeInfo>& all();
const SourceTypeInfo* find(const QString& type);
const SourceTypeInfo* find_by_wolfx_frame(const QString& frame_type);
const SourceTypeInfo* find_filed_by(const QString& organization);

// Types whose row satisfies `pred`, in table order.
QStringList types_where(bool (*pred)(const SourceTypeInfo&));

bool rings_news_bell(const QString& type);
bool is_jma_eew(const QString& type);
bool reports_max_shindo(const QString& type);
// Japanese or Taiwanese scale: no Chinese estimate wording, no alert sequence.
bool on_jp_tw_scale(const QString& type);
bool keeps_original_place_name(const QString& type);
bool has_own_region_tables(const QString& type);
bool is_own_source_key(const QString& type);
bool states_final_report(const QString& type);
bool has_jma_area_summary(const QString& type);
bool is_early_warning(const QString& type);
// Record types of the Wolfx, EQSC, PancakesAPI and P2PQuake feeds.
bool under_aux_master(const QString& type);

// Shared for types outside the table.
Feed feed_of(const QString& type);
Validity validity_of(const QString& type);
Layout layout_of(const QString& type);
Tsunami tsunami_of(const QString& type);

QString organization(const QString& type);
std::optional<QString> vedad_switch(const QString& type);
// The parse switch of a type delivered by `feed` alone.
std::optional<QString> feed_switch(const QString& type, Feed feed);
// Row texts; "" when the row has none.
QString warning_name(const QString& type);
QString warning_header(const QString& type);
QString report_header(const QString& type);
QString weather_header(const QString& type);

}
