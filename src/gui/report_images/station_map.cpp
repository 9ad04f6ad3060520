/*
 * Draws the intensity map of a report from its station list and stores it as a PNG.
 * render_cenc_station_map_to_file reads the stations, derives the file name and returns at once if
 * that file exists; otherwise it settles the epicentre, checks the coordinates and calls draw_map.
 * There station_map_view fixes the area around the epicentre and station_map_project places
 * outlines, stations and marker in it. Painting runs from back to front, with the painter in
 * Source mode except while text is drawn.
 */
#include "gui/report_images/station_map.h"

#include "gui/report_images/report_image_files.h"
#include "gui/report_images/station_map_outlines.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "base/resource_path.h"
#include "record/record_keys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace velmora {

using namespace py;

namespace {

constexpr double kKmPerDegree = 111.32;
constexpr double kHalfViewKm = 150.0;
// Edges of the map frame in pixels: 976 wide and 928 high. The strip above it takes the start of
// the title.
constexpr double kLeft = 12, kTop = 60, kRight = 988, kBottom = 988;
constexpr int kCanvas = 1000;

// Position in degrees and the estimated intensity, not yet rounded to a level.
struct Station
{
    double lon = 0, lat = 0, estimated = 0;
};

// A value as text; missing or null gives "".
QString text_of(const QVariant& v)
{
    return v.isNull() ? QString() : str(v);
}

double number_or_zero(const QVariant& v)
{
    // Unreadable and missing numbers both become 0.
    return to_float(v).value_or(0.0);
}

// The first key present decides, even with an empty value.
double first_present(const QVariantMap& m, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        const QString key = QString::fromLatin1(k);
        if (m.contains(key))
            return number_or_zero(m.value(key));
    }
    return 0.0;
}

// The record's own coordinate when it has the key, else the upstream one, else
// 0; a value that is not a number stays unreadable (NaN), so no map is drawn
// around a made-up point.
double epicentre_value(
    const QVariantMap& parsed, const QVariantMap& raw, const QString& key, const QString& raw_key)
{
    const QVariant v = parsed.contains(key) ? parsed.value(key) : raw.value(raw_key, 0.0);
    return to_float(v).value_or(qQNaN());
}

// The limits themselves count as on the globe. NaN and infinity fail, which is how an unreadable
// epicentre is caught later.
bool on_the_globe(double lon, double lat)
{
    return std::isfinite(lon) && std::isfinite(lat) && std::fabs(lon) <= 180.0 && std::fabs(lat) <= 90.0;
}

// Accepts a map, or text that parses as a JSON object; a JSON array or broken text does not count.
bool is_object_value(const QVariant& v)
{
    if (static_cast<QMetaType::Type>(v.type()) == QMetaType::QVariantMap)
        return true;
    if (static_cast<QMetaType::Type>(v.type()) == QMetaType::QString) {
        const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
        return doc.isObject();
    }
    return false;
}

// Looks in the record first, then in its raw data. The answer goes into the log line only and has
// no effect on the drawing.
bool has_contour(const QVariantMap& parsed)
{
    for (const char* k : { "cenc_ir_contour_geojson", "contourGeoJson", "contour_geojson" }) {
        if (is_object_value(parsed.value(QString::fromLatin1(k))))
            return true;
    }
    const QVariantMap raw = parsed.value(keys::raw_data).toMap();
    for (const char* k : { "contourGeoJson", "contour_geojson" }) {
        if (is_object_value(raw.value(QString::fromLatin1(k))))
            return true;
    }
    return false;
}

// The size is in pixels, not points, so the layout does not change with the screen resolution.
// Without this family Qt picks a substitute; the boxes still fit, because they are sized from
// measured text.
QFont map_font(int pixel_size, bool bold)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

// The ink box of a text, at least one pixel each way.
QRectF ink_box(const QFont& font, const QString& text)
{
    QRectF box = QFontMetricsF(font).tightBoundingRect(text);
    box.setWidth(std::max<qreal>(1.0, box.width()));
    box.setHeight(std::max<qreal>(1.0, box.height()));
    return box;
}

// Draws `text` so that its ink box starts at `top_left`.
void draw_text_at(QPainter& p, const QFont& font, const QString& text, QPointF top_left, const QColor& color)
{
    // drawText wants the baseline origin, and the ink box is relative to that origin. With a box
    // starting at (1, -18) and a target of (14, 10), the baseline goes to (13, 28).
    const QRectF box = ink_box(font, text);
    // Text needs SourceOver so that its smoothed edges blend with what lies beneath. Source is set
    // again at the end because the shapes drawn next rely on it.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setFont(font);
    p.setPen(color);
    p.drawText(top_left - box.topLeft(), text);
    p.setCompositionMode(QPainter::CompositionMode_Source);
}

// A filled rectangle with rounded corners and a border drawn inside its edge.
void rounded_box(QPainter& p, const QRectF& rect, double radius, const QColor& fill, const QColor& border,
    double border_width)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect, radius, radius);
    // A pen straddles its path, so the path moves in by half the width: a 2 pixel border is inset
    // by 1 and ends exactly at the edge of `rect`.
    const double half = border_width / 2.0;
    p.setPen(QPen(border, border_width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect.adjusted(half, half, -half, -half), radius, radius);
}

// Expects an epicentre on the globe; the caller checks this, since NaN would spread into every
// projected point.
QImage draw_map(
    const QVariantMap& parsed, const std::vector<Station>& stations, double epi_lon, double epi_lat)
{
    QImage img(kCanvas, kCanvas, QImage::Format_ARGB32);
    img.fill(QColor(50, 50, 52, 255));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Shapes replace what lies beneath, so translucent colours stay translucent in the file.
    p.setCompositionMode(QPainter::CompositionMode_Source);

    rounded_box(p, QRectF(QPointF(kLeft, kTop), QPointF(kRight, kBottom)), 10, QColor(50, 50, 52, 255),
        QColor(70, 74, 86, 255), 2);

    const StationMapView view = station_map_view(epi_lon, epi_lat);
    // In degrees with y growing northwards, so the rectangle's "top" is the southern edge.
    const QRectF view_box(QPointF(view.west, view.south), QPointF(view.east, view.north));
    const std::shared_ptr<const MapOutlines> outlines
        = load_city_outlines(get_resource_path(QStringLiteral("data/CN - Maps.geo.json")));
    QPen outline_pen(QColor(150, 154, 164, 200), 1);
    outline_pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(outline_pen);
    p.setBrush(Qt::NoBrush);
    for (const MapOutline& o : *outlines) {
        // QRectF::intersects is false for a box without width or height, such as that of a
        // straight north-south line. The second test keeps such an outline when its corner lies in
        // the view.
        if (!o.box.intersects(view_box) && !view_box.contains(o.box.topLeft()))
            continue;
        QPolygonF line;
        line.reserve(o.points.size());
        for (const QPointF& pt : o.points)
            line.append(station_map_project(view, pt.x(), pt.y()));
        p.drawPolyline(line);
    }

    // Highest first, so where circles overlap the lower intensity lies on top.
    std::vector<Station> order = stations;
    // A stable sort, so stations with equal estimates keep the order of the report.
    std::stable_sort(order.begin(), order.end(),
        [](const Station& a, const Station& b) { return a.estimated > b.estimated; });
    const QFont level_font = map_font(24, true);
    for (const Station& s : order) {
        // One bad coordinate drops only its own circle; the other stations are still drawn.
        if (!on_the_globe(s.lon, s.lat))
            continue;
        const QPointF at = station_map_project(view, s.lon, s.lat);
        const int level = station_intensity_level(s.estimated);
        QColor fill = station_intensity_color(level);
        fill.setAlpha(240);
        p.setPen(QPen(QColor(208, 214, 224, 230), 2));
        p.setBrush(fill);
        p.drawEllipse(at, 16, 16);
        const QString label = QString::number(level);
        const QRectF box = ink_box(level_font, label);
        // Levels 1 to 3 get dark digits, 4 and above light ones.
        const QColor ink = level >= 4 ? QColor(245, 248, 252, 255) : QColor(20, 28, 36, 255);
        // Half the ink box is taken off each way, which centres the visible digits in the circle,
        // not their line height.
        draw_text_at(p, level_font, label, at - QPointF(box.width() / 2, box.height() / 2), ink);
    }

    const QPointF epi = station_map_project(view, epi_lon, epi_lat);
    // Two passes over the same cross, 4 pixels of white and then 2 of red, leave a white edge that
    // keeps the marker visible on coloured circles.
    for (const auto& [color, width] :
        { std::pair<QColor, int>(QColor(250, 250, 250, 255), 4), { QColor(255, 70, 70, 255), 2 } }) {
        p.setPen(QPen(color, width));
        p.drawLine(epi - QPointF(12, 0), epi + QPointF(12, 0));
        p.drawLine(epi - QPointF(0, 12), epi + QPointF(0, 12));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 70, 70, 255));
    p.drawEllipse(epi, 3, 3);
    draw_text_at(
        p, map_font(14, false), QStringLiteral("震中"), epi + QPointF(10, -20), QColor(255, 255, 255, 240));

    // Title and footer last, above outlines, circles and the marker.
    const double magnitude = to_float(parsed.value(keys::magnitude)).value_or(0.0);
    // The three-value arg fills all markers in one go, so a "%1" inside a place name is not
    // replaced again. Trimming removes the leading blank when the time is missing; an unreadable
    // magnitude counts as 0.
    const QString title = QStringLiteral("%1 %2 M%3 烈度速报")
                              .arg(text_of(parsed.value(keys::shock_time)),
                                  text_of(parsed.value(keys::place_name)), fmt_1f(magnitude))
                              .trimmed();
    const QFont title_font = map_font(34, true);
    const QRectF title_ink = ink_box(title_font, title);
    // The box follows the measured title: text starts at (14, 10), which leaves 8 pixels at the
    // sides and 4 above and below.
    rounded_box(p, QRectF(QPointF(6, 6), QPointF(22 + title_ink.width(), 14 + title_ink.height())), 8,
        QColor(32, 34, 42, 235), QColor(230, 232, 236, 220), 2);
    draw_text_at(p, title_font, title, QPointF(14, 10), QColor(245, 247, 250, 255));

    // Starts from the first station instead of 0, so the maximum is always a reported value. Count
    // and maximum include stations skipped above for their coordinates.
    double max_estimated = 0.0;
    for (size_t i = 0; i < stations.size(); ++i)
        max_estimated = i == 0 ? stations[i].estimated : std::max(max_estimated, stations[i].estimated);
    const QString footer
        = QStringLiteral("台站数: %1 | 最大估计烈度: %2").arg(stations.size()).arg(fmt_1f(max_estimated));
    const QFont footer_font = map_font(15, false);
    const QRectF footer_ink = ink_box(footer_font, footer);
    // The footer sits below the title, at 66 or lower. A title 30 pixels high gives 58 and so 66;
    // one of 40 pixels gives 68. At least 11 pixels stay free between the two boxes.
    const double y = std::max(66.0, 10 + title_ink.height() + 18);
    rounded_box(p,
        QRectF(QPointF(14, y - 3), QPointF(14 + footer_ink.width() + 8, y + footer_ink.height() + 3)), 5,
        QColor(36, 38, 46, 180), QColor(120, 126, 138, 180), 1);
    draw_text_at(p, footer_font, footer, QPointF(18, y), QColor(170, 178, 194, 255));
    // The painter has to let go of the image before it is returned.
    p.end();
    return img;
}

}

StationMapView station_map_view(double lon, double lat)
{
    // 150 km are about 1.35 degrees of latitude. A degree of longitude shrinks with the cosine of
    // the latitude, so at 60 degrees the view reaches about 2.69 degrees to each side. The lower
    // limit on the cosine avoids a division by zero at the poles.
    const double dlat = kHalfViewKm / kKmPerDegree;
    const double cos_lat = std::max(0.0001, std::fabs(std::cos(lat * M_PI / 180.0)));
    const double dlon = kHalfViewKm / (kKmPerDegree * cos_lat);
    return { lon - dlon, lat - dlat, lon + dlon, lat + dlat };
}

QPointF station_map_project(const StationMapView& view, double lon, double lat)
{
    // Views from station_map_view span at least 2.69 degrees each way, so the minimum of 1 matters
    // only for views built otherwise.
    const double width = std::max(1.0, view.east - view.west);
    const double height = std::max(1.0, view.north - view.south);
    // Pixel rows grow downwards while latitude grows upwards, hence the subtraction from the
    // bottom edge. The epicentre lands in the middle of the frame, at (500, 524).
    return { kLeft + (lon - view.west) / width * (kRight - kLeft),
        kBottom - (lat - view.south) / height * (kBottom - kTop) };
}

// NaN and infinity give level 1. Clamping comes before the cast, so a huge estimate cannot
// overflow the int: 0.3 gives 1, 4.2 gives 4, 40 gives 12.
int station_intensity_level(double estimated)
{
    if (!std::isfinite(estimated))
        return 1;
    return static_cast<int>(std::clamp(round_half_even(estimated), 1.0, 12.0));
}

QColor station_intensity_color(int level)
{
    static const char* const palette[] = { "#97C7E6", "#00A0E9", "#0068FF", "#4DBF73", "#1E9E5D", "#FFC132",
        "#FF9900", "#FF5E5E", "#FF4E00", "#FF0000", "#B01212", "#FF33CC" };
    // Level 1 is entry 0, so level 6 takes "#FFC132". The clamp keeps a level such as 0 or 13
    // inside the table.
    return QColor(QString::fromLatin1(palette[std::clamp(level, 1, 12) - 1]));
}

// The raw data's list comes first, and the record's own is used when truthy() turns that one down.
// Only a real list with entries counts; JSON text is not parsed here, so an engaged result has at
// least one entry.
std::optional<QVariantList> station_map_stations(const QVariantMap& parsed)
{
    QVariant value;
    const QVariant raw = parsed.value(keys::raw_data);
    if (static_cast<QMetaType::Type>(raw.type()) == QMetaType::QVariantMap)
        value = raw.toMap().value(keys::instrument_intensity_json);
    if (!truthy(value))
        value = parsed.value(keys::cenc_ir_instrument_intensity_json);
    if (static_cast<QMetaType::Type>(value.type()) != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    if (list.isEmpty())
        return std::nullopt;
    return list;
}

// The name doubles as the key for reusing pictures: id, time, place, magnitude and station count
// go into the digest. An update with more stations therefore gets a file of its own.
QString station_map_file_name(const QVariantMap& parsed, int station_count)
{
    const QString key = QStringList { text_of(parsed.value(keys::event_id)),
        text_of(parsed.value(keys::shock_time)), text_of(parsed.value(keys::place_name)),
        float_repr(to_float(parsed.value(keys::magnitude)).value_or(0.0)), QString::number(station_count) }
                            .join(QLatin1Char('|'));
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex();
    return QStringLiteral("cenc_ir_map_%1.png").arg(QString::fromLatin1(digest.left(10)));
}

// Gives nothing when there are no stations, the coordinates are unusable or the save fails. An
// entry that is not an object throws std::runtime_error, which is not caught here, so callers have
// to handle it.
std::optional<QString> render_cenc_station_map_to_file(const QVariantMap& parsed_data)
{
    const std::optional<QVariantList> list = station_map_stations(parsed_data);
    if (!list) {
        log_debug(QStringLiteral("[cenc-ir] 无台站列表，不生成烈度图"));
        return std::nullopt;
    }
    std::vector<Station> stations;
    stations.reserve(static_cast<size_t>(list->size()));
    for (const QVariant& entry : *list) {
        if (static_cast<QMetaType::Type>(entry.type()) != QMetaType::QVariantMap)
            throw std::runtime_error("台站条目不是对象");
        const QVariantMap m = entry.toMap();
        Station s;
        // Spellings are tried in this order. The event's own longitude comes last, so a station
        // without a position falls on the epicentre.
        s.lon = first_present(m, { "stlo", "stLon", "stlng", "lon", "longitude", "evlo" });
        s.lat = first_present(m, { "stla", "stLat", "stlat", "lat", "latitude", "evla" });
        // The estimate key wins as soon as it is present, even with an unreadable value, which
        // then counts as 0.
        const QString est_key
            = m.contains(station_keys::kEstimateInt) ? station_keys::kEstimateInt : station_keys::kInt;
        s.estimated = number_or_zero(m.value(est_key));
        stations.push_back(s);
    }

    const QString path
        = QDir(report_image_folder())
              .absoluteFilePath(station_map_file_name(parsed_data, static_cast<int>(stations.size())));
    // Saving is atomic, so a file found here is a finished picture and the drawing can be skipped.
    if (QFileInfo(path).isFile())
        return path;

    log_info(QStringLiteral("[cenc-ir] 烈度图要素统计: contour=%1, stations=%2")
                 .arg(has_contour(parsed_data) ? QStringLiteral("yes") : QStringLiteral("no"))
                 .arg(stations.size()));

    const QVariantMap raw = parsed_data.value(keys::raw_data).toMap();
    double epi_lon = epicentre_value(parsed_data, raw, keys::longitude, QStringLiteral("epiLon"));
    double epi_lat = epicentre_value(parsed_data, raw, keys::latitude, QStringLiteral("epiLat"));
    // Both near 0 is read as "no epicentre", the value epicentre_value gives for missing keys. A
    // point on the equator at longitude 100 is kept, and NaN fails the comparison and goes on to
    // the check below.
    if (std::fabs(epi_lon) < 0.001 && std::fabs(epi_lat) < 0.001) {
        // The list is not empty and the loop above has accepted each entry as a map, so the first
        // one can be read directly. Its event position is preferred to the station's own.
        const QVariantMap first = list->first().toMap();
        epi_lon = first_present(first, { "evlo", "stlo" });
        epi_lat = first_present(first, { "evla", "stla" });
    }
    // A map around a point that is not on the globe, or without one station
    // that is, would show nothing that belongs to the report.
    if (!on_the_globe(epi_lon, epi_lat)
        || std::none_of(
            stations.begin(), stations.end(), [](const Station& s) { return on_the_globe(s.lon, s.lat); })) {
        log_warning(QStringLiteral("[cenc-ir] 震中或台站坐标超出地图范围，不生成烈度图: 震中 (%1, %2)")
                        .arg(fmt_g(epi_lon), fmt_g(epi_lat)));
        return std::nullopt;
    }

    const QImage img = draw_map(parsed_data, stations, epi_lon, epi_lat);
    QString error;
    // A failed save leaves no partial file, so the next call for this report finds none and draws
    // again.
    if (!save_png_atomically(img, path, &error)) {
        log_warning(QStringLiteral("[cenc-ir] 保存烈度图失败: %1").arg(error));
        return std::nullopt;
    }
    return path;
}

}
