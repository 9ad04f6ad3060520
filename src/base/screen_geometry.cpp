/*
 * Chooses a window's top-left corner by integer rectangle arithmetic, with no shared state. Both
 * start-up placement and the move after a screen change first test whether enough of the window
 * shows where it is, and only otherwise pick a screen and centre on it. Centring passes through
 * the clamp, so an oversized window still begins at the screen's corner.
 */
#include "base/screen_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::screens {

bool is_rect_on_any_screen(
    const QRect& window, const QList<QRect>& screens, int min_visible_w, int min_visible_h)
{
    const QRect rect(window.x(), window.y(), std::max(1, window.width()), std::max(1, window.height()));
    for (const QRect& screen : screens) {
        if (!screen.isValid())
            continue;
        // Each screen is tested alone: slivers on two screens are not added together.
        const QRect overlap = rect.intersected(screen);
        if (overlap.width() >= min_visible_w && overlap.height() >= min_visible_h)
            return true;
    }
    return false;
}

QPoint clamp_top_left_to_screen(int x, int y, int w, int h, const QRect& screen, int margin)
{
    const int m = std::max(0, margin);
    const int sw = std::max(1, screen.width());
    const int sh = std::max(1, screen.height());
    // On a 1920 wide screen at x 0 with w 400 and margin 10, max_x is 1510, so x 1800 becomes 1510
    // and x -50 becomes 10.
    const int max_x = screen.x() + std::max(0, sw - w - m);
    const int max_y = screen.y() + std::max(0, sh - h - m);
    int cx = std::max(screen.x() + m, std::min(x, max_x));
    int cy = std::max(screen.y() + m, std::min(y, max_y));
    if (w >= sw - 2 * m)
        cx = screen.x() + m;
    if (h >= sh - 2 * m)
        cy = screen.y() + m;
    return { cx, cy };
}

QPoint center_top_left_on_screen(int w, int h, const QRect& screen)
{
    // Floor division: a window wider than the screen gets a negative offset
    // before the clamp pins it to the edge.
    const auto half = [](int span) { return int(std::floor(span / 2.0)); };
    return clamp_top_left_to_screen(
        screen.x() + half(screen.width() - w), screen.y() + half(screen.height() - h), w, h, screen, 0);
}

QRect screen_at(const QPoint& point, const QList<QRect>& screens)
{
    for (const QRect& screen : screens) {
        if (screen.isValid() && screen.contains(point))
            return screen;
    }
    for (const QRect& screen : screens) {
        if (screen.isValid())
            return screen;
    }
    return kFallbackScreen;
}

QPoint placed_top_left(
    int saved_x, int saved_y, const QSize& size, const QList<QRect>& screens, const QRect& current_screen)
{
    const int w = std::max(1, size.width());
    const int h = std::max(1, size.height());
    // A single -1 is enough to discard both saved coordinates.
    if (saved_x != -1 && saved_y != -1 && is_rect_on_any_screen(QRect(saved_x, saved_y, w, h), screens))
        return { saved_x, saved_y };
    // QPoint() is the origin, so without a valid current screen the one containing 0,0 is
    // preferred.
    const QRect target = current_screen.isValid() ? current_screen : screen_at(QPoint(), screens);
    return center_top_left_on_screen(w, h, target);
}

QPoint kept_on_screen(const QRect& window, const QList<QRect>& screens)
{
    if (is_rect_on_any_screen(window, screens))
        return window.topLeft();
    const QPoint centre = window.center();
    QRect nearest = screen_at(QPoint(), screens);
    qint64 best = std::numeric_limits<qint64>::max();
    for (const QRect& screen : screens) {
        if (!screen.isValid())
            continue;
        // Clamping gives the screen's point nearest the centre. For x 2500 and a screen spanning 0
        // to 1919, dx is -581; inside the span it is 0. The 64-bit type keeps the squares from
        // overflowing.
        const qint64 dx = std::clamp(centre.x(), screen.left(), screen.right()) - centre.x();
        const qint64 dy = std::clamp(centre.y(), screen.top(), screen.bottom()) - centre.y();
        // Strictly less, so on a tie the earlier screen in the list stays.
        if (dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            nearest = screen;
        }
    }
    return center_top_left_on_screen(window.width(), window.height(), nearest);
}

}
