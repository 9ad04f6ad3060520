/*
 * Checks correcting place names from region tables, where a grid is asked before the boxes, and
 * the fixers built on them. RegionNameFixer reads its file in the constructor, so a log capture
 * that looks for loading messages is opened first. A lookup without a match gives an empty name,
 * while fix_place_name() hands back the delivered one. PlaceNameFixer prefers a county from the
 * process-wide China index to its region tables, so its tests install a fixture index first and
 * drop it afterwards.
 */
#include "base/resource_path.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "utils/places/china_place_lookup.h"
#include "utils/places/place_name_fixer.h"
#include "utils/places/region_name_fixer.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::data_path;
using velmora::test::LogCapture;

namespace {

QString fixture(const char* name)
{
    return data_path(QStringLiteral("place_names/") + QString::fromUtf8(name));
}

QString write_file(const QString& name, const QByteArray& bytes)
{
    const QString path = velmora::test::make_temp_dir() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// A global FE grid with one name per row (by_row) or per column.
QString write_fe_grid(bool by_row, const QMap<int, int>& entry_overrides = {})
{
    // One dimension shrinks to a single cell, so the name found gives away the row (one degree of
    // latitude) or column (one degree of longitude) picked.
    const int rows = by_row ? 180 : 1;
    const int cols = by_row ? 1 : 360;
    const int n = rows * cols;
    QStringList names, table;
    for (int i = 0; i < n; ++i) {
        names << QStringLiteral("\"%1%2\"").arg(by_row ? QStringLiteral("R") : QStringLiteral("C")).arg(i);
        // Table entries count from 1 and names from 0: cell 89 holds entry 90, which is the name
        // R89. An override puts another entry in one cell.
        table << QString::number(entry_overrides.value(i, i + 1));
    }
    // The box covers the whole globe, so a lookup that missed the grid would answer 盒 instead of
    // an R or C name. It also keeps the fixer supported, which a grid without regions is not. The
    // mode has blanks and capitals to check that both are tolerated.
    const QString doc
        = QStringLiteral("{\"regions\": [{\"name\": \"盒\", \"lat_min\": -90, \"lat_max\": 90, "
                         "\"lon_min\": -180, \"lon_max\": 180}], \"grid\": {\"mode\": \" FE \", "
                         "\"rows\": %1, \"cols\": %2, \"table\": [%3], \"names\": [%4]}}")
              .arg(rows)
              .arg(cols)
              .arg(table.join(','), names.join(','));
    return write_file(QStringLiteral("fe_grid.json"), doc.toUtf8());
}

}

TEST(RegionBoxes, smallestNonAggregateBoxWinsAndFileOrderBreaksTies)
{
    RegionNameFixer fixer(fixture("boxes.json"), QStringLiteral("sa"));
    ASSERT_TRUE(fixer.is_supported());
    EXPECT_EQ(fixer.region_count(), 10);
    const struct
    {
        double lat, lon;
        // Being an aggregate outweighs size: such a box is used only when no other kind contains
        // the point.
        QString name;
    } cases[] = {
        { 15, 110, "东区" }, // on the shared edge: both hit, the smaller wins
        { 10, 100, "西区" }, // corners are inside
        { 30.5, 100.5, "同大甲" }, // equal boxes: the first in the file
        { 45, 105, "大区" }, // non-aggregate beats the smaller aggregate box
        { 65, 110, "合区乙" }, // all aggregate: the smallest
        { 0, 0, "" }, // a box missing a bound or a name never matches
        { -45, -45, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixer.lookup_zh_name(c.lat, c.lon), c.name) << c.lat << "," << c.lon;

    LogCapture log;
    EXPECT_EQ(fixer.fix_place_name(QStringLiteral("Somewhere"), 15, 110), QStringLiteral("东区"));
    EXPECT_TRUE(log.contains(
        LogLevel::Debug, QStringLiteral("区域地名修正: Somewhere -> 东区 (数据源: sa, 坐标: 15.0, 110.0)")));
    EXPECT_EQ(fixer.fix_place_name(QStringLiteral("Nowhere"), -45, -45), QStringLiteral("Nowhere"));
}

TEST(RegionGrid, feRowsAndColumnsAreIntegerPartsOfShiftedCoordinates)
{
    RegionNameFixer rows(write_fe_grid(true, { { 5, 0 }, { 6, 9999 } }), QStringLiteral("fe-fix"));
    ASSERT_TRUE(rows.has_grid());
    // The row is the integer part of lat + 90, held within 0..179. At -0.5 that is 89.5, so row
    // 89; rounding, or truncating before the shift, would give 90. Latitudes -84.5 and -83.5 reach
    // rows 5 and 6, which hold the overridden entries 0 and 9999.
    const struct
    {
        double lat;
        QString name;
    } row_cases[] = {
        { 90, "R179" }, // clamped into the last row
        { 89.99, "R179" }, { -0.5, "R89" }, { 0.0, "R90" }, { 0.5, "R90" }, { -89.5, "R0" }, { -90, "R0" },
        { -95, "R0" }, { -84.5, "R179" }, // entry 0: the last name
        { -83.5, "R179" }, // entry beyond the names: the last name
    };
    for (const auto& c : row_cases)
        EXPECT_EQ(rows.lookup_zh_name(c.lat, 0), c.name) << c.lat;

    RegionNameFixer cols(write_fe_grid(false), QStringLiteral("fe"));
    // The column is the integer part of lon + 180, held within 0..359. Longitude 180 gives 360 and
    // stays in C359 rather than wrapping round to C0.
    const struct
    {
        double lon;
        QString name;
    } col_cases[] = { { 180, "C359" }, { -0.5, "C179" }, { 0.5, "C180" }, { -180, "C0" }, { 179.9, "C359" } };
    for (const auto& c : col_cases)
        EXPECT_EQ(cols.lookup_zh_name(10, c.lon), c.name) << c.lon;
}

TEST(RegionGrid, fineGridFallsBackToBoxesOutsideItsCells)
{
    LogCapture log;
    RegionNameFixer fixer(fixture("fine_grid.json"), QStringLiteral("kma"));
    EXPECT_TRUE(
        log.contains(LogLevel::Info, QStringLiteral("已加载区域栅格查表: mode=fine, 2×2, 地名 2 条")));
    // Where the FE grid clamps positions and takes the last name for a bad entry, the fine grid
    // gives no answer and lets the boxes decide. At 29.99 the offset is slightly negative;
    // truncated toward zero it would land in row 0 and give 格甲.
    const struct
    {
        double lat, lon;
        QString name;
    } cases[] = {
        { 30.1, 100.1, "格甲" },
        { 30.1, 100.6, "格乙" },
        { 30.6, 100.1, "格外盒" }, // the "empty" entry
        { 30.6, 100.6, "格外盒" }, // an index beyond the names
        { 29.99, 100.1, "格外盒" }, // a fraction of a step south of the grid
        { 30.1, 101.1, "格外盒" }, // east of the last column
        { 35, 100, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixer.lookup_zh_name(c.lat, c.lon), c.name) << c.lat << "," << c.lon;
}

TEST(RegionFiles, unusableFilesLeaveTheFixerUnsupported)
{
    const QString empty = write_file(QStringLiteral("empty.json"), QByteArray());
    const struct
    {
        QString path;
        QString log_fragment;
    } cases[] = {
        { empty, QStringLiteral("区域地名修正文件为空，将忽略该文件: ") + empty },
        { fixture("broken.json"), QStringLiteral("区域地名修正文件内容不是合法 JSON，将忽略该文件: ") },
        { fixture("wrong_shape.json"), QStringLiteral("区域地名修正文件格式不正确: ") },
        { fixture("missing.json"), QStringLiteral("区域地名修正文件不存在: ") + fixture("missing.json") },
    };
    for (const auto& c : cases) {
        LogCapture log;
        // A bad file must not make the constructor throw: it leaves a warning and a fixer that
        // returns names as delivered.
        RegionNameFixer fixer(c.path, QStringLiteral("sa"));
        EXPECT_FALSE(fixer.is_supported()) << c.path.toStdString();
        EXPECT_TRUE(log.contains(LogLevel::Warning, c.log_fragment)) << log.lines().join('\n').toStdString();
        EXPECT_EQ(fixer.fix_place_name(QStringLiteral("原名"), 0.5, 0.5), QStringLiteral("原名"));
    }
}

TEST(RegionFiles, gridRulesAndShapes)
{
    RegionNameFixer bad_grid(fixture("bad_grid.json"), QStringLiteral("sa"));
    // A grid of the wrong size costs only the grid: 2×2 needs four entries, and the boxes of the
    // same file stay in use.
    EXPECT_TRUE(bad_grid.is_supported());
    EXPECT_FALSE(bad_grid.has_grid()); // 2×2 with three entries is ignored
    EXPECT_EQ(bad_grid.lookup_zh_name(0.5, 0.5), QStringLiteral("留下"));

    LogCapture log;
    RegionNameFixer grid_only(fixture("grid_no_regions.json"), QStringLiteral("sa"));
    // Support depends on having regions, so a grid cannot make up for an empty list.
    EXPECT_FALSE(grid_only.is_supported());
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("区域地名修正文件为空")));
    EXPECT_TRUE(
        log.contains(LogLevel::Info, QStringLiteral("区域地名修正文件加载完成: 区域数量=0, 数据源: sa")));

    RegionNameFixer bare(fixture("bare_list.json"), QStringLiteral("sa"));
    EXPECT_TRUE(bare.is_supported());
    EXPECT_EQ(bare.lookup_zh_name(0.5, 0.5), QStringLiteral("列表区"));
}

TEST(RegionFiles, modeChoosesTheDefaultFile)
{
    const QString root = velmora::test::make_temp_dir();
    // Only the path chosen for the source type matters below, so no table has to exist under the
    // temporary root.
    set_resource_root_override(root);
    EXPECT_TRUE(RegionNameFixer(QString(), QStringLiteral("sa"))
                    .json_file_path()
                    .endsWith(QStringLiteral("/Region Fe Fix/sa_region_data.json")));
    EXPECT_TRUE(RegionNameFixer(QString(), QStringLiteral("KMA-EEW"))
                    .json_file_path()
                    .endsWith(QStringLiteral("/Region Fe Fix/korea_region_data.json")));
    LogCapture log;
    RegionNameFixer other(QString(), QStringLiteral("usgs"));
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("不支持的数据源类型: usgs")));
    EXPECT_FALSE(other.is_supported());
    EXPECT_EQ(other.lookup_zh_name(1, 1), QString());
    // The override outlives this test unless it is taken back. The checks above are EXPECTs, so a
    // failing one still lets the test reach this line.
    set_resource_root_override(QString());
}

class PlaceNameFixerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The path counts only when the instance is created, so an existing one has to be dropped
        // before the fixture index can take its place.
        unload_china_place_lookup();
        get_china_place_lookup(fixture("china_index.json"));
    }
    void TearDown() override { unload_china_place_lookup(); }
};

TEST_F(PlaceNameFixerTest, countyNameInsideChinaThenFeRegion)
{
    PlaceNameFixer fixer(fixture("fine_grid.json"));
    LogCapture log;
    // Inside China with a county in the index: the county wins over the tables.
    EXPECT_EQ(
        fixer.fix_place_name(QStringLiteral("X"), 40, 108, QStringLiteral("usgs")), QStringLiteral("中部县"));
    EXPECT_TRUE(
        log.contains(LogLevel::Debug, QStringLiteral("中国行政区地名修正: X -> 中部县 (坐标: 40.0, 108.0)")));
    // At sea in the index: the region tables answer.
    EXPECT_EQ(fixer.fix_place_name(QStringLiteral("X"), 30.1, 100.1, QStringLiteral("usgs")),
        QStringLiteral("格甲"));
    // Sources that keep their names, or have tables of their own, are left alone.
    EXPECT_EQ(fixer.fix_place_name(QStringLiteral("X"), 40, 108, QStringLiteral("jma")), QStringLiteral("X"));
    EXPECT_EQ(fixer.fix_place_name(QStringLiteral("X"), 40, 108, QStringLiteral("sa")), QStringLiteral("X"));
    // The answer is for this fixer only: RegionNameFixer accepts the same kma type with a table of
    // its own.
    EXPECT_FALSE(fixer.is_supported(QStringLiteral("kma")));
    EXPECT_TRUE(fixer.is_supported(QStringLiteral("usgs")));
}

TEST_F(PlaceNameFixerTest, emptyFeFileKeepsDeliveredNamesEvenInsideChina)
{
    const QString empty = write_file(QStringLiteral("fe_fix_region_data.json"), QByteArray());
    PlaceNameFixer fixer(empty);
    EXPECT_FALSE(fixer.region_fixer().is_supported());
    // The two questions differ: this one goes by source type, the one above by whether the table
    // is usable. Without a usable table even 40, 108, which has a county in the index, keeps its
    // delivered name.
    EXPECT_TRUE(fixer.is_supported(QStringLiteral("usgs")));
    EXPECT_EQ(fixer.fix_place_name(QStringLiteral("原名"), 40, 108, QStringLiteral("usgs")),
        QStringLiteral("原名"));

    LogCapture log;
    // PlaceNameFixer and the RegionNameFixer inside it each report the missing file, so one path
    // gives two warnings with different wording.
    PlaceNameFixer missing(fixture("no_such_fe.json"));
    EXPECT_TRUE(
        log.contains(LogLevel::Warning, QStringLiteral("地名修正文件不存在: ") + fixture("no_such_fe.json")));
    EXPECT_TRUE(log.contains(
        LogLevel::Warning, QStringLiteral("区域地名修正文件不存在: ") + fixture("no_such_fe.json")));
}

TEST(ProcessWideFixers, createdOnceAndShared)
{
    const auto a = get_place_name_fixer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, get_place_name_fixer());
    EXPECT_EQ(get_sa_region_fixer(), get_sa_region_fixer());
    ASSERT_TRUE(get_kma_region_fixer());
    EXPECT_EQ(get_kma_region_fixer()->source_type(), QStringLiteral("kma"));
}
