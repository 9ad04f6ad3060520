#pragma once

// The station intensity map of a CENC instrument intensity report: city
// outlines of the 300 km around the epicentre, one circle per station in its
// intensity colour, the epicentre mark, a title and a footer.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace velmora {

struct StationMapView
{
    double west = 0, south = 0, east = 0, north = 0;
};

// The box of 150 km on every side of the epicentre.
StationMapView station_map_view(double lon, double lat);

// Map panel position of a point of the view (north up, stretched to the panel).
QPointF station_map_project(const StationMapView& view, double lon, double lat);

// A station's intensity level: rounded half to even, then 1 ... 12.
int station_intensity_level(double estimated);

QColor station_intensity_color(int level);

// The record's station list, or nothing when it is missing, not a list or empty.
std::optional<QVariantList> station_map_stations(const QVariantMap& parsed);

// File name (no folder) for the report, from its identity and station count.
QString station_map_file_name(const QVariantMap& parsed, int station_count);

// Draws and writes the map; the absolute path, or nothing. Throws when a
// station entry is not a map.
std::optional<QString> render_cenc_station_map_to_file(const QVariantMap& parsed_data);

}
