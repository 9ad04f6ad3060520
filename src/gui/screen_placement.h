#pragma once

// The widget side of screen placement: reads Qt's screens and moves windows
// by the rules of base/screen_geometry.

#include <QList>
#include <QPoint>
#include <QRect>

#include <optional>

class QWidget;

namespace velmora {

// The work areas of every screen, the primary one first.
QList<QRect> screen_work_areas();

// The work area of the screen holding `widget`, else of the screen under
// `point`, else of the primary screen, else a 1920 by 1080 area at (0, 0).
QRect available_geometry_for(
    const QWidget* widget = nullptr, const std::optional<QPoint>& point = std::nullopt);

// Moves `window` to its saved corner when a screen shows enough of it, else
// centres it on the screen of `prefer_widget` (the window itself when null).
void place_window(
    QWidget* window, int saved_x = -1, int saved_y = -1, const QWidget* prefer_widget = nullptr);

}
