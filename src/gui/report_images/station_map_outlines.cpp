/*
 * Turns city rings from a GeoJSON file into point lists with bounding boxes and keeps the last
 * good result in a single cache slot. load_city_outlines compares the file's canonical path and
 * modification time with the slot and runs parse_city_outlines only when they differ; the parser
 * hands each ring to add_ring. A failure is logged and gives an empty set that is not cached, so
 * the next call tries again. The slot is shared under g_cache_lock, while the outlines are
 * immutable and held by shared pointer, so a caller can keep them after the slot is replaced.
 */
#include "gui/report_images/station_map_outlines.h"

#include "base/logger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <limits>
#include <stdexcept>

namespace velmora {

namespace {

// There is one slot only, so loading two paths in turn parses the file on every call.
struct OutlineCache
{
    QString path;
    QDateTime modified;
    std::shared_ptr<const MapOutlines> outlines;
};

QMutex g_cache_lock;
OutlineCache g_cache;

// Anything but a JSON number counts as 0.0, including the undefined value that at() gives past the
// end of a short pair.
double coordinate(const QJsonValue& v)
{
    return v.isDouble() ? v.toDouble() : 0.0;
}

void add_ring(const QJsonArray& ring, MapOutlines& out)
{
    if (ring.size() < 2)
        return;
    MapOutline outline;
    outline.points.reserve(ring.size());
    // The edges start at the opposite extremes, so the first point sets all four.
    double west = std::numeric_limits<double>::max();
    double east = std::numeric_limits<double>::lowest();
    double south = west;
    double north = east;
    for (const QJsonValue& pv : ring) {
        const QJsonArray pair = pv.toArray();
        const double lon = coordinate(pair.at(0));
        const double lat = coordinate(pair.at(1));
        outline.points.append(QPointF(lon, lat));
        west = std::min(west, lon);
        east = std::max(east, lon);
        south = std::min(south, lat);
        north = std::max(north, lat);
    }
    // South goes in as the top because QRectF's y grows downwards: points (100, 30) and (102, 31)
    // give top 30, bottom 31 and a positive height of 1.
    outline.box = QRectF(QPointF(west, south), QPointF(east, north));
    out.push_back(std::move(outline));
}

}

MapOutlines parse_city_outlines(const QByteArray& geojson)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(geojson, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(error.errorString().toStdString());
    MapOutlines out;
    if (!doc.isObject())
        return out;
    for (const QJsonValue& fv : doc.object().value(QStringLiteral("features")).toArray()) {
        const QJsonObject feature = fv.toObject();
        if (feature.value(QStringLiteral("properties")).toObject().value(QStringLiteral("level")).toString()
            != QLatin1String("city"))
            continue;
        const QJsonObject geometry = feature.value(QStringLiteral("geometry")).toObject();
        const QString type = geometry.value(QStringLiteral("type")).toString();
        const QJsonArray coords = geometry.value(QStringLiteral("coordinates")).toArray();
        if (type == QLatin1String("Polygon")) {
            for (const QJsonValue& ring : coords)
                add_ring(ring.toArray(), out);
        } else if (type == QLatin1String("MultiPolygon")) {
            for (const QJsonValue& polygon : coords) {
                for (const QJsonValue& ring : polygon.toArray())
                    add_ring(ring.toArray(), out);
            }
        }
    }
    return out;
}

std::shared_ptr<const MapOutlines> load_city_outlines(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        log_warning(QStringLiteral("[cenc-ir] 未找到地图文件: %1").arg(path));
        return std::make_shared<const MapOutlines>();
    }
    const QDateTime modified = info.lastModified();
    if (!modified.isValid()) {
        log_warning(QStringLiteral("[cenc-ir] 无法读取地图文件状态: %1").arg(path));
        return std::make_shared<const MapOutlines>();
    }
    const QString resolved = info.canonicalFilePath();
    {
        QMutexLocker lock(&g_cache_lock);
        if (g_cache.outlines && g_cache.path == resolved && g_cache.modified == modified)
            return g_cache.outlines;
    }
    // Parsed outside the lock: two callers may both parse, the later result stays.
    std::shared_ptr<const MapOutlines> outlines;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        outlines = std::make_shared<const MapOutlines>(parse_city_outlines(file.readAll()));
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("[cenc-ir] 读取地图 GeoJSON 失败: %1").arg(QString::fromUtf8(e.what())));
        return std::make_shared<const MapOutlines>();
    }
    QMutexLocker lock(&g_cache_lock);
    // The time was read before the contents, so a file rewritten in between no longer matches the
    // slot and is parsed again.
    g_cache = { resolved, modified, outlines };
    return outlines;
}

}
