/*
 * Provides the scrolling bar as two interchangeable widgets, one painted in software and one
 * through OpenGL. Both are thin shells: each creates a ScrollingTextCore, lets it paint every
 * frame, tells it about showing and hiding, and passes its scroll_completed signal on. The OpenGL
 * widget also handles the surface format, which has to be settled before its context exists.
 * create_scrolling_bar picks between them by backend name.
 */
#include "gui/bar/scrolling_text.h"

#include "base/logger.h"

#include <QOpenGLContext>
#include <QPainter>

namespace velmora {

namespace {

QString on_off(bool on)
{
    return on ? QStringLiteral("开启") : QStringLiteral("关闭");
}

// Only 0, 2, 4 and 8 pass; another value, such as 3 or 16, switches multisampling off instead of
// being rounded.
int msaa_samples(int requested)
{
    return (requested == 0 || requested == 2 || requested == 4 || requested == 8) ? requested : 0;
}

} // namespace

// ------------------------------------------------------------ software bar

ScrollingTextCPU::ScrollingTextCPU(QWidget* parent, BarEnvironment env)
    : QWidget(parent)
{
    // Every frame paints the whole bar, so the toolkit need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(false);
    m_core = new ScrollingTextCore(this, with_default_environment(std::move(env)),
        QStringLiteral("滚动组件使用 QWidget 软件渲染（CPU）"));
    // Only the software bar turns this on; the OpenGL bar leaves the core's setting as it is.
    m_core->set_line_image_cache(true);
    connect(m_core, &ScrollingTextCore::scroll_completed, this, &ScrollingTextCPU::scroll_completed);
}

QImage ScrollingTextCPU::grab_frame()
{
    return grab().toImage();
}

void ScrollingTextCPU::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    m_core->paint_content(painter);
}

void ScrollingTextCPU::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The core hears of showing after the base class has handled it, and of hiding before, in both
    // widgets.
    m_core->on_show();
}

void ScrollingTextCPU::hideEvent(QHideEvent* event)
{
    m_core->on_hide();
    QWidget::hideEvent(event);
}

// -------------------------------------------------------------- OpenGL bar

QSurfaceFormat ScrollingText::surface_format_for(const BarSettings& s)
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    // The bar is painted through QPainter in paintGL and asks for no depth or stencil bits of its
    // own.
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setOption(QSurfaceFormat::DeprecatedFunctions, false);
    format.setSwapInterval(s.vsync_enabled ? 1 : 0);
    format.setSamples(msaa_samples(s.opengl_msaa_samples));
    return format;
}

ScrollingText::ScrollingText(QWidget* parent, BarEnvironment env)
    : QOpenGLWidget(parent)
{
    // The gaps must be filled before the next line, which calls env.settings(); a caller may pass
    // an environment without it.
    env = with_default_environment(std::move(env));
    const BarSettings s = env.settings();
    const QSurfaceFormat format = surface_format_for(s);
    setFormat(format);
    // The sample count logged is the one requested after msaa_samples, not what the driver
    // granted: a setting of 3 shows as 0x.
    m_core = new ScrollingTextCore(this, std::move(env),
        QStringLiteral("滚动组件使用 QOpenGLWidget 硬件加速（VSync: %1, MSAA: %2x）")
            .arg(on_off(s.vsync_enabled))
            .arg(format.samples()));
    // The swap interval is part of the widget's format, so the core hands a change back through
    // this callback. It captures `this` and is valid only while the widget lives.
    m_core->vsync_refresh = [this](int swap_interval) { refresh_swap_interval(swap_interval); };
    connect(m_core, &ScrollingTextCore::scroll_completed, this, &ScrollingText::scroll_completed);
}

void ScrollingText::refresh_swap_interval(int swap_interval)
{
    QSurfaceFormat f = format();
    // An unchanged interval returns before the context check, so it logs nothing.
    if (f.swapInterval() == swap_interval)
        return;
    // A QOpenGLWidget takes a new format only before its first show; an
    // already shown bar gets the new swap interval when it is next built.
    if (context()) {
        log_debug(QStringLiteral(
            "更新 VSync 失败（非 OpenGL 控件可忽略）: OpenGL 上下文已创建，下次创建滚动组件时生效"));
        return;
    }
    f.setSwapInterval(swap_interval);
    setFormat(f);
    log_info(QStringLiteral("VSync已更新: %1").arg(on_off(swap_interval > 0)));
}

QImage ScrollingText::grab_frame()
{
    // Renders a frame and reads it back from the framebuffer, so it needs a working context.
    return grabFramebuffer();
}

// Only reports the state of the context; the early returns skip the report and leave painting as
// it is.
void ScrollingText::initializeGL()
{
    QOpenGLContext* ctx = context();
    if (!ctx) {
        log_warning(QStringLiteral("无法获取 OpenGL 上下文，将使用软件渲染"));
        return;
    }
    QSurface* surface = ctx->surface();
    if (!surface) {
        log_warning(QStringLiteral("无法获取 OpenGL 表面，渲染可能降级"));
        return;
    }
    // Taken from the live context, since the driver may not have granted the interval that was
    // requested.
    const bool vsync = ctx->format().swapInterval() > 0;
    log_info(QStringLiteral("OpenGL 上下文已就绪 | 垂直同步: %1 | 渲染类型: OpenGL（硬件加速）")
                 .arg(on_off(vsync)));
}

// Nothing to update: the painter made in paintGL takes the current size from the widget each
// frame.
void ScrollingText::resizeGL(int, int) { }

void ScrollingText::paintGL()
{
    QPainter painter(this);
    m_core->paint_content(painter);
}

void ScrollingText::showEvent(QShowEvent* event)
{
    QOpenGLWidget::showEvent(event);
    m_core->on_show();
}

void ScrollingText::hideEvent(QHideEvent* event)
{
    m_core->on_hide();
    QOpenGLWidget::hideEvent(event);
}

ScrollingBar* create_scrolling_bar(const QString& render_backend, QWidget* parent, BarEnvironment env)
{
    // An exact, case-sensitive match, which suits the trimmed lower-case text of
    // choose_render_backend. "OpenGL" or an unknown name gets the software bar.
    if (render_backend == QLatin1String("opengl"))
        return new ScrollingText(parent, std::move(env));
    return new ScrollingTextCPU(parent, std::move(env));
}

} // namespace velmora
