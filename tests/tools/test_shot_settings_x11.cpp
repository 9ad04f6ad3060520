// The settings window as the screenshot tool saves it, on a small laptop
// screen and on a full HD screen: the window takes the size its screen
// allows, is painted light, and every Chinese label is drawn by its own font.

#include "support/env.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// Saves the settings window through the screenshot tool for two tabs on two screen sizes, then
// checks its size, the tool's glyph report and the colours in the picture. run_shot starts the
// tool on the current display or inside a virtual screen and returns a Shot, whose exit code stays
// -1 when the run did not finish. The saved picture is then measured with count_pixels, which asks
// near or a grey limit about each pixel of an area.
struct Shot
{
    int exit_code = -1;
    QString output;
};

// Runs the tool on this display, or on a virtual screen of its own size.
Shot run_shot(const QStringList& args, const QString& own_screen = {})
{
    QProcess p;
    const QString tool = QStringLiteral(VELMORA_BIN_DIR "/velmora-shot");
    if (own_screen.isEmpty()) {
        p.start(tool, args);
    } else {
        // The size "1366x768" becomes "-screen 0 1366x768x24", a screen with 24 bits of colour. -a
        // picks a free display number, which avoids a clash with a display already running, and -s
        // hands the screen setting to the server. The tool and its arguments come last, as the
        // command to run.
        p.start(QStringLiteral("xvfb-run"),
            QStringList { "-a", "-s", QStringLiteral("-screen 0 %1x24").arg(own_screen), tool } + args);
    }
    Shot shot;
    if (!p.waitForFinished(60000))
        return shot;
    shot.exit_code = p.exitCode();
    shot.output = QString::fromUtf8(p.readAllStandardOutput());
    return shot;
}

// The tolerance is inclusive and applies to each channel alone: for #3B82F6, which is (59, 130,
// 246), the default of 12 accepts red from 47 to 71.
bool near(QRgb pixel, const char* colour, int tolerance = 12)
{
    const QColor a(pixel);
    const QColor b(colour);
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

int count_pixels(const QImage& img, const QRect& area, const std::function<bool(QRgb)>& wanted)
{
    int n = 0;
    // Clipping keeps pixel() inside the image. QRect's right() and bottom() are the last column
    // and row themselves, so the loops run up to and including them; an empty overlap runs no loop
    // at all.
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += wanted(img.pixel(x, y));
    return n;
}

}

TEST(ShotSettings, frameOnSmallAndFullHdScreensWithEveryLabelDrawn)
{
    // Without xvfb-run the small-screen rows would only report exit code -1; this names the cause
    // first.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty());
    struct Row
    {
        const char* screen; // empty: the display the tests run on (1920 x 1080)
        int tab;
        QSize size;
    };
    const Row rows[] = {
        { "1366x768", 0, { 500, 668 } },
        { "1366x768", 6, { 500, 668 } },
        { "", 0, { 500, 800 } },
        { "", 6, { 500, 800 } },
    };
    for (const Row& row : rows) {
        const QString name = QStringLiteral("%1 tab %2").arg(row.screen).arg(row.tab);
        const QString out = QDir(velmora::test::test_home())
                                .filePath(QStringLiteral("settings_%1_%2.png").arg(row.screen).arg(row.tab));
        // An empty screen text leads run_shot to use the current display, so one call serves both
        // kinds of row.
        const Shot shot = run_shot(
            { "--settings", "--tab", QString::number(row.tab), "--out", out }, QString::fromUtf8(row.screen));
        ASSERT_EQ(shot.exit_code, 0) << qPrintable(name);
        // A replacement box also leaves dark pixels, so a pixel count alone could not show that a
        // glyph is missing. The tool's own count can.
        EXPECT_TRUE(shot.output.contains(QStringLiteral("missing_glyphs=0")))
            << qPrintable(name) << ": " << qPrintable(shot.output);
        const QImage img(out);
        ASSERT_FALSE(img.isNull()) << qPrintable(name);
        EXPECT_EQ(img.size(), row.size) << qPrintable(name);
        // The narrow tolerance of 4 keeps plain white out, whose red is 12 above the page's 243.
        // On the 500 x 668 window more than 111,333 pixels must match.
        const int page = count_pixels(img, img.rect(), [](QRgb p) { return near(p, "#F3F1ED", 4); });
        EXPECT_GT(page, img.width() * img.height() / 3) << qPrintable(name) << ": the light page";
        const int tab_text
            = count_pixels(img, QRect(0, 0, img.width(), 40), [](QRgb p) { return qGray(p) < 120; });
        EXPECT_GT(tab_text, 150) << qPrintable(name) << ": the tab titles are drawn";
        // Searching only the lowest 60 rows keeps blue elsewhere in the window from standing in
        // for the button, which needs more than 1,500 matching pixels.
        const QRect bottom(0, img.height() - 60, img.width(), 60);
        const int save_all = count_pixels(img, bottom, [](QRgb p) { return near(p, "#3B82F6"); });
        EXPECT_GT(save_all, 60 * 25) << qPrintable(name) << ": the blue 保存全部 button";
    }
    // Tab 6 works in the rows above, and 7, the next number, must be refused with exit code 2.
    EXPECT_EQ(run_shot({ "--settings", "--tab", "7", "--out", "x.png" }).exit_code, 2);
}
