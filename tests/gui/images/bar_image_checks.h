#pragma once

// Pixel checks of the image layers that both bar variants must pass: the
// background picture with its darkening overlay, the watermark in a corner
// and the line's icon.

#include "gui/images/watermark.h"
#include "gui/scrolling_bar_checks.h"
#include "support/env.h"
#include "support/wait.h"

#include <QFontMetricsF>
#include <QImage>

namespace velmora::test {

inline QString write_png(const QString& name, int w, int h, const QColor& colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = make_temp_dir() + QLatin1Char('/') + name;
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Bounding box of pixels brighter than `floor` in every channel.
inline QRect bright_box(const QImage& img, int floor, const QRect& within)
{
    QRect box;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (qRed(img.pixel(x, y)) > floor && qGreen(img.pixel(x, y)) > floor
                && qBlue(img.pixel(x, y)) > floor)
                box |= QRect(x, y, 1, 1);
    return box;
}

inline QImage frame_of(ScrollingBar& bar)
{
    return bar.grab_frame().convertToFormat(QImage::Format_RGB32);
}

// Runs on a shown bar of 600 x 80 whose rig the checks may change.
inline void check_image_layers(ScrollingBar& bar, BarRig& rig)
{
    ScrollingTextCore* core = bar.core();
    const QString white = write_png(QStringLiteral("white.png"), 64, 64, Qt::white);

    // Background: a white picture under the default overlay is 35 % darker.
    rig.settings.images.background_image_path = white;
    rig.settings.images.background_blur_radius = 0;
    rig.settings.images.background_overlay_opacity = 0.35;
    bar.apply_config_changes();
    core->images()->prefetch_background();
    ASSERT_TRUE(run_until([&] { return !core->images()->background().finished().isNull(); }, 5000));
    struct Overlay
    {
        double setting;
        int level;
    };
    for (const Overlay& o : { Overlay { 0.35, 166 }, Overlay { 0.0, 255 }, Overlay { 1.5, 25 } }) {
        rig.settings.images.background_overlay_opacity = o.setting;
        const QImage frame = frame_of(bar);
        for (const QPoint& p : { QPoint(1, 1), QPoint(300, 40), QPoint(598, 78) })
            EXPECT_NEAR(qRed(frame.pixel(p)), o.level, 3) << o.setting << " at " << p.x();
    }
    // The whole-bar flash tints the picture.
    rig.settings.images.background_overlay_opacity = 0.35;
    bar.set_alert_flashing(true, QStringLiteral("#FF0000"), 2000);
    QImage frame = frame_of(bar);
    EXPECT_GT(qRed(frame.pixel(300, 40)), qGreen(frame.pixel(300, 40)) + 60);
    bar.set_alert_flashing(false);

    // Watermark in the bottom-right corner over the plain black bar: white
    // at alpha 80, inside the corner rectangle.
    rig.settings.images.background_image_path.clear();
    rig.settings.images.watermark_text = QStringLiteral("WMWM");
    rig.settings.images.watermark_font_size = 14;
    rig.settings.images.watermark_position = QStringLiteral("bottom_right");
    bar.apply_config_changes();
    ASSERT_TRUE(bar.update_text(QString(), QStringLiteral("#FFFFFF"), std::nullopt, true));
    frame = frame_of(bar);
    WatermarkSettings ws;
    ws.text = rig.settings.images.watermark_text;
    ws.font_size = 14;
    const QFont font = watermark_font(core->bar_font(), ws);
    const QFontMetricsF fm(font);
    const QRectF expected = *watermark_corner_rect(
        ws.position = QStringLiteral("bottom_right"), 600, 80, fm.horizontalAdvance(ws.text), fm.height());
    const QRect drawn = bright_box(frame, 20, frame.rect());
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_TRUE(expected.adjusted(-1, -1, 1, 1).contains(QRectF(drawn))) << drawn.x() << "," << drawn.y();
    EXPECT_GT(drawn.left(), 400);
    EXPECT_GT(drawn.top(), 40);
    int brightest = 0;
    for (int y = drawn.top(); y <= drawn.bottom(); ++y)
        for (int x = drawn.left(); x <= drawn.right(); ++x)
            brightest = std::max(brightest, qRed(frame.pixel(x, y)));
    EXPECT_NEAR(brightest, 80, 6);
    rig.settings.images.watermark_text.clear();
    bar.apply_config_changes();

    // The icon goes before the text, centred vertically, scaled to 80 % of
    // the quantised bar height (80 -> 80 -> 64).
    const QString icon = write_png(QStringLiteral("icon.png"), 200, 100, QColor(0, 0, 255));
    ASSERT_TRUE(bar.update_text(
        QStringLiteral("HHHH"), QStringLiteral("#FFFFFF"), icon, true, QStringLiteral("report")));
    ASSERT_TRUE(run_until([&] { return !core->current_image().isNull(); }, 5000));
    EXPECT_EQ(core->current_image().size(), QSize(128, 64));
    EXPECT_EQ(core->image_width(), 138);
    rig.run(core, 1.0);
    frame = frame_of(bar);
    const int left = int(core->x_position());
    const auto [blo, bhi] = columns_of(frame, QColor(0, 0, 255), 0, 30);
    EXPECT_NEAR(blo, left, 2);
    EXPECT_NEAR(bhi, left + 127, 2);
    EXPECT_TRUE(near_color(frame.pixel(left + 64, 40), QColor(0, 0, 255), 30));
    EXPECT_TRUE(near_color(frame.pixel(left + 64, 4), QColor(0, 0, 0), 10));
    const auto [tlo, thi] = columns_of(frame, QColor(0, 0xFF, 0xFF), 0, 40);
    EXPECT_GE(tlo, left + 138 - 1);
}

} // namespace velmora::test
