// The screenshot tool's simulated early warning: the main window's alert
// simulation through the real controller and bar, shot early in the hint phase.

#include "support/env.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

bool near(QRgb px, int r, int g, int b, int tol)
{
    return std::abs(qRed(px) - r) <= tol && std::abs(qGreen(px) - g) <= tol && std::abs(qBlue(px) - b) <= tol;
}

bool badge_colour(QRgb px)
{
    return near(px, 0xFF, 0, 0, 10) || near(px, 0x12, 0, 0, 4);
}

// Leftmost and rightmost column from `from` on holding the colour; -1 when none.
std::pair<int, int> columns_of(const QImage& img, int from, int r, int g, int b, int tol)
{
    int lo = -1;
    int hi = -1;
    for (int x = from; x < img.width(); ++x) {
        for (int y = 0; y < img.height(); ++y) {
            if (near(img.pixel(x, y), r, g, b, tol)) {
                if (lo < 0)
                    lo = x;
                hi = x;
                break;
            }
        }
    }
    return { lo, hi };
}

int run_shot(const QStringList& args, QString* err = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-shot"), args);
    if (!p.waitForFinished(30000))
        return -1;
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

} // namespace

TEST(ShotSimulatedWarning, badgeAtTheLeftAndWhiteHintAfterTheWarningText)
{
    const QString settings
        = QDir(velmora::test::test_home()).filePath(QStringLiteral(".config/velmora/settings.json"));
    ASSERT_FALSE(QFile::exists(settings));
    for (const char* backend : { "cpu", "opengl" }) {
        SCOPED_TRACE(backend);
        const QString out = velmora::test::make_temp_dir() + QStringLiteral("/alert.png");
        // The line enters at the right edge; the simulation shot's own small
        // font and top speed bring the hint on screen within 300 ms.
        QString err;
        ASSERT_EQ(run_shot({ QStringLiteral("--simulate-warning"), QStringLiteral("6.5"),
                               QStringLiteral("--at-ms"), QStringLiteral("300"), QStringLiteral("--backend"),
                               QString::fromLatin1(backend), QStringLiteral("--out"), out },
                      &err),
            0)
            << err.toStdString();
        const QImage img = QImage(out).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(img.size(), QSize(1000, 100));

        // The badge fills the left end in its lit or dim phase.
        ASSERT_TRUE(badge_colour(img.pixel(2, 2)));
        ASSERT_TRUE(badge_colour(img.pixel(2, 97)));
        int badge_end = 0;
        while (badge_end < img.width() && badge_colour(img.pixel(badge_end, 2)))
            ++badge_end;
        EXPECT_GT(badge_end, 20);
        EXPECT_LT(badge_end, 300);

        // Right of it: the warning text in red, then the hint in white.
        const auto [red_lo, red_hi] = columns_of(img, badge_end + 1, 0xFF, 0, 0, 60);
        const auto [white_lo, white_hi] = columns_of(img, badge_end + 1, 0xFF, 0xFF, 0xFF, 60);
        ASSERT_GE(red_lo, 0) << "no warning text";
        ASSERT_GE(white_lo, 0) << "no hint";
        EXPECT_GT(white_lo, red_hi - 2) << "the hint follows the whole warning text";
        EXPECT_GT(red_hi - red_lo, 150);
    }
    EXPECT_FALSE(QFile::exists(settings)) << "a shot never writes the user's settings";

    // A simulation the controller refuses saves nothing; a bad magnitude is an option error.
    const QString refused = velmora::test::make_temp_dir() + QStringLiteral("/refused.png");
    EXPECT_EQ(run_shot({ QStringLiteral("--simulate-warning"), QStringLiteral("2.0"), QStringLiteral("--out"),
                  refused }),
        1);
    EXPECT_FALSE(QFile::exists(refused));
    EXPECT_EQ(run_shot({ QStringLiteral("--simulate-warning"), QStringLiteral("strong"),
                  QStringLiteral("--out"), refused }),
        2);
}
