// The screenshot tool with the bar's image layers: a shipped background, a
// watermark and an icon, on both back ends.

#include "support/env.h"

#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

int columns_near(const QImage& img, int r, int g, int b, int tol)
{
    int n = 0;
    for (int x = 0; x < img.width(); ++x) {
        for (int y = 0; y < img.height(); ++y) {
            const QRgb px = img.pixel(x, y);
            if (std::abs(qRed(px) - r) <= tol && std::abs(qGreen(px) - g) <= tol
                && std::abs(qBlue(px) - b) <= tol) {
                ++n;
                break;
            }
        }
    }
    return n;
}

} // namespace

TEST(ShotToolImages, barWithBackgroundWatermarkAndIcon)
{
    const QString dir = velmora::test::make_temp_dir();
    QImage icon(120, 120, QImage::Format_RGB32);
    icon.fill(QColor(0, 0, 255));
    ASSERT_TRUE(icon.save(dir + QStringLiteral("/icon.png")));
    for (const char* backend : { "cpu", "opengl" }) {
        SCOPED_TRACE(backend);
        const QString out
            = dir + QStringLiteral("/bar_") + QString::fromLatin1(backend) + QStringLiteral(".png");
        QProcess p;
        p.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-shot"),
            { QStringLiteral("--backend"), QString::fromLatin1(backend), QStringLiteral("--text"),
                QStringLiteral("暴雨蓝色预警 M5.0"), QStringLiteral("--at-ms"), QStringLiteral("1500"),
                QStringLiteral("--background"), QStringLiteral("builtin:soft_clouds.jpg"),
                QStringLiteral("--watermark"), QStringLiteral("VELMORA"), QStringLiteral("--image"),
                dir + QStringLiteral("/icon.png"), QStringLiteral("--out"), out });
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QImage img = QImage(out).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(img.size(), QSize(1000, 100));
        // The picture, not the plain black fill, lies under the right end of the bar.
        int lit = 0;
        for (int y = 0; y < 100; y += 10)
            lit += qGray(img.pixel(990, y)) > 40 ? 1 : 0;
        EXPECT_GE(lit, 8);
        // The icon (83 pixels high on a 100-pixel bar) is on screen with the line.
        EXPECT_GT(columns_near(img, 0, 0, 255, 40), 60);
    }
}
