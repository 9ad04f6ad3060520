/*
 * Puts one interface, ScrollingBar, over two bar widgets, one painted as a plain QWidget and one
 * through QOpenGLWidget. Its non-virtual calls go straight to the ScrollingTextCore that core()
 * returns, so the line, its colour and its timer live there and not in the widget. A variant only
 * has to supply core(), widget() and grab_frame(). Owners hold a ScrollingBar pointer and use
 * widget() when they need the Qt object itself, for example to place it in a layout.
 */
#pragma once

// The two bar widgets. They differ only in how they paint; everything else
// lives in ScrollingTextCore.

#include "gui/bar/scrolling_text_core.h"

#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QWidget>

namespace velmora {

// What the owner of a bar uses, whichever variant it is.
class ScrollingBar
{
public:
    // Lets a bar be deleted through this interface, which shares no base class with QWidget.
    virtual ~ScrollingBar() = default;
    // Must not return null: the forwarding calls below dereference the result without a check.
    virtual ScrollingTextCore* core() const = 0;
    virtual QWidget* widget() = 0;

    // Returns false when the core refuses the line, which happens while another one is scrolling
    // and `force` is false.
    bool update_text(const QString& text, const QString& color,
        const std::optional<QString>& image_path = std::nullopt, bool force = false,
        const std::optional<QString>& message_type = std::nullopt,
        const std::optional<QVariantMap>& parsed_data = std::nullopt,
        const std::optional<QString>& fallback_image_path = std::nullopt, bool image_after_text = false,
        const TextColorSegments& text_color_segments = {})
    {
        return core()->update_text(text, color, image_path, force, message_type, parsed_data,
            fallback_image_path, image_after_text, text_color_segments);
    }
    void show_loading_message() { core()->show_loading_message(); }
    bool is_scrolling() const { return core()->is_scrolling(); }
    void apply_config_changes() { core()->apply_config_changes(); }
    void set_lead_earthquake_badge_flashing(
        bool enabled, int interval_ms = 400, const QString& flash_color = QStringLiteral("#FF0000"))
    {
        core()->set_lead_earthquake_badge_flashing(enabled, interval_ms, flash_color);
    }
    void set_alert_flashing(
        bool enabled, const QString& color = QStringLiteral("#FF0000"), int interval_ms = 400)
    {
        core()->set_alert_flashing(enabled, color, interval_ms);
    }
    void preload_image_url(const QString& url) { core()->preload_image_url(url); }
    void update_current_image(const QString& path) { core()->update_current_image(path); }
    QString current_text() const { return core()->current_text(); }
    QColor current_color() const { return core()->current_color(); }
    std::optional<QString> current_message_type() const { return core()->current_message_type(); }
    std::optional<QString> current_image_path() const { return core()->current_image_path(); }
    // Points at a timer that is a member of the core, so the caller must not delete it or keep it
    // longer than the bar.
    QTimer* timer() const { return core()->timer(); }
    // Grabs the bar as it would be on screen.
    virtual QImage grab_frame() = 0;
};

// QWidget has to stay the first base, because moc expects the QObject side of a multiple
// inheritance first.
class ScrollingTextCPU : public QWidget, public ScrollingBar
{
    Q_OBJECT

public:
    explicit ScrollingTextCPU(QWidget* parent = nullptr, BarEnvironment env = {});
    ScrollingTextCore* core() const override { return m_core; }
    QWidget* widget() override { return this; }
    QImage grab_frame() override;

Q_SIGNALS:
    // Declared in each widget because ScrollingBar is not a QObject and cannot carry signals.
    void scroll_completed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // A core makes its host widget its QObject parent, which then deletes it; hence no destructor
    // here.
    ScrollingTextCore* m_core;
};

class ScrollingText : public QOpenGLWidget, public ScrollingBar
{
    Q_OBJECT

public:
    explicit ScrollingText(QWidget* parent = nullptr, BarEnvironment env = {});
    ScrollingTextCore* core() const override { return m_core; }
    QWidget* widget() override { return this; }
    QImage grab_frame() override;

    // The surface format the bar asks for with these settings.
    static QSurfaceFormat surface_format_for(const BarSettings& settings);

Q_SIGNALS:
    void scroll_completed();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh_swap_interval(int swap_interval);

    ScrollingTextCore* m_core;
};

// "opengl" builds the OpenGL bar, anything else the software bar.
ScrollingBar* create_scrolling_bar(
    const QString& render_backend, QWidget* parent = nullptr, BarEnvironment env = {});

} // namespace velmora
