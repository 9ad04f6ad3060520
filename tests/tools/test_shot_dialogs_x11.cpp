// The screenshot tool's dialogs: a themed message box with Chinese text over
// a black window comes out light, with its text drawn.

#include "support/env.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Runs the screenshot tool as a child process, loads the picture it saves and judges it by colour.
// Message boxes are measured by their shares of light and dark pixels, the change list by counts
// of red and blue ones. run_shot returns the tool's exit code, or -1 when the tool does not start
// or takes longer than 30 seconds, a value that matches neither the 0 nor the 2 the tests expect.
int run_shot(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-shot"), args);
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitCode();
}

// Shares of near-white and of dark pixels.
std::pair<double, double> light_and_dark(const QImage& img)
{
    int light = 0;
    int dark = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const int g = qGray(img.pixel(x, y));
            // A comparison adds 0 or 1. Greys from 90 to 235, such as smoothed letter edges, count
            // for neither side, so the two shares need not add up to 1.
            light += g > 235;
            dark += g < 90;
        }
    }
    // An image that failed to load has no pixels, and the minimum of 1 keeps the division defined.
    const double n = std::max(1, img.width() * img.height());
    return { light / n, dark / n };
}

}

TEST(ShotDialogs, messageBoxesAreLightWithTheirTextDrawn)
{
    for (const char* kind : { "info", "warning", "critical", "question" }) {
        const QString out = QDir(velmora::test::test_home()).filePath(QStringLiteral("box_%1.png").arg(kind));
        ASSERT_EQ(
            run_shot({ "--message-box", kind, "--text", "地震预警测试：请注意安全。", "--out", out }), 0)
            << kind;
        const QImage img(out);
        ASSERT_FALSE(img.isNull()) << kind;
        EXPECT_EQ(QColor(img.pixel(2, 2)), QColor("#FFFFFF")) << kind << ": white body";
        const auto [light, dark] = light_and_dark(img);
        EXPECT_GT(light, 0.6) << kind;
        // The two bounds form a window: a box of 400 x 150 pixels would need more than 120 dark
        // pixels and fewer than 4,800.
        EXPECT_GT(dark, 0.002) << kind << ": the text is drawn";
        EXPECT_LT(dark, 0.08) << kind << ": no black band";
    }
    // An unknown kind is refused with 2, which differs from the -1 of a tool that never ran.
    EXPECT_EQ(run_shot({ "--message-box", "nope", "--out", "x.png" }), 2);
}

TEST(ShotDialogs, changeListShowsTheDeclarationInRedOnTheLightDialog)
{
    const QString out = QDir(velmora::test::test_home()).filePath(QStringLiteral("change_list.png"));
    ASSERT_EQ(run_shot({ "--change-list", "--out", out }), 0);
    const QImage img(out);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), 560) << "the widest the list gets on a large screen";
    EXPECT_EQ(QColor(img.pixel(2, 2)), QColor("#f5f5f5"));
    int red = 0;
    int blue = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c(img.pixel(x, y));
            // Full red (255, 0, 0) counts here, while the button blue (74, 144, 226) fails on all
            // three channels.
            red += c.red() > 150 && c.green() < 80 && c.blue() < 80;
            // Each channel may be off by at most 7, so red runs from 67 to 81.
            blue += std::abs(c.red() - 0x4A) < 8 && std::abs(c.green() - 0x90) < 8
                && std::abs(c.blue() - 0xE2) < 8;
        }
    }
    EXPECT_GT(red, 200) << "the declaration is drawn in red";
    // The bound is 2,880 pixels. Lettering in another colour is not counted, so the button has to
    // be larger than a 96 x 30 block.
    EXPECT_GT(blue, 96 * 30) << "the blue 确定 button";
}
