/*
 * Gives the scrolling bar its surroundings as a set of callables, so the bar need not know where
 * settings, colours or time come from. bar_settings_from flattens two configuration sections into
 * one value, and the environments call it afresh at each request. default_bar_environment reads
 * the global configuration, bar_environment_for replaces that source with a given one, and
 * with_default_environment fills the gaps a caller left.
 */
#include "gui/bar/scrolling_text_core.h"

#include "config/config.h"
#include "config/config_sections.h"

#include <QElapsedTimer>

namespace velmora {

BarSettings bar_settings_from(const GUIConfig& gui, const MessageConfig& message)
{
    BarSettings s;
    s.font_family = gui.font_family;
    s.font_size = gui.font_size;
    s.font_bold = gui.font_bold;
    s.font_italic = gui.font_italic;
    s.text_speed = gui.text_speed;
    s.target_fps = gui.target_fps;
    s.vsync_enabled = gui.vsync_enabled;
    s.opengl_msaa_samples = gui.opengl_msaa_samples;
    s.bg_color = gui.bg_color;
    s.window_width = gui.window_width;
    s.window_height = gui.window_height;
    s.image_cache_max = gui.image_cache_max;
    s.report_color = message.report_color;
    s.warning_color = message.warning_color;
    s.custom_text_color = message.custom_text_color;
    s.force_single_line = message.force_single_line;
    s.images.background_image_path = gui.background_image_path;
    s.images.background_blur_radius = gui.background_blur_radius;
    s.images.background_overlay_opacity = gui.background_overlay_opacity;
    s.images.watermark_text = gui.watermark_text;
    s.images.watermark_position = gui.watermark_position;
    s.images.watermark_font_family = gui.watermark_font_family;
    s.images.watermark_font_size = gui.watermark_font_size;
    return s;
}

BarEnvironment bar_environment_for(const Config& config)
{
    BarEnvironment env = default_bar_environment();
    // The configuration is captured by reference, so it must outlive every copy of this
    // environment. Both callables read the same object, which keeps the revision in step with the
    // settings.
    env.settings = [&config] { return bar_settings_from(config.gui_config(), config.message_config()); };
    env.settings_revision = [&config] { return config.revision(); };
    return env;
}

BarEnvironment default_bar_environment()
{
    BarEnvironment env;
    env.settings = [] {
        const Config& config = Config::instance();
        return bar_settings_from(config.gui_config(), config.message_config());
    };
    env.settings_revision = [] { return Config::instance().revision(); };
    env.message_color = [](const QString&, const QVariantMap&) { return QString(); };
    env.monotonic_seconds = [] {
        // Started by the first call and shared by all environments, so their times are comparable.
        // Readings count from that call: 1,500,000,000 ns is returned as 1.5.
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer.nsecsElapsed() / 1e9;
    };
    return env;
}

BarEnvironment with_default_environment(BarEnvironment env)
{
    const BarEnvironment defaults = default_bar_environment();
    // A caller with its own settings but no revision keeps settings_revision empty; the default
    // one would follow a different configuration.
    if (!env.settings) {
        env.settings = defaults.settings;
        // A revision only describes the settings it came with.
        env.settings_revision = defaults.settings_revision;
    }
    if (!env.message_color)
        env.message_color = defaults.message_color;
    if (!env.monotonic_seconds)
        env.monotonic_seconds = defaults.monotonic_seconds;
    return env;
}

} // namespace velmora
