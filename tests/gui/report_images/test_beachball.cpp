// Beach balls of known mechanisms, checked by the colour of their quadrants.

#include "report_image_checks.h"

#include "gui/report_images/beachball.h"
#include "support/log_capture.h"

#include <QFileInfo>
#include <QtMath>
#include <gtest/gtest.h>

#include <cmath>

using namespace velmora;
using velmora::test::LogCapture;
using velmora::test::near_rgb;
using velmora::test::ReportImageFolder;

namespace {

// Checks beach balls from the plane text to the written picture, along with the choice of colour
// and file name. A text such as "0/45/90" (strike, dip, rake) and an optional event record go into
// render_beachball_to_file, and the tests read the file back and probe its pixels. Colour and name
// are also tested directly, without drawing. A ReportImageFolder must exist before anything is
// rendered, as it points the output at a private folder until it is destroyed.
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);

enum class Shade
{
    Filled,
    White
};

// The pixel at `azimuth` degrees clockwise from north, `fraction` of the way
// from the centre to the edge of the ball.
QRgb pixel_at(const QImage& img, double azimuth, double fraction)
{
    // The ball's radius is 90 % of half the width. In a 200-pixel picture, azimuth 45 at fraction
    // 0.6 gives r = 54 and the pixel (138, 61).
    const double c = img.width() / 2.0;
    const double r = c * 0.9 * fraction;
    const double a = qDegreesToRadians(azimuth);
    // Rows count downwards, so north is subtracted from the centre.
    return img.pixel(static_cast<int>(c + r * std::sin(a)), static_cast<int>(c - r * std::cos(a)));
}

}

TEST(Beachball, knownMechanismsShadeTheirQuadrants)
{
    struct Probe
    {
        double azimuth, fraction;
        Shade shade;
    };
    struct Case
    {
        const char* name;
        const char* plane;
        std::vector<Probe> probes;
    };
    // Strike-slip probes sit in the middle of each quadrant, so turning the strike by 30 degrees
    // moves them from 45 to 75 and so on. For the dipping planes the centre and the two flanks are
    // probed, and changing the sign of the rake swaps their shades.
    const std::vector<Case> cases {
        { "vertical strike-slip", "0/90/0",
            { { 45, 0.6, Shade::Filled }, { 135, 0.6, Shade::White }, { 225, 0.6, Shade::Filled },
                { 315, 0.6, Shade::White } } },
        { "strike-slip turned 30 degrees", "30/90/0",
            { { 75, 0.6, Shade::Filled }, { 165, 0.6, Shade::White }, { 255, 0.6, Shade::Filled },
                { 345, 0.6, Shade::White } } },
        { "thrust", "0/45/90",
            { { 0, 0.0, Shade::Filled }, { 90, 0.85, Shade::White }, { 270, 0.85, Shade::White } } },
        { "normal", "0/45/-90",
            { { 0, 0.0, Shade::White }, { 90, 0.85, Shade::Filled }, { 270, 0.85, Shade::Filled } } },
    };
    ReportImageFolder folder;
    for (const Case& c : cases) {
        // Depth 10 is shallow, which makes the filled quadrants red as kRed expects.
        const std::optional<QString> path
            = render_beachball_to_file(QString::fromLatin1(c.plane), QVariantMap { { "depth", 10 } });
        ASSERT_TRUE(path) << c.name;
        const QImage img = QImage(*path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(img.size(), QSize(200, 200)) << c.name;
        // The corners lie outside the ball: (2, 2) is about 139 pixels from the centre, against a
        // radius of 90.
        EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0) << c.name;
        EXPECT_EQ(qAlpha(img.pixel(197, 197)), 0) << c.name;
        for (const Probe& p : c.probes) {
            const QRgb px = pixel_at(img, p.azimuth, p.fraction);
            EXPECT_EQ(qAlpha(px), 255) << c.name << " at " << p.azimuth;
            EXPECT_TRUE(near_rgb(px, p.shade == Shade::Filled ? kRed : kWhite))
                << c.name << " at " << p.azimuth << " got " << std::hex << px;
        }
    }
    // Kept for a look by eye: the thrust in the shallow colour.
    velmora::test::keep_shot(
        *render_beachball_to_file(QStringLiteral("0/45/90"), QVariantMap { { "depth", 10 } }),
        QStringLiteral("beachball_thrust.png"));
    // Without a record the ball takes the deep colour, blue.
    velmora::test::keep_shot(*render_beachball_to_file(QStringLiteral("30/60/30"), std::nullopt),
        QStringLiteral("beachball_oblique_deep.png"));
}

TEST(Beachball, depthChoosesTheColour)
{
    struct Case
    {
        std::optional<QVariantMap> record;
        QRgb colour;
    };
    // The centroid depth wins over the plain one: 12.5 gives red where 350 would give blue.
    const QVariantMap raw_centroid { { "centroidDepth", 12.5 }, { "depth", 350 } };
    // Each limit belongs to the deeper band: 69.9 is red and 70 green, 299.9 green and 300 blue. A
    // centroid depth of 0 counts as absent, so the outer "400" is used. "120km" reads as 120,
    // while text that yields no number is red like an empty record. No record at all is blue.
    const std::vector<Case> cases {
        { QVariantMap { { "depth", 69.9 } }, qRgb(255, 0, 0) },
        { QVariantMap { { "depth", 70 } }, qRgb(0, 128, 0) },
        { QVariantMap { { "depth", 299.9 } }, qRgb(0, 128, 0) },
        { QVariantMap { { "depth", 300 } }, qRgb(0, 0, 255) },
        { QVariantMap { { "raw_data", raw_centroid } }, qRgb(255, 0, 0) },
        { QVariantMap { { "raw_data", QVariantMap { { "centroidDepth", 0 } } }, { "centroidDepth", "400" } },
            qRgb(0, 0, 255) },
        { QVariantMap { { "depth", "120km" } }, qRgb(0, 128, 0) },
        { QVariantMap { { "depth", "深" } }, qRgb(255, 0, 0) },
        { QVariantMap { { "depth", "1.2.3" } }, qRgb(255, 0, 0) },
        { QVariantMap {}, qRgb(255, 0, 0) },
        { std::nullopt, qRgb(0, 0, 255) },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(beachball_depth_color(beachball_focal_depth(cases[i].record)).rgb(), cases[i].colour)
            << "case " << i;
    }
}

TEST(Beachball, fileNamesComeFromTheEventOrTheAngles)
{
    struct Case
    {
        std::optional<QString> event_id;
        QString name;
    };
    const NodalPlane plane { 30, 40, 50 };
    // Separators and blanks become underscores, other scripts and hyphens stay, and an id of 40
    // characters is cut to 32. The angles name the file only when there is no id.
    const std::vector<Case> cases {
        { QStringLiteral("us7000abcd"), QStringLiteral("cmt_beachball_us7000abcd.png") },
        { QStringLiteral("a/b:c d"), QStringLiteral("cmt_beachball_a_b_c_d.png") },
        { QStringLiteral("地震_1-2"), QStringLiteral("cmt_beachball_地震_1-2.png") },
        { QString(40, QLatin1Char('x')),
            QStringLiteral("cmt_beachball_%1.png").arg(QString(32, QLatin1Char('x'))) },
        // md5("30.0_40.0_50.0")
        { std::nullopt, QStringLiteral("cmt_beachball_%1.png").arg(QLatin1String("363f604207e9")) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(beachball_file_name(plane, c.event_id), c.name);
}

TEST(Beachball, unreadableOrDegeneratePlanesDrawNothing)
{
    struct Case
    {
        const char* plane;
        const char* log_fragment;
    };
    ReportImageFolder folder;
    // The first six texts do not give three finite numbers. The last two do, but a dip of 0 or 180
    // makes the plane horizontal.
    for (const Case& c : { Case { "", "无法解析节面" }, Case { "10/20", "无法解析节面" },
             Case { "10/x/20", "无法解析节面" }, Case { "nan/45/90", "无法解析节面" },
             Case { "10/inf/20", "无法解析节面" }, Case { "1/2/3/4", "无法解析节面" },
             Case { "120/0/45", "倾角无效" }, Case { "120/180/45", "倾角无效" } }) {
        // A fresh capture for each case, so an earlier warning cannot satisfy a later check.
        LogCapture log;
        EXPECT_FALSE(
            render_beachball_to_file(QString::fromLatin1(c.plane), QVariantMap {}, QStringLiteral("bad")))
            << c.plane;
        EXPECT_TRUE(log.contains(LogLevel::Warning, QString::fromUtf8(c.log_fragment))) << c.plane;
    }
    // Checked after all the cases: a refused plane leaves no file behind.
    EXPECT_EQ(folder.file_count(), 0);
    EXPECT_TRUE(parse_nodal_plane(QStringLiteral(" 30 / 40 /-50 ")));
}

TEST(Beachball, smallOutputsAreDrawnAtTheirOwnSize)
{
    ReportImageFolder folder;
    for (int size : { 64, 100, 128, 300 }) {
        // The four sizes share the id "s" and so one file name, which is why each picture is read
        // back before the next is drawn.
        const std::optional<QString> path
            = render_beachball_to_file(QStringLiteral("0/90/0"), std::nullopt, QStringLiteral("s"), size);
        ASSERT_TRUE(path);
        const QImage img(*path);
        EXPECT_EQ(img.size(), QSize(size, size));
        // Only opacity is checked, because the two nodal lines of this plane cross at the centre.
        EXPECT_EQ(qAlpha(img.pixel(size / 2, size / 2)), 255) << size;
        EXPECT_TRUE(QFileInfo(*path).isAbsolute());
    }
}

TEST(Beachball, aFileThatCannotBeWrittenGivesNoPicture)
{
    ReportImageFolder folder;
    // A folder takes the very name that the id "blocked" leads to, so saving fails whatever rights
    // the user has.
    QDir(folder.path()).mkdir(QStringLiteral("cmt_beachball_blocked.png"));
    LogCapture log;
    EXPECT_FALSE(render_beachball_to_file(QStringLiteral("0/90/0"), std::nullopt, QStringLiteral("blocked")));
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("[沙滩球] 保存图片失败")));
}
