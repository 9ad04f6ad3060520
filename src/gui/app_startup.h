#pragma once

#include <QIcon>
#include <QString>

#include <functional>

class QApplication;
class QCoreApplication;
class QWidget;

namespace velmora {

class Config;
struct GUIConfig;

// Everything start-up hands to other subsystems, so tests can replace the
// window, the update step and the refusal box.
struct StartupHooks
{
    bool packaged_build = false;
    // Builds the main window; the start-up shows it.
    std::function<QWidget*(Config&)> make_main_window;
    // True when an update hand-off has started and the process must end now.
    std::function<bool(QApplication&, Config&)> run_update;
    // Shows the "already running" refusal.
    std::function<void(const QString& title, const QString& text)> show_warning;
};

// The hooks of the real program.
StartupHooks default_startup_hooks();

// The whole start-up sequence up to the end of the event loop; returns the
// process exit code.
int run_application(int argc, char** argv, const StartupHooks& hooks);

// "opengl" or "cpu" as the configuration asks.
QString choose_render_backend(const GUIConfig& gui);

// Sets the rendering attributes and, for OpenGL, the default surface format.
// Must run before the application object exists.
void apply_rendering_setup(const QString& backend, const GUIConfig& gui);

// Asks the X11 platform for plain image puts instead of shared memory; a value
// already in the environment is left as it is. With shared memory every paint overlapping the
// last put waits for a round trip to the server, which a scrolling line does
// each frame. Must run before the application object exists.
void prefer_plain_x11_puts();

// The application icon from an icon file: four sizes from one image, or the
// file itself when it does not read as an image. Null when the file is missing.
QIcon build_application_icon(const QString& icon_path);

// Installs the toolkit's zh_CN catalogue from `resource_dir` (first) or
// `toolkit_dir`. Returns the folder it came from, or an empty text.
QString install_toolkit_translation(
    QCoreApplication& app, const QString& resource_dir, const QString& toolkit_dir);

// Stand-in for the desktop notification identity: on this platform the
// desktop file name is the identity notifications carry.
void ensure_windows_app_id();

// Update check of the installed program; false in a development build or
// with the setting off.
bool run_startup_auto_update(QApplication& app, Config& config, bool packaged_build);

}
