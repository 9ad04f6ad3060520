/*
 * Computes the crop frame in source pixels and maps it to and from the widget. Creating, moving
 * and resizing a frame all end with sides of at least 1 that fit the picture, and moves and wheel
 * steps share clamp_crop() for that. Aspect is width divided by height and must be above 0, which
 * normalized_aspect() ensures.
 */
#include "gui/settings/crop_geometry.h"

#include "base/pycompat.h"

#include <algorithm>

namespace velmora::crop {

namespace {

int rounded(double x)
{
    return int(py::round_int(x));
}

int clamp_side(int v, int limit)
{
    // The limit is raised to 1 because std::clamp() needs its upper bound not to lie below the
    // lower one.
    return std::clamp(v, 1, std::max(1, limit));
}

}

double normalized_aspect(std::optional<double> aspect)
{
    double a = aspect.value_or(0.0);
    // Written as a negation so that NaN also takes the default.
    if (!(a > 0.0))
        a = 10.0;
    return std::max(a, 0.05);
}

int target_side(int value, int fallback)
{
    return std::max(1, value == 0 ? fallback : value);
}

double target_aspect(int aspect_w, int aspect_h)
{
    return double(target_side(aspect_w, 1000)) / double(target_side(aspect_h, 100));
}

QRect initial_crop(const QSize& source, double aspect)
{
    const int w = source.width();
    const int h = source.height();
    if (w <= 0 || h <= 0)
        return {};
    int cw = 0;
    int ch = 0;
    // Takes the largest centred frame: 1600x900 at aspect 10 is limited by its width and gives
    // 1600x160 at (0, 370).
    if (double(w) / h >= aspect) {
        ch = h;
        cw = rounded(h * aspect);
        if (cw > w) {
            cw = w;
            ch = rounded(w / aspect);
        }
    } else {
        cw = w;
        ch = rounded(w / aspect);
        if (ch > h) {
            ch = h;
            cw = rounded(h * aspect);
        }
    }
    cw = clamp_side(cw, w);
    ch = clamp_side(ch, h);
    return { (w - cw) / 2, (h - ch) / 2, cw, ch };
}

QRect clamp_crop(const QRect& crop, const QSize& source, double aspect)
{
    const int w = source.width();
    const int h = source.height();
    if (w <= 0 || h <= 0)
        return {};
    int cw = clamp_side(crop.width(), w);
    int ch = clamp_side(crop.height(), h);
    // Shortens the side that is too long: at aspect 10, 1000x50 becomes 500x50 and 500x100 becomes
    // 500x50.
    if (double(cw) / ch > aspect)
        cw = std::max(1, rounded(ch * aspect));
    else
        ch = std::max(1, rounded(cw / aspect));
    cw = clamp_side(cw, w);
    ch = clamp_side(ch, h);
    // Uses the final size, so the frame's far edge stays inside too.
    const int x = std::max(0, std::min(crop.x(), w - cw));
    const int y = std::max(0, std::min(crop.y(), h - ch));
    return { x, y, cw, ch };
}

QRect moved_crop(const QRect& crop, const QPoint& top_left, const QSize& source, double aspect)
{
    return clamp_crop(QRect(top_left, crop.size()), source, aspect);
}

std::optional<QRect> wheel_crop(const QRect& crop, int delta, const QSize& source, double aspect)
{
    if (delta == 0)
        return std::nullopt;
    const double factor = delta > 0 ? 1.08 : 1.0 / 1.08;
    const int w = source.width();
    const int h = source.height();
    const QPoint centre = crop.center();
    int nw = std::max(8, rounded(crop.width() * factor));
    // This minimum is provisional: at aspect 10, width 75 shrinks to 69 with height 8, and
    // clamp_crop() then makes the height 7.
    int nh = std::max(8, rounded(nw / aspect));
    if (nw > w || nh > h) {
        if (double(w) / std::max(1, h) >= aspect) {
            nh = h;
            nw = rounded(h * aspect);
        } else {
            nw = w;
            nh = rounded(w / aspect);
        }
    }
    nw = clamp_side(nw, w);
    nh = clamp_side(nh, h);
    const int x = rounded(centre.x() - nw / 2.0);
    const int y = rounded(centre.y() - nh / 2.0);
    return clamp_crop(QRect(x, y, nw, nh), source, aspect);
}

QRect source_to_view(const QRect& rect, const QPoint& image_origin, double scale)
{
    if (scale <= 0)
        return {};
    return { image_origin.x() + rounded(rect.x() * scale), image_origin.y() + rounded(rect.y() * scale),
        std::max(1, rounded(rect.width() * scale)), std::max(1, rounded(rect.height() * scale)) };
}

QPoint view_to_source(const QPoint& point, const QPoint& image_origin, double scale)
{
    if (scale <= 0)
        return {};
    // May lie outside the picture: (3, 3) with origin (8, 8) and scale 0.5 gives (-10, -10).
    // moved_crop() clamps the frame afterwards.
    return { rounded((point.x() - image_origin.x()) / scale),
        rounded((point.y() - image_origin.y()) / scale) };
}

} // namespace velmora::crop
