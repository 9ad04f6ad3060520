/*
 * Supplies the bar's line image, background and watermark, and moves slow work off the GUI thread.
 * A line image is taken from the cache or loaded by a worker, whose scaled QImage returns through
 * Link to commit_image, where it becomes a pixmap, enters the cache and is shown if its load
 * number is still current. Background builds take the same way back into the scheduler's commit,
 * which applies its own generation check. Workers hold shared pointers to the cache and the link,
 * not to this object, so they may finish after it is destroyed.
 */
#include "gui/images/bar_images.h"

#include "base/daemon_thread.h"
#include "base/logger.h"
#include "gui/images/builtin_backgrounds.h"
#include "gui/images/safe_image.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QPainter>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cmath>

namespace velmora {

namespace {

QString first_chars(const QString& text, int n)
{
    return text.left(n);
}

} // namespace

// Shared by the object and its workers. The mutex covers both the null check and the queuing, so
// the destructor's detach waits until a post in progress is done; Qt discards calls still queued
// for a destroyed receiver.
class BarImages::Link
{
public:
    explicit Link(BarImages* target)
        : m_target(target)
    {
    }

    // Queues `call` for the target's thread; dropped once the target is gone.
    void post(std::function<void(BarImages&)> call)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_target)
            return;
        BarImages* target = m_target;
        QMetaObject::invokeMethod(
            target, [target, call = std::move(call)] { call(*target); }, Qt::QueuedConnection);
    }

    void detach()
    {
        QMutexLocker lock(&m_mutex);
        m_target = nullptr;
    }

    // Set on the GUI thread and read by loaders for their log line only; whether a result is stale
    // is decided in show.
    std::atomic<int> current_number { 0 };

private:
    QMutex m_mutex;
    BarImages* m_target;
};

double overlay_opacity(double setting)
{
    // This test has to come first, because std::clamp would hand a NaN straight through. A setting
    // of 1.5 becomes 0.9.
    if (!std::isfinite(setting))
        return 0.35;
    return std::clamp(setting, 0.0, 0.9);
}

// m_host is declared before m_cache and so is already filled when the cache bound is read from it.
// The scheduler and watermark callbacks capture this and rely on being members of it.
BarImages::BarImages(BarImageHost host, QObject* parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_cache(std::make_shared<IconCache>(m_host.settings().image_cache_max))
    , m_link(std::make_shared<Link>(this))
    , m_background(
          [this](int generation, const BackgroundKey& key) { start_background_build(generation, key); },
          [this] { return current_background_key(); }, [this] { m_host.widget->update(); }, this)
    , m_watermark([this] { m_host.widget->update(); }, this)
{
}

BarImages::~BarImages()
{
    m_link->detach();
}

// Without a settings provider the struct's defaults apply.
BarImageSettings BarImages::settings() const
{
    return m_host.settings ? m_host.settings() : BarImageSettings();
}

int BarImages::icon_height() const
{
    return icon_height_for(m_host.widget->height(), settings().window_height);
}

// ------------------------------------------------------------------- icons

bool BarImages::show_line_image(const QString& path, bool logged_as_new_line)
{
    // The host must have advanced its number for this line before the call, since show later
    // compares the loader's number with the host's.
    const int number = m_host.load_number();
    m_link->current_number = number;
    const int h = icon_height();
    const std::optional<QString> key = m_cache->find_near(icon_source(path), h, IconCache::line_offsets());
    if (key) {
        // A key found by find_near may still yield no pixmap; the code then falls through to the
        // loader.
        if (const std::optional<QPixmap> pixmap = m_cache->get(*key)) {
            m_host.show_image(*pixmap);
            if (logged_as_new_line) {
                log_info(QStringLiteral("图片已在缓存中，立即显示: %1").arg(*key));
                log_info(QStringLiteral("✓ 气象预警图片已立即显示，宽度: %1px, 高度: %2px")
                             .arg(pixmap->width())
                             .arg(pixmap->height()));
            } else {
                log_info(QStringLiteral("已更新当前显示消息的图片: %1").arg(path));
            }
            return true;
        }
    }
    if (logged_as_new_line)
        log_info(QStringLiteral("图片不在缓存中，开始异步加载: %1").arg(path));
    start_icon_load(path, number, h);
    return false;
}

void BarImages::start_icon_load(const QString& path, int number, int height)
{
    log_info(QStringLiteral("启动异步图片加载线程: %1, task_id: %2").arg(path).arg(number));
    // Read here because the settings callback belongs to the host's thread; the worker gets a
    // plain copy.
    const int window_height = settings().window_height;
    run_daemon("ImageLoader",
        [path, number, height, window_height, cache = m_cache, link = m_link, timings = m_fetch_timings] {
            try {
                log_info(QStringLiteral("开始异步加载图片: %1, task_id: %2").arg(path).arg(number));
                const bool web = is_web_address(path);
                if (!web && !QFileInfo::exists(path)) {
                    log_error(QStringLiteral("图片文件不存在: %1").arg(path));
                    link->post([](BarImages& b) { b.load_failed(); });
                    return;
                }
                // A bar height of 10 or less counts as not usable yet. With height 8 and a window
                // height of 60 the image is made for 60; without a window height, for 100.
                const int h = height > 10 ? height : (window_height > 0 ? window_height : 100);
                const QString source = icon_source(path);
                // Another load or a preload may have filled the cache since the first lookup, and
                // the loader has its own height offsets. Only the key is posted, because the
                // pixmap must be fetched on the GUI thread.
                if (const auto key = cache->find_near(source, h, IconCache::loader_offsets())) {
                    log_info(QStringLiteral("从缓存中获取图片: %1, task_id: %2, current_task_id: %3")
                                 .arg(*key)
                                 .arg(number)
                                 .arg(link->current_number.load()));
                    link->post([key = *key, number](BarImages& b) { b.show_cached(key, number); });
                    return;
                }
                std::optional<QImage> image;
                if (web) {
                    const std::optional<QByteArray> data = fetch_remote_image(path, timings, MAX_IMAGE_BYTES);
                    if (!data) {
                        log_error(QStringLiteral("从 URL 加载图片失败(已重试 3 次): %1").arg(path));
                        link->post([](BarImages& b) { b.load_failed(); });
                        return;
                    }
                    image = load_qimage_from_bytes_capped(*data);
                    if (!image) {
                        log_error(QStringLiteral("图片数据加载失败: %1").arg(path));
                        link->post([](BarImages& b) { b.load_failed(); });
                        return;
                    }
                } else {
                    image = load_qimage_capped(path);
                    if (!image) {
                        log_error(QStringLiteral("图片加载失败: %1").arg(path));
                        link->post([](BarImages& b) { b.load_failed(); });
                        return;
                    }
                }
                log_debug(QStringLiteral("图片加载成功: %1x%2").arg(image->width()).arg(image->height()));
                // The image takes 80 percent of the height, so h = 100 gives 80 pixels. The cache
                // key is built from h, not from the scaled height, to agree with the lookups.
                const QImage scaled = scale_to_height(*image, static_cast<int>(h * 0.8));
                log_debug(QStringLiteral("图片已缩放: %1x%2").arg(scaled.width()).arg(scaled.height()));
                link->post([scaled, key = icon_cache_key(source, h), number](
                               BarImages& b) { b.commit_image(scaled, key, number); });
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the process, so it stops here
                // and is reported like the other failures.
                log_error(QStringLiteral("异步加载图片失败: %1").arg(QString::fromUtf8(e.what())));
                link->post([](BarImages& b) { b.load_failed(); });
            }
        });
}

void BarImages::preload_image_url(const QString& url)
{
    if (!is_web_address(url))
        return;
    // start_preload reads the widget's height, so a call from another thread is first queued to
    // this object's thread.
    if (QThread::currentThread() != thread()) {
        m_link->post([url](BarImages& b) { b.start_preload(url); });
        return;
    }
    start_preload(url);
}

void BarImages::start_preload(const QString& url)
{
    const int h = icon_height();
    if (m_cache->find_near(url, h, IconCache::line_offsets()))
        return;
    log_info(QStringLiteral("气象预警 NMC 图片预加载已启动: %1...").arg(first_chars(url, 60)));
    run_daemon("PreloadImageUrl", [url, h, link = m_link, timings = m_fetch_timings] {
        try {
            const std::optional<QByteArray> data = fetch_remote_image(url, timings, MAX_IMAGE_BYTES);
            if (!data) {
                log_warning(QStringLiteral("气象预警图片预加载失败(已重试 3 次): %1").arg(url));
                return;
            }
            const std::optional<QImage> image = load_qimage_from_bytes_capped(*data);
            if (!image) {
                log_warning(QStringLiteral("预加载图片数据解析失败: %1").arg(url));
                return;
            }
            const QImage scaled = scale_to_height(*image, static_cast<int>(h * 0.8));
            // No load number is passed: commit_image then caches the picture without showing it.
            link->post([scaled, key = icon_cache_key(url, h)](
                           BarImages& b) { b.commit_image(scaled, key, std::nullopt); });
        } catch (const std::exception& e) {
            log_warning(
                QStringLiteral("气象预警图片预加载失败: %1, %2").arg(url, QString::fromUtf8(e.what())));
        }
    });
}

void BarImages::commit_image(const QImage& image, const QString& key, std::optional<int> number)
{
    if (image.isNull())
        return;
    const QPixmap pixmap = QPixmap::fromImage(image);
    if (pixmap.isNull()) {
        log_warning(QStringLiteral("提交加载图片到主线程失败: 无法生成位图"));
        return;
    }
    // Inserted before the number is checked, so an image that arrives too late for its line is
    // still cached for a later one.
    m_cache->insert(key, pixmap);
    if (number)
        show(pixmap, *number);
    else
        log_info(QStringLiteral("气象预警图片预加载完成: %1").arg(first_chars(key, 80)));
}

void BarImages::show_cached(const QString& key, int number)
{
    // The entry may have been evicted between the worker's lookup and this call; then nothing is
    // shown.
    if (const std::optional<QPixmap> pixmap = m_cache->get(key))
        show(*pixmap, number);
}

void BarImages::show(const QPixmap& pixmap, int number)
{
    const int current = m_host.load_number();
    log_debug(QStringLiteral("尝试更新图片显示: task_id=%1, current_task_id=%2").arg(number).arg(current));
    // A newer line has started loading since: a result numbered 4 is ignored once the host is at
    // 5, so it cannot replace the newer line's image.
    if (number != current) {
        log_warning(QStringLiteral("任务已过期，忽略图片显示更新: task_id=%1, current_task_id=%2")
                        .arg(number)
                        .arg(current));
        return;
    }
    m_host.show_image(pixmap);
    log_info(QStringLiteral("✓ 气象预警图片已显示，宽度: %1px, 高度: %2px")
                 .arg(pixmap.width())
                 .arg(pixmap.height()));
}

// The worker has logged the reason before posting this; the line and the cache stay as they are.
void BarImages::load_failed() { }

// -------------------------------------------------------------- background

QString BarImages::resolved_background()
{
    const QString raw = settings().background_image_path.trimmed();
    // This runs for each painted background, so the file lookup is repeated only when the setting
    // changes. Callers that need a new lookup put a marker into m_resolved_for that differs from
    // an ordinary path.
    if (raw != m_resolved_for) {
        m_resolved_for = raw;
        m_resolved = resolve_background_image_file(raw);
    }
    return m_resolved;
}

std::optional<BackgroundKey> BarImages::current_background_key()
{
    const QString path = resolved_background();
    if (path.isEmpty())
        return std::nullopt;
    const QWidget* w = m_host.widget;
    // Sizes and ratio are quantized exactly as in prefetch_background, so both make equal keys for
    // the same laid-out widget.
    return BackgroundKey { path, quantize_dimension(w->width()), quantize_dimension(w->height()),
        settings().background_blur_radius, quantized_ratio(w->devicePixelRatioF()) };
}

void BarImages::start_background_build(int generation, const BackgroundKey& key)
{
    run_daemon("BackgroundLoader", [generation, key, link = m_link] {
        QImage picture;
        try {
            picture = build_background_image(key.path, key.width, key.height, key.blur);
        } catch (const std::exception& e) {
            // The null picture is still posted below. Without that commit the scheduler would keep
            // its loading key and start no further build.
            log_warning(QStringLiteral("异步加载背景图失败: %1").arg(QString::fromUtf8(e.what())));
        }
        link->post([generation, key, picture](BarImages& b) { b.commit_bg(generation, key, picture); });
    });
}

void BarImages::commit_bg(int generation, const BackgroundKey& key, const QImage& picture)
{
    m_background.commit(generation, key, picture);
}

void BarImages::prefetch_background()
{
    // A freshly shown file of the same name is looked up again.
    m_resolved_for = QStringLiteral("\x01");
    // Besides the test, this call refreshes m_resolved, which the key below uses.
    if (resolved_background().isEmpty())
        return;
    const BarImageSettings s = settings();
    const QWidget* w = m_host.widget;
    // Before layout the widget's size says nothing, so the configured window size is used, or
    // 800x100 when that is not positive.
    const bool laid_out = w->width() > 1 && w->height() > 1;
    const int width = laid_out ? w->width() : (s.window_width > 0 ? s.window_width : 800);
    const int height = laid_out ? w->height() : (s.window_height > 0 ? s.window_height : 100);
    m_background.prefetch(BackgroundKey { m_resolved, quantize_dimension(width), quantize_dimension(height),
        s.background_blur_radius, quantized_ratio(w->devicePixelRatioF()) });
}

void BarImages::apply_config_changes()
{
    m_cache->set_bound(settings().image_cache_max);
    m_watermark.invalidate();
    m_resolved_for = QStringLiteral("\x01");
    const QString path = resolved_background();
    if (path.isEmpty()) {
        m_background.invalidate(false);
    } else {
        const auto& finished = m_background.finished_key();
        // The argument is worked out before the call, while the finished key still exists. Keeping
        // a picture of the same file lets a blur change show the old one until the new one is
        // ready; the repaint below schedules that build.
        m_background.invalidate(finished && finished->path == path);
    }
    m_host.widget->update();
}

void BarImages::on_screen_changed()
{
    // The old picture stays on screen meanwhile. If the new screen leads to the same key,
    // start_pending finds it finished and builds nothing.
    m_background.invalidate(true);
    if (const std::optional<BackgroundKey> key = current_background_key())
        m_background.schedule(*key);
    m_host.widget->update();
}

bool BarImages::paint_background(QPainter& painter, bool flash_lit, const QColor& flash_color)
{
    const std::optional<QPixmap> picture = m_background.picture_for_frame(resolved_background());
    if (!picture)
        return false;
    const int w = m_host.widget->width();
    const int h = m_host.widget->height();
    const QRect bar(0, 0, w, h);
    painter.save();
    // Sizes can differ because keys are quantized and near sizes count as compatible; the picture
    // is then stretched over the whole bar.
    if (picture->width() == w && picture->height() == h) {
        painter.drawPixmap(0, 0, *picture);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawPixmap(bar, *picture);
    }
    const double opacity = overlay_opacity(settings().background_overlay_opacity);
    if (opacity > 0.001)
        painter.fillRect(bar, QColor::fromRgbF(0, 0, 0, opacity));
    // Painted after the darkening so that the overlay does not dim the flash. Alpha 110 of 255 is
    // about 43 percent, which leaves the picture visible.
    if (flash_lit) {
        QColor tint = flash_color;
        tint.setAlpha(110);
        painter.fillRect(bar, tint);
    }
    painter.restore();
    return true;
}

void BarImages::paint_watermark(QPainter& painter)
{
    const BarImageSettings s = settings();
    if (s.watermark_text.trimmed().isEmpty())
        return;
    WatermarkSettings ws;
    ws.text = s.watermark_text;
    ws.position = s.watermark_position;
    ws.font_family = s.watermark_font_family;
    ws.font_size = s.watermark_font_size;
    ws.bar_font_size = s.font_size;
    ws.bg_color = s.bg_color;
    const QWidget* w = m_host.widget;
    m_watermark.paint(painter, w->width(), w->height(), quantized_ratio(w->devicePixelRatioF()),
        m_host.bar_font ? m_host.bar_font() : QFont(), ws);
}

} // namespace velmora
