#pragma once

// Everything the bar draws besides its line of text: the image that goes
// with a message (icon cache, loaders, preload), the background picture with
// its blur and darkening overlay, and the watermark. Decoding, scaling,
// blurring and downloading run on short-lived workers that only look keys up
// in the cache; pixmaps, caches and the widget are touched on the GUI thread.

#include "gui/images/background_picture.h"
#include "gui/images/icon_cache.h"
#include "gui/images/remote_image_fetch.h"
#include "gui/images/watermark.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QWidget;

namespace velmora {

// The settings the image layers read (GUI section), fetched at every use.
struct BarImageSettings
{
    QString background_image_path;
    int background_blur_radius = 12;
    double background_overlay_opacity = 0.35;
    QString watermark_text;
    QString watermark_position = QStringLiteral("diagonal");
    QString watermark_font_family;
    int watermark_font_size = 0;
    // Shared with the line; the bar fills these from its own settings.
    int font_size = 40;
    QString bg_color = QStringLiteral("black");
    int window_width = 1000;
    int window_height = 100;
    int image_cache_max = 16;
};

// What the image layers need of the bar that owns them.
struct BarImageHost
{
    QWidget* widget = nullptr;
    std::function<BarImageSettings()> settings;
    // Number of the newest image load (the line's); older results are stale.
    std::function<int()> load_number;
    // Puts a pixmap on the line on screen (and makes the line move).
    std::function<void(const QPixmap&)> show_image;
    std::function<QFont()> bar_font;
};

// The darkening overlay for a setting: within 0..0.9, 0.35 when unreadable.
double overlay_opacity(double setting);

class BarImages : public QObject
{
    Q_OBJECT

public:
    BarImages(BarImageHost host, QObject* parent = nullptr);
    ~BarImages() override;

    // The image of a new line or of the line on screen, for the current load
    // number: true when it came from the cache and is shown already;
    // otherwise a loader is started.
    bool show_line_image(const QString& path, bool logged_as_new_line = true);
    // Fetches an http or https image into the cache without showing it; from any thread.
    void preload_image_url(const QString& url);

    // Painting layers; the background returns false without a picture.
    bool paint_background(QPainter& painter, bool flash_lit, const QColor& flash_color);
    void paint_watermark(QPainter& painter);

    void apply_config_changes();
    void on_screen_changed();
    void prefetch_background();

    // Worker results, delivered on the GUI thread.
    void commit_image(const QImage& image, const QString& key, std::optional<int> number);
    void show_cached(const QString& key, int number);
    void commit_bg(int generation, const BackgroundKey& key, const QImage& picture);
    void load_failed();

    int icon_height() const;
    std::optional<BackgroundKey> current_background_key();
    IconCache& cache() { return *m_cache; }
    BackgroundScheduler& background() { return m_background; }
    WatermarkLayer& watermark() { return m_watermark; }
    // Tests shrink the download time-outs.
    void set_fetch_timings(const RemoteFetchTimings& timings) { m_fetch_timings = timings; }

    // Carries worker results to this object's thread; outlives it safely.
    class Link;

private:
    BarImageSettings settings() const;
    QString resolved_background();
    void start_icon_load(const QString& path, int number, int height);
    void start_preload(const QString& url);
    void show(const QPixmap& pixmap, int number);
    void start_background_build(int generation, const BackgroundKey& key);

    BarImageHost m_host;
    std::shared_ptr<IconCache> m_cache;
    std::shared_ptr<Link> m_link;
    BackgroundScheduler m_background;
    WatermarkLayer m_watermark;
    RemoteFetchTimings m_fetch_timings;
    QString m_resolved_for;
    QString m_resolved;
};

} // namespace velmora
