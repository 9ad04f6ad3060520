/*
 * Finds out which OpenGL renderer the display offers, and tells from its name whether it draws on
 * the processor. The name comes from a throw-away context and is kept for the rest of the run.
 */
#include "gui/bar/gl_renderer_probe.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace velmora {

namespace {

QString read_renderer()
{
    if (!QGuiApplication::instance())
        return QString();
    QOpenGLContext context;
    if (!context.create())
        return QString();
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    // glGetString needs a current context, so each failure up to here gives an empty name.
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return QString();
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

}

// Call it only once the application object exists: an empty first result is kept too.
QString opengl_renderer_name()
{
    // The renderer does not change while the program runs; the probe costs a context.
    static const QString renderer = read_renderer();
    return renderer;
}

bool is_software_opengl_renderer(const QString& renderer)
{
    // Compared in lower case; an empty name matches nothing and so counts as not software.
    const QString r = renderer.toLower();
    return r.contains(QLatin1String("llvmpipe")) || r.contains(QLatin1String("softpipe"))
        || r.contains(QLatin1String("swrast")) || r.contains(QLatin1String("software rasterizer"));
}

}
