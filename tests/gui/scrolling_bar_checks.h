#pragma once

// Shared by the software and the OpenGL bar tests: a bar with injected
// settings and clock, and pixel checks on grabbed frames by colour class.

#include "gui/bar/scrolling_text.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

struct BarRig
{
    BarSettings settings;
    double now = 100.0;

    BarRig()
    {
        // A slow frame timer keeps ticks in the test's hands.
        settings.target_fps = 1;
        settings.font_family = QStringLiteral("DejaVu Sans");
        settings.font_size = 20;
    }

    BarEnvironment env()
    {
        BarEnvironment e;
        e.settings = [this] { return settings; };
        e.monotonic_seconds = [this] { return now; };
        e.message_color = [](const QString&, const QVariantMap& parsed) {
            return parsed.value(QStringLiteral("tsunami_level")).toString() == QLatin1String("major")
                ? QStringLiteral("#FF8C00")
                : QString();
        };
        return e;
    }

    // Moves the clock in steps no frame clamps (0.05 s) and ticks after each.
    void run(ScrollingTextCore* core, double seconds)
    {
        for (double done = 0; done < seconds - 1e-9; done += 0.05) {
            now += 0.05;
            core->scroll_tick();
        }
    }
};

inline bool near_color(QRgb px, const QColor& want, int tol = 60)
{
    return std::abs(qRed(px) - want.red()) <= tol && std::abs(qGreen(px) - want.green()) <= tol
        && std::abs(qBlue(px) - want.blue()) <= tol;
}

// Leftmost and rightmost column holding a pixel of the colour class; -1, -1 when none.
inline std::pair<int, int> columns_of(const QImage& img, const QColor& want, int x_from = 0, int tol = 60)
{
    int lo = -1;
    int hi = -1;
    for (int x = x_from; x < img.width(); ++x) {
        for (int y = 0; y < img.height(); ++y) {
            if (near_color(img.pixel(x, y), want, tol)) {
                if (lo < 0)
                    lo = x;
                hi = x;
                break;
            }
        }
    }
    return { lo, hi };
}

// The checks both variants must pass, run on a shown bar of 600 x 80.
inline void check_frames(ScrollingBar& bar, BarRig& rig)
{
    ScrollingTextCore* core = bar.core();
    const QColor black(0, 0, 0);
    const QColor cyan(0x00, 0xFF, 0xFF);

    // Background at the corners, text colour only where the speed puts the line.
    ASSERT_TRUE(bar.update_text(QStringLiteral("HHHH HHHH"), QStringLiteral("#FFFFFF"), std::nullopt, true,
        QStringLiteral("report")));
    const double start = core->x_position();
    EXPECT_EQ(start, 600.0);
    rig.run(core, 1.0);
    const double expected_left = start - 240.0;
    EXPECT_NEAR(core->x_position(), expected_left, 1e-6);
    QImage frame = bar.grab_frame().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(frame.size(), QSize(600, 80));
    for (const QPoint& p : { QPoint(0, 0), QPoint(599, 0), QPoint(0, 79), QPoint(599, 79) })
        EXPECT_TRUE(near_color(frame.pixel(p), black, 10)) << p.x() << "," << p.y();
    auto [lo, hi] = columns_of(frame, cyan, 0, 40);
    ASSERT_GE(lo, 0) << "no text drawn";
    EXPECT_GE(lo, expected_left - 2);
    EXPECT_LE(lo, expected_left + 8);
    EXPECT_LE(hi, expected_left + core->text_width() + 2);
    EXPECT_GT(hi - lo, core->text_width() * 0.8);

    // Lead badge: red in the lit phase, dim red otherwise, text clipped behind it.
    ASSERT_TRUE(bar.update_text(
        QStringLiteral("HHHH"), QStringLiteral("#FFFFFF"), std::nullopt, true, QStringLiteral("warning")));
    bar.set_lead_earthquake_badge_flashing(true, 2000);
    const int badge = core->badge_width();
    frame = bar.grab_frame().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(near_color(frame.pixel(3, 3), QColor(0xFF, 0, 0), 10));
    EXPECT_TRUE(near_color(frame.pixel(badge - 3, 76), QColor(0xFF, 0, 0), 10));
    EXPECT_TRUE(near_color(frame.pixel(badge + 3, 3), black, 10));
    bar.set_lead_earthquake_badge_flashing(true, 50);
    for (int i = 0; i < 100 && core->lead_badge_lit(); ++i)
        QTest::qWait(10);
    ASSERT_FALSE(core->lead_badge_lit());
    frame = bar.grab_frame().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(near_color(frame.pixel(3, 3), QColor(0x12, 0, 0), 5));
    EXPECT_FALSE(near_color(frame.pixel(3, 3), black, 5));
    // Switching it on again restarts in the lit phase.
    bar.set_lead_earthquake_badge_flashing(true, 2000);
    frame = bar.grab_frame().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(near_color(frame.pixel(3, 3), QColor(0xFF, 0, 0), 10));
    bar.set_lead_earthquake_badge_flashing(false);

    // A pieced line: the red piece entirely left of the white one.
    TextColorSegments pieces { { QStringLiteral("WWWW"), QStringLiteral("#FF0000") },
        { QString(), QStringLiteral("#00FF00") }, { QStringLiteral("MMMM"), QString() } };
    ASSERT_TRUE(bar.update_text(
        QString(), QString(), std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, false, pieces));
    rig.run(core, 1.5);
    frame = bar.grab_frame().convertToFormat(QImage::Format_RGB32);
    auto [rlo, rhi] = columns_of(frame, QColor(0xFF, 0, 0), 0, 40);
    auto [wlo, whi] = columns_of(frame, QColor(0xFF, 0xFF, 0xFF), 0, 40);
    ASSERT_GE(rlo, 0);
    ASSERT_GE(wlo, 0);
    EXPECT_LT(rhi, wlo + 2);
    EXPECT_EQ(columns_of(frame, QColor(0, 0xFF, 0), 0, 40).first, -1);
}

} // namespace velmora::test
