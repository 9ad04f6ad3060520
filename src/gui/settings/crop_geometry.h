#pragma once

// Arithmetic of the background crop frame, in source pixels. Roundings go to
// the even neighbour on halves; rectangles follow Qt's right/bottom rule.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace velmora::crop {

// Width over height of the frame: absent, zero or negative gives 10, and any
// value is raised to at least 0.05.
double normalized_aspect(std::optional<double> aspect);
// The aspect of a target of `aspect_w` by `aspect_h` (0 gives 1000 and 100).
double target_aspect(int aspect_w, int aspect_h);
// The whole-number sides shown in the hint: 0 becomes 1000 / 100, then at least 1.
int target_side(int value, int fallback);

// The largest frame of the aspect that fits in the source, centred.
QRect initial_crop(const QSize& source, double aspect);
// The frame shrunk to the aspect along its too-long side and kept inside.
QRect clamp_crop(const QRect& crop, const QSize& source, double aspect);
// The frame moved so that its top-left corner is `top_left`, then kept valid.
QRect moved_crop(const QRect& crop, const QPoint& top_left, const QSize& source, double aspect);
// One wheel step around the centre: positive delta grows by 1.08, negative
// shrinks by 1 / 1.08; zero gives nothing.
std::optional<QRect> wheel_crop(const QRect& crop, int delta, const QSize& source, double aspect);

// Between source pixels and the scaled picture at `image_origin`.
QRect source_to_view(const QRect& rect, const QPoint& image_origin, double scale);
QPoint view_to_source(const QPoint& point, const QPoint& image_origin, double scale);

} // namespace velmora::crop
