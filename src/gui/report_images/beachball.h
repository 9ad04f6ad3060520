#pragma once

// The focal-mechanism diagram (beach ball) of a moment-tensor report: the
// lower-hemisphere equal-area projection of nodal plane 1, compressional
// quadrants in a depth colour, written as a transparent PNG.

#include <QColor>
#include <QImage>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora {

// Angles in degrees, Aki-Richards convention.
struct NodalPlane
{
    double strike = 0.0;
    double dip = 0.0;
    double rake = 0.0;
};

// "strike/dip/rake"; anything but three readable numbers gives nothing.
std::optional<NodalPlane> parse_nodal_plane(const QString& text);

// Focal depth in km from the record (centroid depth first, then depth, else
// 10); no record at all gives 300.
double beachball_focal_depth(const std::optional<QVariantMap>& parsed);

QColor beachball_depth_color(double depth_km);

// File name (no folder) for the event id, or for the angles without one.
QString beachball_file_name(const NodalPlane& plane, const std::optional<QString>& event_id);

// The diagram at `size` pixels; a null image when the plane cannot be drawn.
QImage draw_beachball(const NodalPlane& plane, double depth_km, int size = 200, int linewidth = 2);

// Draws and writes the beach ball; the absolute path, or nothing.
std::optional<QString> render_beachball_to_file(const QString& nodal_plane_1,
    const std::optional<QVariantMap>& parsed_data = std::nullopt,
    const std::optional<QString>& event_id = std::nullopt, int size = 200, int linewidth = 2);

}
