#pragma once

// City outlines for the station intensity map, read from the shipped GeoJSON
// and kept per file and modification time for the life of the process.

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

namespace velmora {

struct MapOutline
{
    QVector<QPointF> points; // (longitude, latitude)
    QRectF box; // bounding box in degrees
};

using MapOutlines = std::vector<MapOutline>;

// Every ring of the "city" features of a GeoJSON document; nothing for a
// document that is not an object. Throws on unreadable JSON.
MapOutlines parse_city_outlines(const QByteArray& geojson);

// The outlines of `path`, from the cache when the file is unchanged; empty
// (with a warning) when the file is missing or unreadable.
std::shared_ptr<const MapOutlines> load_city_outlines(const QString& path);

}
