// The station intensity map: stations in their colours at their places, the
// view around the epicentre, and the records that give no picture.

#include "report_image_checks.h"

#include "base/resource_path.h"
#include "gui/report_images/station_map.h"
#include "support/log_capture.h"

#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>

using namespace velmora;
using velmora::test::LogCapture;
using velmora::test::near_rgb;
using velmora::test::ReportImageFolder;

namespace {

// Each station also carries the event's own place, 103.0 E 30.0 N, which the renderer falls back
// on when the report has no epicentre.
QVariantMap station(double lon, double lat, double intensity)
{
    return { { "stlo", lon }, { "stla", lat }, { "estimateInt", intensity }, { "evlo", 103.0 },
        { "evla", 30.0 } };
}

// The event id is fixed, so two reports with equally many stations share one picture file unless
// the test changes the id.
QVariantMap report(const QVariantList& stations, double lon = 103.0, double lat = 30.0)
{
    return { { "source_type", "cenc-ir" }, { "event_id", "ir-1" }, { "shock_time", "2026-01-02 03:04:05" },
        { "place_name", "四川雅安市芦山县" }, { "magnitude", 5.8 }, { "longitude", lon }, { "latitude", lat },
        { "cenc_ir_instrument_intensity_json", stations } };
}

// Counts matches in a square of 2 * radius + 1 pixels a side, 17 x 17 for radius 8. Positions
// outside the image are skipped, as QImage::pixel is not valid there.
int count_near(const QImage& img, QPoint centre, int radius, QRgb colour, int tol)
{
    int n = 0;
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y)
        for (int x = centre.x() - radius; x <= centre.x() + radius; ++x)
            if (img.rect().contains(x, y) && near_rgb(img.pixel(x, y), colour, tol))
                ++n;
    return n;
}

// Outline strokes are the only shapes of alpha about 200 below the title and footer.
int outline_pixels(const QImage& image)
{
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 100; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += qAlpha(img.pixel(x, y)) >= 195 && qAlpha(img.pixel(x, y)) < 230;
    return n;
}

}

// Draws four stations of different levels and samples the picture where the map's own projection
// puts them, so fill colour, number ink and position are checked together.
TEST(StationMap, stationsShowTheirColoursAtTheirPlaces)
{
    struct Case
    {
        double lon, lat, intensity;
        QRgb colour;
        QRgb ink;
    };
    const QRgb dark = qRgb(20, 28, 36);
    const QRgb light = qRgb(245, 248, 252);
    const std::vector<Case> cases {
        { 103.6, 30.6, 2.4, qRgb(0x00, 0xA0, 0xE9), dark },
        { 102.4, 29.5, 3.0, qRgb(0x00, 0x68, 0xFF), dark },
        { 103.3, 29.3, 4.0, qRgb(0x4D, 0xBF, 0x73), light },
        { 102.6, 30.8, 8.2, qRgb(0xFF, 0x5E, 0x5E), light },
    };
    QVariantList stations;
    for (const Case& c : cases)
        stations << station(c.lon, c.lat, c.intensity);
    ReportImageFolder folder;
    LogCapture log;
    const std::optional<QString> path = render_cenc_station_map_to_file(report(stations));
    ASSERT_TRUE(path);
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("烈度图要素统计: contour=no, stations=4")));
    const QImage img = QImage(*path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(1000, 1000));
    // Must use the report's epicentre, since the projection is only comparable with the picture
    // when both share one view.
    const StationMapView view = station_map_view(103.0, 30.0);
    for (const Case& c : cases) {
        const QPoint at = station_map_project(view, c.lon, c.lat).toPoint();
        // The ring between the number and the border holds the fill colour.
        EXPECT_TRUE(near_rgb(img.pixel(at + QPoint(11, 0)), c.colour, 12)) << c.intensity;
        EXPECT_TRUE(near_rgb(img.pixel(at - QPoint(0, 11)), c.colour, 12)) << c.intensity;
        // The number has to leave more than 5 pixels of its ink within 8 pixels of the centre;
        // dark ink goes with the two lower levels here, light with the two higher.
        EXPECT_GT(count_near(img, at, 8, c.ink, 30), 5) << c.intensity;
    }
    // The epicentre cross sits in the middle of the panel, the title box top left.
    EXPECT_TRUE(near_rgb(img.pixel(station_map_project(view, 103.0, 30.0).toPoint()), qRgb(255, 70, 70), 20));
    EXPECT_TRUE(near_rgb(img.pixel(8, 30), qRgb(32, 34, 42), 6));
    velmora::test::keep_shot(*path, QStringLiteral("station_map.png"));
}

// The eastward half-width is the northward one divided by the cosine of the latitude: 1.3475 /
// 0.8660 gives about 1.556 at 30 degrees, and 1.3475 / 0.5 about 2.695 at 60. Levels round halves
// to the even number, so 2.5 becomes 2 and 3.5 becomes 4, and are then held within 1 to 12.
TEST(StationMap, viewAndLevelRules)
{
    const StationMapView v30 = station_map_view(100.0, 30.0);
    EXPECT_NEAR(v30.north - 30.0, 1.3475, 1e-4);
    EXPECT_NEAR(v30.east - 100.0, 1.5559, 1e-4);
    EXPECT_NEAR(station_map_view(100.0, 60.0).east - 100.0, 2.6949, 1e-4);
    for (const auto& [intensity, level] :
        std::vector<std::pair<double, int>> { { 2.5, 2 }, { 3.5, 4 }, { 0, 1 }, { -1, 1 }, { 13, 12 } })
        EXPECT_EQ(station_intensity_level(intensity), level) << intensity;
}

// Reuse goes by the file being there, not by its content: the emptied file is returned as it is.
TEST(StationMap, sameReportReusesItsPictureAndANewStationCountDrawsAgain)
{
    ReportImageFolder folder;
    QVariantList stations { station(103.2, 30.1, 3.0) };
    const std::optional<QString> first = render_cenc_station_map_to_file(report(stations));
    ASSERT_TRUE(first);
    QFile::resize(*first, 0); // a redraw would fill it again
    // Only the intensity changes. The station count stays 1, so the old picture still stands even
    // though its colour would now differ.
    stations[0] = station(103.2, 30.1, 6.0);
    EXPECT_EQ(render_cenc_station_map_to_file(report(stations)), first);
    EXPECT_EQ(QFileInfo(*first).size(), 0);
    // Two stations now, which gives another file name and so a real drawing.
    stations << station(103.4, 30.2, 2.0);
    const std::optional<QString> second = render_cenc_station_map_to_file(report(stations));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_GT(QFileInfo(*second).size(), 0);
}

// A report placed at 0, 0 counts as having no epicentre, and the view centres on the first
// station's evlo and evla instead.
TEST(StationMap, zeroEpicentreTakesTheFirstStationsEvent)
{
    ReportImageFolder folder;
    const std::optional<QString> path
        = render_cenc_station_map_to_file(report({ station(103.5, 30.5, 5.0) }, 0.0, 0.0));
    ASSERT_TRUE(path);
    const QImage img(*path);
    // Projected with the view around 103.0, 30.0; the station's colour is found here only if the
    // renderer chose the same centre.
    const QPoint at = station_map_project(station_map_view(103.0, 30.0), 103.5, 30.5).toPoint();
    EXPECT_TRUE(near_rgb(img.pixel(at + QPoint(11, 0)), qRgb(0x1E, 0x9E, 0x5D), 12));
}

TEST(StationMap, outlinesComeFromTheShippedDataAndTheMapStandsWithout)
{
    // Around Beijing several outlines of the shipped data cross the view.
    QVariantMap beijing = report({ station(116.5, 40.1, 4.0) }, 116.4, 40.0);
    ReportImageFolder folder;
    const std::optional<QString> with_data = render_cenc_station_map_to_file(beijing);
    ASSERT_TRUE(with_data);
    EXPECT_GT(outline_pixels(QImage(*with_data)), 300);
    velmora::test::keep_shot(*with_data, QStringLiteral("station_map_outlines.png"));

    // An empty folder as resource root hides the map data. Outlines loaded for the first picture
    // must not show up in the second.
    set_resource_root_override(velmora::test::make_temp_dir(QStringLiteral("nores")));
    LogCapture log;
    // With the old id and the same single station the first picture would be reused and nothing
    // drawn.
    beijing.insert("event_id", "ir-2");
    const std::optional<QString> without = render_cenc_station_map_to_file(beijing);
    // Undone before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would keep the empty root.
    set_resource_root_override(QString());
    ASSERT_TRUE(without);
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("未找到地图文件")));
    EXPECT_EQ(outline_pixels(QImage(*without)), 0);
}

TEST(StationMap, recordsThatGiveNoPicture)
{
    struct Case
    {
        const char* name;
        QVariantMap record;
        const char* log_fragment;
    };
    // The text "[]" is not a list and counts as no stations. Latitude 95 and longitude 400 lie
    // outside 90 and 180, and a NaN epicentre is refused with the same message.
    const std::vector<Case> cases {
        { "no station list", report({}), "无台站列表" },
        { "station list not a list", QVariantMap { { "cenc_ir_instrument_intensity_json", "[]" } },
            "无台站列表" },
        { "epicentre off the globe", report({ station(103.2, 30.1, 3.0) }, 103.0, 95.0), "超出地图范围" },
        { "epicentre not a number", report({ station(103.2, 30.1, 3.0) }, qQNaN(), 30.0), "超出地图范围" },
        { "every station off the globe",
            report({ QVariantMap { { "stlo", 400.0 }, { "stla", 30.0 }, { "INT", 4 } } }), "超出地图范围" },
    };
    ReportImageFolder folder;
    for (const Case& c : cases) {
        // A new capture for each case, since several share a fragment and an earlier message could
        // otherwise satisfy a later check.
        LogCapture log;
        EXPECT_FALSE(render_cenc_station_map_to_file(c.record)) << c.name;
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.log_fragment))) << c.name;
    }
    EXPECT_EQ(folder.file_count(), 0);
    // A list entry that is not a station map throws instead of returning an empty result, so
    // callers have to be ready for both.
    EXPECT_THROW(render_cenc_station_map_to_file(report({ QVariant(5) })), std::exception);
}

TEST(StationMap, workersDrawAtTheSameTime)
{
    // The report image worker runs one thread per report; fonts and the
    // outline cache are shared between them.
    ReportImageFolder folder;
    // Sized once and never grown, so each thread can write its own element without a lock.
    std::vector<std::optional<QString>> paths(4);
    std::vector<QThread*> threads;
    for (size_t i = 0; i < paths.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.push_back(QThread::create([&paths, i] {
            QVariantMap r = report({ station(116.5, 40.1, 2.0 + static_cast<double>(i)) }, 116.4, 40.0);
            // Every report has one station, so only the separate ids keep the threads from sharing
            // a file.
            r.insert("event_id", QStringLiteral("w%1").arg(i));
            paths[i] = render_cenc_station_map_to_file(r);
        }));
        threads.back()->start();
    }
    for (QThread* t : threads) {
        // A QThread must have finished before it is deleted, and the results may be read only
        // after the wait. The assertions therefore come after this loop; an early return would
        // leave threads writing to a destroyed vector.
        t->wait();
        delete t;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(paths[i]) << i;
        EXPECT_GT(outline_pixels(QImage(*paths[i])), 300) << i;
    }
}

TEST(StationMap, aFileThatCannotBeWrittenGivesNoPicture)
{
    ReportImageFolder folder;
    const QVariantMap r = report({ station(103.2, 30.1, 3.0) });
    // A directory already holding the picture's name makes the save fail. The count of 1 must
    // match the report's single station, or the name would not collide; the directory must not
    // pass for a finished picture either.
    QDir(folder.path()).mkdir(station_map_file_name(r, 1));
    LogCapture log;
    EXPECT_FALSE(render_cenc_station_map_to_file(r));
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("[cenc-ir] 保存烈度图失败")));
}
