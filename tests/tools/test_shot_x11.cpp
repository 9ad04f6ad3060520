// The screenshot tool as a user runs it: both back ends, a line that has run
// for a while, the badge on request.

#include "support/env.h"

#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Compares each channel on its own with an inclusive limit, so at tol 10 a red of 245 still counts
// as 0xFF while 244 does not. Alpha is ignored.
bool near(QRgb px, int r, int g, int b, int tol)
{
    return std::abs(qRed(px) - r) <= tol && std::abs(qGreen(px) - g) <= tol && std::abs(qBlue(px) - b) <= tol;
}

// Counts columns, not pixels: the break leaves a column at its first hit, so a tall stroke adds
// one per column it covers. This measures how wide the coloured text spreads.
int columns_with(const QImage& img, int r, int g, int b)
{
    int n = 0;
    for (int x = 0; x < img.width(); ++x) {
        for (int y = 0; y < img.height(); ++y) {
            if (near(img.pixel(x, y), r, g, b, 40)) {
                ++n;
                break;
            }
        }
    }
    return n;
}

} // namespace

TEST(ShotTool, savesTheBarOfEitherBackend)
{
    struct Case
    {
        const char* backend;
        const char* type;
        bool badge;
        int r, g, b;
    };
    for (const Case& c : { Case { "cpu", "report", false, 0x00, 0xFF, 0xFF },
             Case { "opengl", "warning", true, 0xFF, 0x00, 0x00 } }) {
        const QString out = velmora::test::make_temp_dir() + QStringLiteral("/bar.png");
        QStringList args { QStringLiteral("--backend"), QString::fromLatin1(c.backend),
            QStringLiteral("--type"), QString::fromLatin1(c.type), QStringLiteral("--text"),
            QStringLiteral("测试 M5.0 地震"), QStringLiteral("--at-ms"), QStringLiteral("1500"),
            QStringLiteral("--out"), out };
        if (c.badge)
            args << QStringLiteral("--badge");
        QProcess p;
        p.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-shot"), args);
        // False on a timeout as well as on a failed start, so the exit code is read only from a
        // process that has ended.
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

        // A missing or unreadable file gives a null image of size 0x0, so the size assertion ends
        // the test before any pixel is read.
        const QImage img = QImage(out).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(img.size(), QSize(1000, 100)) << c.backend;
        EXPECT_TRUE(near(img.pixel(999, 0), 0, 0, 0, 10)) << c.backend;
        EXPECT_TRUE(near(img.pixel(999, 99), 0, 0, 0, 10)) << c.backend;
        EXPECT_GT(columns_with(img, c.r, c.g, c.b), 50) << c.backend;
        // The badge flashes, so the shot may catch either phase.
        const QRgb corner = img.pixel(2, 2);
        // Comparing with c.badge checks both directions: with the badge one of the two phases must
        // show, and without it the corner must match neither.
        EXPECT_EQ(near(corner, 0xFF, 0, 0, 10) || near(corner, 0x12, 0, 0, 4), c.badge) << c.backend;
    }

    QProcess bad;
    bad.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-shot"),
        { QStringLiteral("--backend"), QStringLiteral("vulkan"), QStringLiteral("--out"),
            QStringLiteral("x.png") });
    ASSERT_TRUE(bad.waitForFinished(30000));
    EXPECT_EQ(bad.exitCode(), 2);
}
