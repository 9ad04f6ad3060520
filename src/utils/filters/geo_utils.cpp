/*
 * Decides whether a parsed event record passes the configured magnitude, distance and weather
 * settings. should_accept_message runs three filters in turn over one record and one
 * FilterSettings; each lets through records outside its subject, so a rejection comes only from a
 * filter that applies. The overloads taking MessageConfig or Config reduce to the FilterSettings
 * form, which keeps the rules in one place. The magnitude and distance filters share the same view
 * of a record's type and of what is not a quake, while the weather filter searches text joined
 * from the record and its raw data. Nothing is kept between calls except compiled patterns and
 * constant lists.
 */
#include "utils/filters/geo_utils.h"

#include "config/config.h"

#include "base/pycompat.h"
#include "base/rule_values.h"
#include "record/record_keys.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace velmora {

using namespace rule_values;

namespace {

constexpr double kPi = 3.14159265358979323846;

double radians(double deg)
{
    return deg * kPi / 180.0;
}

QString str_value(const QVariantMap& m, const QString& key)
{
    return m.value(key).toString();
}

// Given type, else the record's own, else "report".
QString effective_type(const ParsedData& parsed_data, const QString& message_type)
{
    if (!message_type.isEmpty())
        return message_type;
    // An untyped record counts as a report, so the magnitude filter applies to it and the distance
    // filter demands coordinates from it.
    const QString own = trimmed_text(parsed_data.value(keys::type));
    return own.isEmpty() ? QStringLiteral("report") : own;
}

// Number of a record field where absent or empty means 0.
std::optional<double> number_or_zero(const QVariant& v)
{
    // Empty and unreadable stay distinct: an empty value gives 0 here, while to_number's result
    // can be an empty optional, which callers test for.
    if (!truthy(v))
        return 0.0;
    return to_number(v);
}

// Gathers the non-empty texts of the record's own keys first, then those of its raw data when that
// is a map. The order matters to callers that take the leftmost match, and the joining space keeps
// a keyword or code from forming across two fields.
QString joined_texts(const QVariantMap& record, const QStringList& keys, const QStringList& raw_keys)
{
    QStringList parts;
    for (const QString& k : keys) {
        const QString t = trimmed_text(record.value(k));
        if (!t.isEmpty())
            parts << t;
    }
    const QVariant raw = record.value(keys::raw_data);
    if (raw.userType() == QMetaType::QVariantMap) {
        const QVariantMap m = raw.toMap();
        for (const QString& k : raw_keys) {
            const QString t = trimmed_text(m.value(k));
            if (!t.isEmpty())
                parts << t;
        }
    }
    return parts.join(QLatin1Char(' '));
}

QRegularExpression unicode_re(const QString& pattern, bool ignore_case = false)
{
    return py::re(pattern,
        ignore_case ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
}

}

// Every config overload below gets its settings through this copy, so a field added to
// FilterSettings must be filled here too or those overloads will not see the configured value.
FilterSettings FilterSettings::from(const MessageConfig& m)
{
    FilterSettings f;
    f.min_report_magnitude = m.min_report_magnitude;
    f.geo_filter_enabled = m.geo_filter_enabled;
    f.geo_filter_latitude = m.geo_filter_latitude;
    f.geo_filter_longitude = m.geo_filter_longitude;
    f.geo_filter_radius_km = m.geo_filter_radius_km;
    f.weather_region_filter_enabled = m.weather_region_filter_enabled;
    f.weather_region_filter = m.weather_region_filter;
    f.weather_level_filter = m.weather_level_filter;
    return f;
}

// Great-circle distance from coordinates in degrees. Longitudes need no wrapping, because the
// squared sine of the half difference repeats every 360 degrees: 179 and -179 differ by 358 but
// come out as 2 degrees apart.
double haversine_km(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = radians(lat1);
    const double p2 = radians(lat2);
    const double dp = p2 - p1;
    const double dl = radians(lon2 - lon1);
    const double a
        = std::pow(std::sin(dp / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
    // Rounding can push the root slightly above 1 for points on opposite sides of the globe, where
    // asin would return NaN; the cap keeps the result at half the circumference.
    return 2 * EARTH_RADIUS_KM * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<std::pair<double, double>> event_coordinates(const ParsedData& parsed_data)
{
    const auto lat = number_or_zero(parsed_data.value(keys::latitude));
    const auto lon = number_or_zero(parsed_data.value(keys::longitude));
    if (!lat || !lon)
        return std::nullopt;
    // Missing fields were read as 0, so the pair 0, 0 means no location. Both must be zero: an
    // event on the equator at 0, 120 keeps its coordinates.
    if (*lat == 0.0 && *lon == 0.0)
        return std::nullopt;
    return std::make_pair(*lat, *lon);
}

std::optional<std::pair<double, double>> event_coordinates(const QVariant& parsed_data)
{
    if (parsed_data.userType() != QMetaType::QVariantMap)
        return std::nullopt;
    return event_coordinates(parsed_data.toMap());
}

// Marks records the magnitude filter must not judge and that the distance filter may pass without
// coordinates.
bool is_non_quake_report(const ParsedData& parsed_data)
{
    if (truthy(parsed_data.value(keys::is_tsunami)) || truthy(parsed_data.value(keys::is_typhoon))
        || truthy(parsed_data.value(keys::nerith_typhoon)))
        return true;
    // DuDav typhoon reports come as plain reports with magnitude 0 and carry
    // neither typhoon flag; the formatter already treats them as typhoons.
    return norm_source_type(parsed_data.value(keys::source_type)) == QStringLiteral("vedad_typhoon");
}

bool passes_magnitude_filter(
    const ParsedData& parsed_data, const FilterSettings& settings, const QString& message_type)
{
    if (effective_type(parsed_data, message_type) != QStringLiteral("report"))
        return true;
    if (is_non_quake_report(parsed_data))
        return true;
    // A NaN or infinite setting turns into 0, which switches the filter off instead of rejecting
    // every report.
    const double floor = std::isfinite(settings.min_report_magnitude) ? settings.min_report_magnitude : 0.0;
    if (floor <= 0)
        return true;
    // The floor is above 0 from here on, so a report without a magnitude reads as 0 and is
    // rejected, as is one whose magnitude cannot be read. With a floor of 4.5, a report of exactly
    // 4.5 passes.
    const auto magnitude = number_or_zero(parsed_data.value(keys::magnitude));
    if (!magnitude)
        return false;
    return *magnitude >= floor;
}

bool passes_geo_filter(
    const ParsedData& parsed_data, const FilterSettings& settings, const QString& message_type)
{
    if (!settings.geo_filter_enabled)
        return true;
    const QString type = effective_type(parsed_data, message_type);
    if (type == QStringLiteral("weather")
        || str_value(parsed_data, keys::source_type) == QStringLiteral("weatheralarm"))
        return true;
    const auto coords = event_coordinates(parsed_data);
    // Without a location, only quake reports and warnings are rejected; tsunami and typhoon
    // records and other types pass, since distance cannot be judged for them. This comes before
    // the settings are checked, so it holds whatever centre or radius is configured.
    if (!coords) {
        const bool quake_type = type == QStringLiteral("report") || type == QStringLiteral("warning");
        return !(quake_type && !is_non_quake_report(parsed_data));
    }
    // A radius of 0 stands for the default of 1000 km, not for a circle of no size.
    double radius = settings.geo_filter_radius_km;
    if (radius == 0.0)
        radius = 1000.0;
    // A centre or radius that is not finite cannot give a usable comparison, so the filter lets
    // the record through, as it does for a negative radius below.
    if (!std::isfinite(settings.geo_filter_latitude) || !std::isfinite(settings.geo_filter_longitude)
        || !std::isfinite(radius))
        return true;
    if (radius < 0)
        return true;
    const double distance = haversine_km(
        settings.geo_filter_latitude, settings.geo_filter_longitude, coords->first, coords->second);
    return distance <= radius;
}

// Splits the setting at ASCII and Chinese separators or whitespace and drops pieces shorter than
// two characters, which would match far too much text. Length is counted in code points, so a rare
// character stored as a surrogate pair still counts as one.
QStringList weather_region_keywords(const QString& setting)
{
    static const QRegularExpression separators = unicode_re(QStringLiteral("[,，;；、\\s]+"));
    QStringList out;
    for (const QString& piece : setting.trimmed().split(separators, Qt::SkipEmptyParts))
        if (piece.toUcs4().size() >= 2)
            out << piece;
    return out;
}

// Tries the keyword as written, then without its administrative suffix, so "朝阳区" also finds text
// that only says "朝阳". The shortened form must keep two characters: "沙市" would leave "沙" and is
// therefore matched only in full.
bool weather_region_keyword_matches(const QString& keyword, const QString& search_text)
{
    const QString kw = keyword.trimmed();
    const int kw_len = kw.toUcs4().size();
    if (kw_len < 2 || search_text.isEmpty())
        return false;
    if (search_text.contains(kw))
        return true;
    // Longer suffixes must stay ahead of the shorter ones they end with, because the loop stops at
    // the first hit: "恩施自治州" becomes "恩施", whereas testing "州" first would leave "恩施自治".
    static const QStringList suffixes { QStringLiteral("自治州"), QStringLiteral("自治县"),
        QStringLiteral("自治区"), QStringLiteral("地区"), QStringLiteral("林区"), QStringLiteral("市"),
        QStringLiteral("县"), QStringLiteral("区"), QStringLiteral("旗"), QStringLiteral("盟"),
        QStringLiteral("州") };
    QString core = kw;
    for (const QString& suffix : suffixes) {
        if (kw.endsWith(suffix) && kw_len > suffix.toUcs4().size()) {
            core = kw.left(kw.size() - suffix.size());
            break;
        }
    }
    return core != kw && core.toUcs4().size() >= 2 && search_text.contains(core);
}

// The result is on the scale of weather_level_rank, so the two must change together. Any other
// setting gives 0, which the weather filter takes as no minimum.
int weather_level_min_rank(const QString& setting)
{
    if (setting == QStringLiteral("yellow_up"))
        return 2;
    if (setting == QStringLiteral("orange_up"))
        return 3;
    if (setting == QStringLiteral("red"))
        return 4;
    return 0;
}

int weather_level_rank(const QString& level)
{
    static const QStringList order { QStringLiteral("blue"), QStringLiteral("yellow"),
        QStringLiteral("orange"), QStringLiteral("red") };
    // The list order is the ranking, blue 1 to red 4; indexOf returns -1 for an unknown level,
    // which becomes 0.
    return order.indexOf(level) + 1;
}

bool passes_weather_filter(
    const ParsedData& parsed_data, const FilterSettings& settings, const QString& message_type)
{
    const QString type = message_type.isEmpty() ? str_value(parsed_data, keys::type) : message_type;
    if (type != QStringLiteral("weather")
        && str_value(parsed_data, keys::source_type) != QStringLiteral("weatheralarm"))
        return true;
    // Typhoon records skip both the region and the level test.
    if (truthy(parsed_data.value(keys::is_typhoon)))
        return true;
    if (settings.weather_region_filter_enabled) {
        const QStringList keywords = weather_region_keywords(settings.weather_region_filter);
        // A setting that yields no usable keyword leaves the region test off, even when it is
        // enabled.
        if (!keywords.isEmpty()) {
            const QString text = joined_texts(parsed_data,
                { keys::place_name, keys::title, keys::description, keys::headline },
                { keys::headline, keys::title, keys::description, QStringLiteral("senderName"),
                    QStringLiteral("areaDesc"), QStringLiteral("area") });
            // One matching keyword is enough. A record with no text matches none and is rejected.
            bool any = false;
            for (const QString& kw : keywords) {
                if (weather_region_keyword_matches(kw, text)) {
                    any = true;
                    break;
                }
            }
            if (!any)
                return false;
        }
    }
    const int min_rank = weather_level_min_rank(settings.weather_level_filter);
    if (min_rank > 0) {
        const QString level = extract_weather_level(parsed_data);
        // Once a minimum is set, a record whose level cannot be found is rejected too. With
        // "orange_up" the minimum is 3, so yellow at 2 fails and red at 4 passes.
        if (level.isEmpty() || weather_level_rank(level) < min_rank)
            return false;
    }
    return true;
}

// A record must pass all three, but usually few of them have a say: one of type "weather" passes
// the first two untouched and is decided by the weather filter alone.
bool should_accept_message(
    const ParsedData& parsed_data, const FilterSettings& settings, const QString& message_type)
{
    return passes_magnitude_filter(parsed_data, settings, message_type)
        && passes_geo_filter(parsed_data, settings, message_type)
        && passes_weather_filter(parsed_data, settings, message_type);
}

// Looks for a warning colour in four passes, from coded forms to loose words, and returns an empty
// string when none hits. The order of the passes outranks the order of the fields: an icon code in
// the raw data beats a colour word in the record's own level field. Within one pass the leftmost
// match wins.
QString extract_weather_level(const QVariant& parsed_data)
{
    if (parsed_data.userType() != QMetaType::QVariantMap)
        return QString();
    const QString text = joined_texts(parsed_data.toMap(),
        { keys::weather_level, keys::warning_type, keys::title, keys::place_name, keys::description },
        { keys::type, QStringLiteral("severity"), keys::headline, keys::title, keys::description,
            QStringLiteral("level") });
    if (text.isEmpty())
        return QString();

    // CMA icon codes end in 1 (red) .. 4 (blue).
    static const QRegularExpression icon_re = unicode_re(QStringLiteral("\\bp00\\d{4}([1-4])\\b"), true);
    // For example "p0005002" splits into p00, 0500 and 2, giving orange. The pattern captures only
    // 1 to 4, so the empty slot 0 in the table is never read.
    auto m = icon_re.match(text);
    if (m.hasMatch()) {
        static const char* by_digit[] = { "", "red", "orange", "yellow", "blue" };
        return QString::fromLatin1(by_digit[m.captured(1).toInt()]);
    }
    // Short codes count the other way round: 1 blue .. 4 red.
    static const QRegularExpression short_re
        = unicode_re(QStringLiteral("(?:^|[\\s_/\\-])\\d{3}([1-4])(?=$|[\\s_/\\-])"));
    // The code must stand alone between separators or text ends: "0502" ends in 2 and gives
    // yellow, where an icon code ending in 2 means orange.
    m = short_re.match(text);
    if (m.hasMatch()) {
        static const char* by_digit[] = { "", "blue", "yellow", "orange", "red" };
        return QString::fromLatin1(by_digit[m.captured(1).toInt()]);
    }
    // Folds case because the patterns ignore it. Blue is the fallthrough, so pass in only words
    // that the two patterns below can capture.
    auto level_of = [](QString word) {
        word = word.toLower();
        if (word == QStringLiteral("red") || word == QStringLiteral("红色"))
            return QStringLiteral("red");
        if (word == QStringLiteral("orange") || word == QStringLiteral("橙色"))
            return QStringLiteral("orange");
        if (word == QStringLiteral("yellow") || word == QStringLiteral("黄色"))
            return QStringLiteral("yellow");
        return QStringLiteral("blue"); // blue, white, 蓝色, 白色
    };
    // The boundary after the word keeps "reduced risk, yellow alert" from reading as red. An
    // English colour found here wins even over a Chinese one earlier in the text.
    static const QRegularExpression word_re
        = unicode_re(QStringLiteral("(blue|yellow|orange|red|white)\\b"), true);
    m = word_re.match(text);
    if (m.hasMatch())
        return level_of(m.captured(1));
    // Last resort, with no boundary required: it covers the Chinese names and English colours run
    // together with other letters.
    static const QRegularExpression any_re
        = unicode_re(QStringLiteral("(红色|橙色|黄色|蓝色|白色|red|orange|yellow|blue|white)"), true);
    m = any_re.match(text);
    if (m.hasMatch())
        return level_of(m.captured(1));
    return QString();
}

bool should_accept_message(
    const ParsedData& parsed_data, const MessageConfig& message_config, const QString& message_type)
{
    return should_accept_message(parsed_data, FilterSettings::from(message_config), message_type);
}

bool passes_magnitude_filter(
    const ParsedData& parsed_data, const MessageConfig& message_config, const QString& message_type)
{
    return passes_magnitude_filter(parsed_data, FilterSettings::from(message_config), message_type);
}

bool passes_geo_filter(
    const ParsedData& parsed_data, const MessageConfig& message_config, const QString& message_type)
{
    return passes_geo_filter(parsed_data, FilterSettings::from(message_config), message_type);
}

bool passes_weather_filter(
    const ParsedData& parsed_data, const MessageConfig& message_config, const QString& message_type)
{
    return passes_weather_filter(parsed_data, FilterSettings::from(message_config), message_type);
}

bool should_accept_message(const ParsedData& parsed_data, const Config& config, const QString& message_type)
{
    return should_accept_message(parsed_data, config.message_config(), message_type);
}

bool passes_magnitude_filter(const ParsedData& parsed_data, const Config& config, const QString& message_type)
{
    return passes_magnitude_filter(parsed_data, config.message_config(), message_type);
}

bool passes_geo_filter(const ParsedData& parsed_data, const Config& config, const QString& message_type)
{
    return passes_geo_filter(parsed_data, config.message_config(), message_type);
}

bool passes_weather_filter(const ParsedData& parsed_data, const Config& config, const QString& message_type)
{
    return passes_weather_filter(parsed_data, config.message_config(), message_type);
}

}
