#pragma once

// Sizes used as image cache keys, and the bounded cache of bar icons.

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPixmap>
#include <QString>
#include <QVector>

#include <optional>

namespace velmora {

// Rounded to the nearest multiple of 8, halves upwards, at least 8: small
// size changes (a move between screens of different scaling) keep the key.
int quantize_dimension(int v);
// The icon height for a bar of `bar_height` (the configured window height
// while the bar has no size yet), quantised.
int icon_height_for(int bar_height, int window_height);
// Device pixel ratio times 100, rounded, within 50..400; 100 when unknown.
int quantized_ratio(double device_pixel_ratio);
// The cache bound for the `image_cache_max` setting.
int icon_cache_bound(int image_cache_max);

bool is_web_address(const QString& path);
// The web address unchanged, else the absolute local path.
QString icon_source(const QString& path);
QString icon_cache_key(const QString& source, int height);

// Never enlarges: only a picture taller than `target` is scaled down to it.
QImage scale_to_height(const QImage& image, int target);

// Keys in the order of their first insertion; writing a key again keeps its
// place, reading never moves it, and past the bound the oldest go. Workers
// only look keys up; the GUI thread alone writes.
class IconCache
{
public:
    explicit IconCache(int bound = 16);

    void set_bound(int bound);
    int bound() const;
    void insert(const QString& key, const QPixmap& pixmap);
    std::optional<QPixmap> get(const QString& key) const;
    bool contains(const QString& key) const;
    // The first key of `source` present at height h + offset, in the order
    // of `offsets`; heights of 0 or less are skipped.
    std::optional<QString> find_near(const QString& source, int h, const QVector<int>& offsets) const;
    QStringList keys() const;

    // Offsets a new line and a re-shown line try, and those a loader tries.
    static const QVector<int>& line_offsets();
    static const QVector<int>& loader_offsets();

private:
    void apply_bound();

    mutable QMutex m_mutex;
    QStringList m_order;
    QHash<QString, QPixmap> m_pixmaps;
    int m_bound;
};

} // namespace velmora
