/*
 * Turns the text of a nodal plane into a beach ball PNG. render_beachball_to_file parses the
 * angles, picks the file name, draws and saves; the focal depth from the record decides nothing
 * but the fill colour. draw_beachball derives the tension and pressure axes once, sorts the pixels
 * of a small image by the axis they lie closer to, and scales the result to the requested size. A
 * path is returned only after a successful save.
 */
#include "gui/report_images/beachball.h"

#include "gui/report_images/report_image_files.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "base/rule_values.h"
#include "record/record_keys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace velmora {

using namespace py;

namespace {

const QString kTag = QStringLiteral("[沙滩球]");

// Directions in this code are x north, y east, z down.
struct Vec3
{
    double x, y, z;
};

double dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The length must not be zero. Both uses below meet this: the sum and the difference of two
// perpendicular unit vectors have length sqrt(2).
Vec3 unit(const Vec3& v)
{
    const double len = std::sqrt(dot(v, v));
    return { v.x / len, v.y / len, v.z / len };
}

double radians(double deg)
{
    return deg * M_PI / 180.0;
}

// A depth value: a number as it is, a text by its leading run of digits and points.
double depth_from_value(const QVariant& value)
{
    if (rule_values::is_number(value) || value.userType() == QMetaType::Bool) {
        const double d = value.toDouble();
        // Infinite and NaN depths end at the same 10 km as unreadable texts.
        return std::isfinite(d) ? d : 10.0;
    }
    if (static_cast<QMetaType::Type>(value.type()) != QMetaType::QString)
        return 10.0;
    // Only a leading run counts: "12.5km" gives 12.5, while "-5" has no such run and gives 10.
    static const QRegularExpression lead(QStringLiteral("^[0-9.]+"));
    const QRegularExpressionMatch m = lead.match(value.toString().trimmed());
    if (!m.hasMatch())
        return 10.0;
    return to_float(m.captured(0)).value_or(10.0);
}

}

std::optional<NodalPlane> parse_nodal_plane(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // split keeps empty parts, so "120/45/90/" counts as four and is refused.
    const QStringList parts = trimmed.split(QLatin1Char('/'));
    if (parts.size() != 3)
        return std::nullopt;
    double values[3];
    for (int i = 0; i < 3; ++i) {
        const std::optional<double> v = to_float(parts[i]);
        if (!v)
            return std::nullopt;
        values[i] = *v;
    }
    return NodalPlane { values[0], values[1], values[2] };
}

double beachball_focal_depth(const std::optional<QVariantMap>& parsed)
{
    // 300 falls in the deepest colour class, so a missing record draws blue, while a record
    // without any depth gives 10 and draws red.
    if (!parsed)
        return 300.0;
    const QVariantMap raw = parsed->value(keys::raw_data).toMap();
    const QString centroid_key = QStringLiteral("centroidDepth");
    QVariant centroid = raw.value(centroid_key);
    // The raw data's centroid depth comes first, and the record's own is tried when truthy() turns
    // that one down. A centroid that to_float cannot read falls through to the depth keys.
    if (!truthy(centroid))
        centroid = parsed->value(centroid_key);
    if (centroid.isValid() && !centroid.isNull()) {
        if (const std::optional<double> d = to_float(centroid))
            return *d;
    }
    const QString depth_key = keys::depth;
    // Here the key alone decides: an unreadable depth in the raw data gives 10, and the record's
    // own depth is not tried.
    if (raw.contains(depth_key))
        return depth_from_value(raw.value(depth_key));
    if (parsed->contains(depth_key))
        return depth_from_value(parsed->value(depth_key));
    return 10.0;
}

// A limit belongs to the deeper class: 69.9 is red, 70 green, 300 blue.
QColor beachball_depth_color(double depth_km)
{
    if (depth_km < 70.0)
        return QColor(QStringLiteral("#ff0000"));
    if (depth_km < 300.0)
        return QColor(QStringLiteral("#008000"));
    return QColor(QStringLiteral("#0000ff"));
}

QString beachball_file_name(const NodalPlane& plane, const std::optional<QString>& event_id)
{
    if (event_id && !event_id->isEmpty()) {
        // Word characters of any script and hyphens stay, the rest becomes "_": "a/b.c" turns into
        // "a_b_c", so an id cannot lead into another folder.
        static const QRegularExpression unsafe(
            QStringLiteral("[^\\w\\-]"), QRegularExpression::UseUnicodePropertiesOption);
        QString safe = *event_id;
        safe.replace(unsafe, QStringLiteral("_"));
        return QStringLiteral("cmt_beachball_%1.png").arg(cp_left(safe, 32));
    }
    // Without an id the angles name the file, so equal angles give the same digest and share one
    // file.
    const QString key = QStringLiteral("%1_%2_%3")
                            .arg(float_repr(plane.strike), float_repr(plane.dip), float_repr(plane.rake));
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex();
    return QStringLiteral("cmt_beachball_%1.png").arg(QString::fromLatin1(digest.left(12)));
}

QImage draw_beachball(const NodalPlane& plane, double depth_km, int size, int linewidth)
{
    if (size < 1)
        return QImage();
    const double phi = radians(plane.strike);
    const double delta = radians(plane.dip);
    const double lambda = radians(plane.rake);
    // Unit normal of the fault plane, then the unit slip vector. Strike 0, dip 90, rake 0 gives n
    // = (0, 1, 0) and u = (1, 0, 0).
    const Vec3 n { -std::sin(delta) * std::sin(phi), std::sin(delta) * std::cos(phi), -std::cos(delta) };
    const Vec3 u { std::cos(lambda) * std::cos(phi) + std::sin(lambda) * std::cos(delta) * std::sin(phi),
        std::cos(lambda) * std::sin(phi) - std::sin(lambda) * std::cos(delta) * std::cos(phi),
        -std::sin(lambda) * std::sin(delta) };
    // Tension axis n + u and pressure axis n - u. In the example above t is (0.71, 0.71, 0) and p
    // is (-0.71, 0.71, 0), so the north-east and south-west quadrants get the colour.
    const Vec3 t = unit({ n.x + u.x, n.y + u.y, n.z + u.z });
    const Vec3 p = unit({ n.x - u.x, n.y - u.y, n.z - u.z });

    // The per-pixel fill is bounded; larger outputs are enlarged afterwards.
    const int d = std::clamp(size, 64, 128);
    const double c = d / 2.0;
    // With size 200 and line width 2, d is 128, c 64, the margin 4 and r 60, which leaves room for
    // the rim line inside the image.
    const double margin = std::max(2, linewidth + 2);
    const double r = c - margin;
    const QRgb fill = beachball_depth_color(depth_km).rgba();
    const QRgb white = qRgba(255, 255, 255, 255);

    QImage img(d, d, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int j = 0; j < d; ++j) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(j));
        for (int i = 0; i < d; ++i) {
            const double e = (i - c) / r;
            const double nn = (c - j) / r;
            const double rho2 = e * e + nn * nn;
            if (rho2 > 1.0)
                continue;
            // Undoes the equal-area projection. The factor makes v a unit vector, as rho2 * (2 -
            // rho2) + (1 - rho2)^2 = 1: the centre points straight down, the rim is horizontal.
            const double f = std::sqrt(2.0 - rho2);
            const Vec3 v { nn * f, e * f, 1.0 - rho2 };
            const double vt = dot(v, t);
            const double vp = dot(v, p);
            // The first motion has the sign of (v.n)(v.u), which is proportional to vt^2 - vp^2,
            // so comparing the squares is enough.
            row[i] = (vt * vt >= vp * vp) ? fill : white;
        }
    }
    {
        // The block ends the painter before the image is resized or returned.
        QPainter painter(&img);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(QStringLiteral("#333333")), std::max(1, linewidth)));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(c - r, c - r, 2 * r, 2 * r));
    }
    // Sizes below 64 shrink from 64 and sizes above 128 grow from 128; those between were drawn at
    // full size.
    if (size != d)
        return lanczos_resize(img, size, size);
    return img;
}

std::optional<QString> render_beachball_to_file(const QString& nodal_plane_1,
    const std::optional<QVariantMap>& parsed_data, const std::optional<QString>& event_id, int size,
    int linewidth)
{
    const std::optional<NodalPlane> plane = parse_nodal_plane(nodal_plane_1);
    if (!plane) {
        log_warning(QStringLiteral("%1 无法解析节面: %2").arg(kTag, nodal_plane_1));
        return std::nullopt;
    }
    // A horizontal plane (dip 0) leaves strike and rake undefined: there is no
    // mechanism to draw, only a ball split along an arbitrary line.
    if (std::fabs(std::sin(radians(plane->dip))) < 1e-9) {
        log_warning(QStringLiteral("%1 节面倾角无效，不绘制: %2").arg(kTag, nodal_plane_1));
        return std::nullopt;
    }
    const QString path = QDir(report_image_folder()).absoluteFilePath(beachball_file_name(*plane, event_id));
    // Stays false after a null image, a failed save or an exception, so all three reach the
    // removal of the old file.
    bool ok = false;
    try {
        const QImage img = draw_beachball(*plane, beachball_focal_depth(parsed_data), size, linewidth);
        if (!img.isNull()) {
            QString error;
            ok = save_png_atomically(img, path, &error);
            if (!ok)
                log_warning(QStringLiteral("%1 保存图片失败: %2").arg(kTag, error));
        }
    } catch (const std::exception& e) {
        log_exception(QStringLiteral("%1 绘制失败: %2").arg(kTag, QString::fromUtf8(e.what())));
    }
    if (ok)
        return path;
    // Never leave an older picture that would pass for this mechanism.
    QFile::remove(path);
    log_warning(QStringLiteral("%1 没有可用的绘制方式或绘制均失败: %2").arg(kTag, nodal_plane_1));
    return std::nullopt;
}

}
