// The bar core's attachment points for the line image, the background
// picture and the watermark; the layers themselves live in gui/images.

#include "gui/bar/scrolling_text_core.h"

#include "base/logger.h"

#include <QWidget>

namespace velmora {

BarImageSettings ScrollingTextCore::image_settings() const
{
    const BarSettings s = m_paint_settings ? *m_paint_settings : settings();
    BarImageSettings images = s.images;
    images.font_size = s.font_size;
    images.bg_color = s.bg_color;
    images.window_width = s.window_width;
    images.window_height = s.window_height;
    images.image_cache_max = s.image_cache_max;
    return images;
}

void ScrollingTextCore::show_line_image(const QPixmap& pixmap)
{
    // An image that arrives while the line runs is drawn from then on; with
    // the image first, the text moves right by the image width at once.
    m_current_image = pixmap;
    m_cached_image_width = pixmap.width() + 10;
    ensure_timer_running();
    m_host->update();
}

bool ScrollingTextCore::lookup_line_image(const QString& path)
{
    return m_images->show_line_image(path, true);
}

void ScrollingTextCore::preload_image_url(const QString& url)
{
    m_images->preload_image_url(url);
}

void ScrollingTextCore::update_current_image(const QString& path)
{
    m_current_image_path = path;
    if (path.isEmpty())
        return;
    // A load still running for an earlier image of this line is discarded when it ends.
    ++m_current_load_task_id;
    m_images->show_line_image(path, false);
}

bool ScrollingTextCore::paint_background_picture(QPainter& painter)
{
    return m_images->paint_background(
        painter, m_alert_flash_enabled && m_alert_flash_on, m_alert_flash_color);
}

void ScrollingTextCore::paint_watermark(QPainter& painter)
{
    m_images->paint_watermark(painter);
}

void ScrollingTextCore::refresh_image_settings()
{
    m_images->apply_config_changes();
}

void ScrollingTextCore::prefetch_background()
{
    m_images->prefetch_background();
}

void ScrollingTextCore::on_screen_images_invalidated()
{
    m_images->on_screen_changed();
}

} // namespace velmora
