/*
 * Supplies a bar's defaults: default settings, empty message colours, and a clock in seconds that
 * starts on first use and is shared by all environments.
 */
#include "gui/scrolling_text_core.h"

#include <QElapsedTimer>

namespace velmora {

BarEnvironment default_bar_environment()
{
    BarEnvironment env;
    env.settings = [] { return BarSettings(); };
    env.message_color = [](const QString&, const QVariantMap&) { return QString(); };
    env.monotonic_seconds = [] {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer.nsecsElapsed() / 1e9;
    };
    return env;
}

} // namespace velmora
