// The software bar draws its line from cached images; a frame drawn that way
// must look like one with the glyphs placed afresh, and the images must follow
// every change of text, colour and font.

#include "gui/scrolling_bar_checks.h"

#include <QScreen>

using namespace velmora;
using velmora::test::BarRig;

namespace {

struct FrameDiff
{
    int max_channel = 0;
    int pixels_over = 0; // pixels differing by more than 96 of 255
};

FrameDiff compare(const QImage& a, const QImage& b)
{
    FrameDiff d;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int m = std::max({ std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)) });
            d.max_channel = std::max(d.max_channel, m);
            d.pixels_over += m > 96 ? 1 : 0;
        }
    }
    return d;
}

QImage frame(ScrollingTextCPU& bar)
{
    return bar.grab_frame().convertToFormat(QImage::Format_RGB32);
}

int pixels_near(const QImage& img, const QColor& want)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += test::near_color(img.pixel(x, y), want, 40) ? 1 : 0;
    return n;
}

} // namespace

TEST(ScrollingTextLineImage, cachedFramesMatchFreshlyDrawnOnes)
{
    struct Case
    {
        const char* name;
        std::function<void(ScrollingTextCPU&, BarRig&)> setup;
        // Largest difference of any channel: glyph edges may sit a fraction of a
        // pixel off, as the images hold quarter-pixel phases only; a glyph a
        // whole pixel off differs by far more, at many more pixels.
        int max_channel;
    };
    const TextColorSegments pieces { { QStringLiteral("Alarm "), QStringLiteral("#FF0000") },
        { QStringLiteral("Qy 地震 "), QStringLiteral("#00FF00") }, { QStringLiteral("MMWW"), QString() } };
    const std::vector<Case> cases = {
        { "plain line",
            [](ScrollingTextCPU& bar, BarRig&) {
                bar.update_text(QStringLiteral("Hello gyp 四川省 4.6级"), QString(), std::nullopt, true,
                    QStringLiteral("report"));
            },
            128 },
        { "pieces with colours",
            [&](ScrollingTextCPU& bar, BarRig&) {
                bar.update_text(QString(), QString(), std::nullopt, true, std::nullopt, std::nullopt,
                    std::nullopt, false, pieces);
            },
            128 },
        { "lead badge",
            [](ScrollingTextCPU& bar, BarRig&) {
                bar.update_text(
                    QStringLiteral("WWWW gyp"), QString(), std::nullopt, true, QStringLiteral("warning"));
                bar.set_lead_earthquake_badge_flashing(true, 2000);
            },
            128 },
        { "whole-bar flash",
            [](ScrollingTextCPU& bar, BarRig&) {
                bar.update_text(QStringLiteral("Flash gyp"), QStringLiteral("#FFFFFF"), std::nullopt, true);
                bar.set_alert_flashing(true, QStringLiteral("#0000FF"), 2000);
            },
            128 },
        { "over a watermark",
            [](ScrollingTextCPU& bar, BarRig& rig) {
                rig.settings.images.watermark_text = QStringLiteral("VELMORA");
                rig.settings.images.watermark_position = QStringLiteral("top_left");
                bar.update_text(QStringLiteral("Mark gyp"), QStringLiteral("#FFFF00"), std::nullopt, true);
            },
            128 },
    };
    for (const Case& c : cases) {
        BarRig rig;
        rig.settings.text_speed = 3.3; // 9.9 px a step: fractional positions
        ScrollingTextCPU bar(nullptr, rig.env());
        bar.resize(600, 80);
        bar.show();
        c.setup(bar, rig);
        for (int step = 0; step < 4; ++step) {
            rig.run(bar.core(), 0.35);
            const QImage cached = frame(bar);
            bar.core()->set_line_image_cache(false);
            const QImage fresh = frame(bar);
            bar.core()->set_line_image_cache(true);
            const FrameDiff d = compare(cached, fresh);
            EXPECT_LE(d.max_channel, c.max_channel) << c.name << " step " << step;
            EXPECT_LE(d.pixels_over, 40) << c.name << " step " << step;
        }
        EXPECT_GE(bar.core()->line_image_builds(), 4) << c.name; // really drawn from images
    }
}

TEST(ScrollingTextLineImage, rebuiltOnlyWhenTextColourOrFontChange)
{
    BarRig rig;
    ScrollingTextCPU bar(nullptr, rig.env());
    bar.resize(600, 80);
    bar.show();
    ScrollingTextCore* core = bar.core();
    bar.update_text(QStringLiteral("HHHH"), QString(), std::nullopt, true, QStringLiteral("report"));
    rig.run(core, 0.5);
    QImage shown = frame(bar);
    const int first = core->line_image_builds();
    EXPECT_EQ(first, 1);
    EXPECT_GT(pixels_near(shown, QColor(0x00, 0xFF, 0xFF)), 50);
    // Moving by whole pixels and repainting draws no new image.
    rig.run(core, 0.5);
    frame(bar);
    frame(bar);
    EXPECT_EQ(core->line_image_builds(), first);
    // The same line shown again, as the display does pass after pass, keeps its images.
    bar.update_text(QStringLiteral("HHHH"), QString(), std::nullopt, true, QStringLiteral("report"));
    rig.run(core, 0.5);
    EXPECT_GT(pixels_near(frame(bar), QColor(0x00, 0xFF, 0xFF)), 50);
    EXPECT_EQ(core->line_image_builds(), first);

    struct Change
    {
        const char* name;
        std::function<void()> apply;
        QColor shown;
    };
    const std::vector<Change> changes = {
        { "text",
            [&] {
                bar.update_text(
                    QStringLiteral("WWWW"), QString(), std::nullopt, true, QStringLiteral("report"));
            },
            QColor(0x00, 0xFF, 0xFF) },
        { "colour",
            [&] {
                rig.settings.report_color = QStringLiteral("#FF00FF");
                bar.apply_config_changes();
            },
            QColor(0xFF, 0x00, 0xFF) },
        { "font",
            [&] {
                rig.settings.font_size = 30;
                bar.apply_config_changes();
            },
            QColor(0xFF, 0x00, 0xFF) },
    };
    for (const Change& c : changes) {
        const int before = core->line_image_builds();
        const int pixels_before = pixels_near(shown, c.shown);
        c.apply();
        rig.run(core, 0.5);
        shown = frame(bar);
        EXPECT_EQ(core->line_image_builds(), before + 1) << c.name;
        // The new image is the one on screen: more of the (new) colour than before.
        EXPECT_GT(pixels_near(shown, c.shown), pixels_before) << c.name;
    }
}

TEST(ScrollingTextLineImage, partialRepaintsLeaveNoTrail)
{
    // A tick repaints only where the line was and is; what reaches the
    // screen must still equal a full render of the bar.
    for (const bool watermark : { false, true }) {
        BarRig rig;
        rig.settings.text_speed = 7.7; // 23.1 px a step: wider than any padding
        if (watermark)
            rig.settings.images.watermark_text = QStringLiteral("VELMORA");
        ScrollingTextCPU bar(nullptr, rig.env());
        bar.resize(600, 80);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        bar.update_text(
            QStringLiteral("Trail gyp 地震 WWW"), QString(), std::nullopt, true, QStringLiteral("report"));
        QCoreApplication::processEvents();
        for (int step = 0; step < 20; ++step) {
            rig.now += 0.05;
            bar.core()->scroll_tick();
            QCoreApplication::processEvents();
        }
        const QImage on_screen
            = bar.screen()->grabWindow(bar.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(on_screen.size(), QSize(600, 80));
        EXPECT_GT(pixels_near(on_screen, QColor(0x00, 0xFF, 0xFF)), 50) << watermark;
        const FrameDiff d = compare(on_screen, frame(bar));
        EXPECT_EQ(d.max_channel, 0) << watermark;
    }
}
