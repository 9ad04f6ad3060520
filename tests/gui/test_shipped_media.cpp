// The shipped icon and backgrounds decode with the image plugins the program
// itself uses: an entry the ICO or JPEG reader rejects leaves the window
// without an icon or the bar without its picture, silently.
#include "base/resource_path.h"

#include <QImage>
#include <QImageReader>
#include <QSet>
#include <gtest/gtest.h>

using namespace velmora;

TEST(ShippedMedia, iconHoldsFourSizes)
{
    QImageReader reader(get_resource_path(QStringLiteral("logo/icon.ico")));
    ASSERT_EQ(reader.imageCount(), 4);
    QSet<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage img = reader.read();
        ASSERT_FALSE(img.isNull()) << i;
        EXPECT_EQ(img.width(), img.height());
        sizes.insert(img.width());
        // corners are transparent (rounded tile), the centre is opaque
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << img.width();
        EXPECT_EQ(qAlpha(img.pixel(img.width() / 2, img.height() / 2)), 255) << img.width();
    }
    EXPECT_EQ(sizes, (QSet<int> { 16, 32, 48, 256 }));
}

TEST(ShippedMedia, builtinBackgroundsDecode)
{
    for (const char* name : { "city_night_bokeh.jpg", "blue_street_bokeh.jpg", "warm_fairy_lights.jpg",
             "green_nature_bokeh.jpg", "blue_marble.jpg", "soft_clouds.jpg", "warm_light_flare.jpg" }) {
        const QImage img(get_resource_path(QStringLiteral("media/backgrounds/") + QLatin1String(name)));
        ASSERT_FALSE(img.isNull()) << name;
        EXPECT_GE(img.width(), 1280) << name;
        EXPECT_GE(img.height(), 720) << name;
        // not a flat fill: the top-left and the centre differ
        const QColor a = img.pixelColor(5, 5), b = img.pixelColor(img.width() / 2, img.height() / 2);
        EXPECT_GT(qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()), 20)
            << name;
    }
}
