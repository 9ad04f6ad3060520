// Size quantisation and the bounded, insertion-ordered icon cache.

#include "gui/images/icon_cache.h"

#include <QDir>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

QPixmap pixmap_of_width(int w)
{
    QPixmap p(w, 10);
    p.fill(Qt::red);
    return p;
}

} // namespace

TEST(IconCache, quantisesSizesToMultiplesOfEight)
{
    for (const auto& [v, q] :
        std::vector<std::pair<int, int>> { { 100, 104 }, { 99, 96 }, { 1003, 1000 }, { 1009, 1008 },
            { 1023, 1024 }, { 4, 8 }, { 3, 8 }, { 1, 8 }, { 0, 8 }, { -50, 8 }, { 12, 16 }, { 11, 8 } })
        EXPECT_EQ(quantize_dimension(v), q) << v;

    // The bar height once laid out, else the configured window height (100 when unset).
    EXPECT_EQ(icon_height_for(100, 60), 104);
    EXPECT_EQ(icon_height_for(10, 60), 64);
    EXPECT_EQ(icon_height_for(0, 0), 104);

    for (const auto& [ratio, q] : std::vector<std::pair<double, int>> { { 1.0, 100 }, { 1.25, 125 },
             { 0.3, 50 }, { 5.0, 400 }, { 0.0, 100 }, { -1.0, 100 }, { 1.005, 100 } })
        EXPECT_EQ(quantized_ratio(ratio), q) << ratio;

    for (const auto& [setting, bound] :
        std::vector<std::pair<int, int>> { { 0, 16 }, { 2, 4 }, { 4, 4 }, { 12, 12 }, { 32, 32 } })
        EXPECT_EQ(icon_cache_bound(setting), bound) << setting;
}

TEST(IconCache, keysNameTheSourceAndHeight)
{
    EXPECT_EQ(icon_cache_key(QStringLiteral("https://a.example/x.png"), 104),
        QStringLiteral("https://a.example/x.png_104"));
    EXPECT_EQ(
        icon_source(QStringLiteral("https://a.example/x.png")), QStringLiteral("https://a.example/x.png"));
    EXPECT_EQ(icon_source(QStringLiteral("rel/x.png")),
        QDir::current().absoluteFilePath(QStringLiteral("rel/x.png")));
    EXPECT_TRUE(is_web_address(QStringLiteral("HTTP://a/b")));
    EXPECT_FALSE(is_web_address(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(is_web_address(QStringLiteral("/tmp/a.png")));
}

TEST(IconCache, dropsTheEarliestInsertedPastTheBound)
{
    IconCache cache(16);
    for (int i = 0; i < 16; ++i)
        cache.insert(QStringLiteral("k%1").arg(i), pixmap_of_width(i + 1));
    // Reading and rewriting do not move an entry.
    ASSERT_TRUE(cache.get(QStringLiteral("k0")));
    cache.insert(QStringLiteral("k0"), pixmap_of_width(50));
    EXPECT_EQ(cache.get(QStringLiteral("k0"))->width(), 50);
    cache.insert(QStringLiteral("k16"), pixmap_of_width(1));
    EXPECT_FALSE(cache.contains(QStringLiteral("k0")));
    EXPECT_TRUE(cache.contains(QStringLiteral("k1")));
    EXPECT_EQ(cache.keys().size(), 16);

    // A smaller bound drops the oldest at once; the bound is at least 4.
    cache.set_bound(2);
    EXPECT_EQ(cache.keys(), (QStringList { "k13", "k14", "k15", "k16" }));
}

TEST(IconCache, findsNearbyHeightsInOrder)
{
    IconCache cache;
    const QString src = QStringLiteral("https://a.example/i.png");
    cache.insert(icon_cache_key(src, 96), pixmap_of_width(1));
    cache.insert(icon_cache_key(src, 80), pixmap_of_width(1));
    // A 100-pixel bar (icon height 104) finds the one cached at 96, not at 80.
    EXPECT_EQ(cache.find_near(src, 104, IconCache::line_offsets()), icon_cache_key(src, 96));
    EXPECT_FALSE(cache.find_near(src, 120, IconCache::line_offsets()));
    // The loader looks 20 pixels either way in steps of 5.
    EXPECT_EQ(cache.find_near(src, 100, IconCache::loader_offsets()), icon_cache_key(src, 80));
    EXPECT_FALSE(cache.find_near(src, 130, IconCache::loader_offsets()));
    cache.insert(icon_cache_key(src, 104), pixmap_of_width(1));
    EXPECT_EQ(cache.find_near(src, 104, IconCache::line_offsets()), icon_cache_key(src, 104));
    // Heights of 0 or less are never tried.
    cache.insert(icon_cache_key(src, -8), pixmap_of_width(1));
    EXPECT_FALSE(cache.find_near(src, 8, { -16 }));
}

TEST(IconCache, scalesDownToHeightButNeverUp)
{
    QImage tall(300, 200, QImage::Format_ARGB32);
    tall.fill(Qt::blue);
    // A 100-pixel bar scales icons to 83 pixels (80 % of 104).
    EXPECT_EQ(scale_to_height(tall, int(104 * 0.8)).size(), QSize(124, 83));
    QImage small(90, 60, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    EXPECT_EQ(scale_to_height(small, 83).size(), QSize(90, 60));
    EXPECT_EQ(scale_to_height(tall, 0).size(), tall.size());
    EXPECT_TRUE(scale_to_height(QImage(), 83).isNull());
}
