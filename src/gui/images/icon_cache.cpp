/*
 * Turns bar sizes, screen ratios and picture paths into stable cache keys, and keeps bar icons in
 * a bounded map. A key joins the source from icon_source with a height, so one picture can be held
 * at several heights, and find_near can fall back to a neighbouring one. One mutex guards the key
 * order, the pixmaps and the bound together, because eviction has to change the list and the map
 * in step.
 */
#include "gui/images/icon_cache.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace velmora {

int quantize_dimension(int v)
{
    // Adding 4 before the integer division rounds to the nearest step: 19 gives 23 / 8 = 2, so 16,
    // while 20 gives 24 / 8 = 3, so 24. Zero and negative sizes count as 1 and end at 8.
    return std::max(8, 8 * ((std::max(1, v) + 4) / 8));
}

int icon_height_for(int bar_height, int window_height)
{
    return quantize_dimension(bar_height > 10 ? bar_height : (window_height > 0 ? window_height : 100));
}

int quantized_ratio(double device_pixel_ratio)
{
    // The negated comparison also catches NaN, for which a plain <= 0 test would be false.
    if (!(device_pixel_ratio > 0) || !std::isfinite(device_pixel_ratio))
        return 100;
    return std::clamp(static_cast<int>(std::nearbyint(device_pixel_ratio * 100.0)), 50, 400);
}

int icon_cache_bound(int image_cache_max)
{
    // A setting of 0 selects 16; negative values and 1 to 3 are raised to 4.
    return std::max(4, image_cache_max == 0 ? 16 : image_cache_max);
}

bool is_web_address(const QString& path)
{
    const QString low = path.trimmed().toLower();
    return low.startsWith(QLatin1String("http://")) || low.startsWith(QLatin1String("https://"));
}

QString icon_source(const QString& path)
{
    if (is_web_address(path))
        return path;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    return absolute.isEmpty() ? path : absolute;
}

QString icon_cache_key(const QString& source, int height)
{
    return source + QLatin1Char('_') + QString::number(height);
}

QImage scale_to_height(const QImage& image, int target)
{
    if (image.isNull() || target <= 0 || image.height() <= target)
        return image;
    // A very narrow picture could round down to width 0, which would make the scaled image null,
    // hence the minimum of 1.
    const int width = std::max(1, static_cast<int>(double(image.width()) * target / image.height()));
    return image.scaled(width, target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

IconCache::IconCache(int bound)
    : m_bound(icon_cache_bound(bound))
{
}

void IconCache::set_bound(int bound)
{
    QMutexLocker lock(&m_mutex);
    m_bound = icon_cache_bound(bound);
    apply_bound();
}

int IconCache::bound() const
{
    QMutexLocker lock(&m_mutex);
    return m_bound;
}

void IconCache::insert(const QString& key, const QPixmap& pixmap)
{
    QMutexLocker lock(&m_mutex);
    // The key joins the order list just once, so the list and the map keep the same keys and
    // takeFirst evicts one real entry.
    if (!m_pixmaps.contains(key))
        m_order.append(key);
    m_pixmaps.insert(key, pixmap);
    apply_bound();
}

// The caller must already hold m_mutex; it is not recursive, so locking here again would deadlock.
void IconCache::apply_bound()
{
    while (m_order.size() > m_bound)
        m_pixmaps.remove(m_order.takeFirst());
}

std::optional<QPixmap> IconCache::get(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_pixmaps.constFind(key);
    if (it == m_pixmaps.constEnd())
        return std::nullopt;
    return *it;
}

bool IconCache::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_pixmaps.contains(key);
}

std::optional<QString> IconCache::find_near(const QString& source, int h, const QVector<int>& offsets) const
{
    QMutexLocker lock(&m_mutex);
    for (int offset : offsets) {
        if (h + offset <= 0)
            continue;
        const QString key = icon_cache_key(source, h + offset);
        if (m_pixmaps.contains(key))
            return key;
    }
    return std::nullopt;
}

QStringList IconCache::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_order;
}

const QVector<int>& IconCache::line_offsets()
{
    static const QVector<int> offsets { 0, -16, -8, 8, 16 };
    return offsets;
}

const QVector<int>& IconCache::loader_offsets()
{
    static const QVector<int> offsets { 0, -20, -15, -10, -5, 5, 10, 15, 20 };
    return offsets;
}

} // namespace velmora
