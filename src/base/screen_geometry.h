#pragma once

// Where a window goes on a multi-screen desktop, as plain arithmetic on the
// screens' work areas (virtual-desktop coordinates; a screen left of or above
// the primary one has negative ones). The widget side that reads Qt's screens
// lives in gui/screen_placement.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace velmora::screens {

// Returned when no screen can be read at all.
inline const QRect kFallbackScreen(0, 0, 1920, 1080);

// True when the window rectangle overlaps some work area by at least
// min_visible_w by min_visible_h pixels.
bool is_rect_on_any_screen(
    const QRect& window, const QList<QRect>& screens, int min_visible_w = 80, int min_visible_h = 24);

// A top-left corner that keeps a w by h window inside `screen`, at least
// `margin` pixels from each edge where it fits; a window that does not fit is
// pinned to the top-left margin on that axis.
QPoint clamp_top_left_to_screen(int x, int y, int w, int h, const QRect& screen, int margin = 10);

// The top-left corner that centres a w by h window in `screen`.
QPoint center_top_left_on_screen(int w, int h, const QRect& screen);

// The screen holding `point`; else the first screen (the primary one by the
// callers' convention); else the fallback.
QRect screen_at(const QPoint& point, const QList<QRect>& screens);

// Where a window of `size` goes at start-up: the saved corner exactly when
// both coordinates are set (not -1) and enough of it shows on a screen,
// otherwise centred on `current_screen`.
QPoint placed_top_left(
    int saved_x, int saved_y, const QSize& size, const QList<QRect>& screens, const QRect& current_screen);

// After the screens changed (one unplugged, a resolution or scale changed):
// where the window at `window` must go, or the same corner when it still shows
// on a screen. A window left off every screen is centred on the screen nearest
// its old centre.
QPoint kept_on_screen(const QRect& window, const QList<QRect>& screens);

}
