/*
 * Turns Qt's screens into plain rectangles and lets the rule in screens pick a window's position.
 * place_window gathers all work areas and the area of the current screen, asks placed_top_left for
 * the corner and moves the window there. Without an application object the queries answer with an
 * empty list or the fallback area.
 */
#include "gui/screen_placement.h"

#include "base/screen_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace velmora {

QList<QRect> screen_work_areas()
{
    QList<QRect> areas;
    if (!QGuiApplication::instance())
        return areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        areas << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen && screen != primary)
            areas << screen->availableGeometry();
    }
    return areas;
}

QRect available_geometry_for(const QWidget* widget, const std::optional<QPoint>& point)
{
    if (!QGuiApplication::instance())
        return screens::kFallbackScreen;
    QScreen* screen = nullptr;
    if (widget) {
        // A widget has no window handle until its native window exists; the screen under its
        // centre is used then.
        if (const QWindow* handle = widget->window()->windowHandle())
            screen = handle->screen();
        if (!screen)
            screen = QGuiApplication::screenAt(widget->mapToGlobal(widget->rect().center()));
    } else if (point) {
        screen = QGuiApplication::screenAt(*point);
    }
    // Also reached when the point or centre lies on no screen.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : screens::kFallbackScreen;
}

void place_window(QWidget* window, int saved_x, int saved_y, const QWidget* prefer_widget)
{
    if (!window)
        return;
    QList<QRect> areas = screen_work_areas();
    if (areas.isEmpty())
        areas << screens::kFallbackScreen;
    const QRect current = available_geometry_for(prefer_widget ? prefer_widget : window);
    window->move(screens::placed_top_left(saved_x, saved_y, window->size(), areas, current));
}

}
