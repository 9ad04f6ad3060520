#pragma once

// Acceptance filters the user sets: magnitude floor for earthquake reports,
// a circle around a chosen point, and region keywords and a minimum level
// for weather warnings. All are off by default.

#include "config/config_sections.h"
#include "record/parsed_data.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <utility>

namespace velmora {

class Config;

// The message settings the filters read, taken from the message section of
// the configuration at each call.
struct FilterSettings
{
    double min_report_magnitude = 0.0;
    bool geo_filter_enabled = false;
    double geo_filter_latitude = 39.9042;
    double geo_filter_longitude = 116.4074;
    double geo_filter_radius_km = 1000.0;
    bool weather_region_filter_enabled = false;
    QString weather_region_filter;
    QString weather_level_filter = QStringLiteral("none");

    static FilterSettings from(const MessageConfig& message_config);
};

constexpr double EARTH_RADIUS_KM = 6371.0;

double haversine_km(double lat1, double lon1, double lat2, double lon2);

// (latitude, longitude), or nothing when unreadable or both 0.
std::optional<std::pair<double, double>> event_coordinates(const QVariant& parsed_data);
std::optional<std::pair<double, double>> event_coordinates(const ParsedData& parsed_data);

// Tsunami and typhoon reports carry no quake magnitude or, often, position.
bool is_non_quake_report(const ParsedData& parsed_data);

bool passes_magnitude_filter(
    const ParsedData& parsed_data, const FilterSettings& settings, const QString& message_type = QString());
bool passes_geo_filter(
    const ParsedData& parsed_data, const FilterSettings& settings, const QString& message_type = QString());
bool passes_weather_filter(
    const ParsedData& parsed_data, const FilterSettings& settings, const QString& message_type = QString());
// Magnitude, then circle, then weather; the first refusal decides.
bool should_accept_message(
    const ParsedData& parsed_data, const FilterSettings& settings, const QString& message_type = QString());

// The same filters reading the message section of the configuration.
bool should_accept_message(const ParsedData& parsed_data, const MessageConfig& message_config,
    const QString& message_type = QString());
bool passes_magnitude_filter(const ParsedData& parsed_data, const MessageConfig& message_config,
    const QString& message_type = QString());
bool passes_geo_filter(const ParsedData& parsed_data, const MessageConfig& message_config,
    const QString& message_type = QString());
bool passes_weather_filter(const ParsedData& parsed_data, const MessageConfig& message_config,
    const QString& message_type = QString());

// The same, reading the process-wide configuration object (a copy of its section).
bool should_accept_message(
    const ParsedData& parsed_data, const Config& config, const QString& message_type = QString());
bool passes_magnitude_filter(
    const ParsedData& parsed_data, const Config& config, const QString& message_type = QString());
bool passes_geo_filter(
    const ParsedData& parsed_data, const Config& config, const QString& message_type = QString());
bool passes_weather_filter(
    const ParsedData& parsed_data, const Config& config, const QString& message_type = QString());

// The user's region keywords in their order, pieces of 2 characters or more.
QStringList weather_region_keywords(const QString& setting);
bool weather_region_keyword_matches(const QString& keyword, const QString& search_text);
// Minimum level rank of a level setting: none 0, yellow_up 2, orange_up 3, red 4.
int weather_level_min_rank(const QString& setting);
// "blue", "yellow", "orange" or "red" (rank 1..4), or "" when none is found.
QString extract_weather_level(const QVariant& parsed_data);
int weather_level_rank(const QString& level);

}
