/*
 * Checks finding a Chinese county name for a coordinate, on lookups built directly and through the
 * process-wide instance. A coordinate must first lie in a rough box; it then picks a grid cell,
 * whose entry is an index into the region list. The index is read at the first lookup, so the
 * loading checks come after one. The process-wide instance takes its path only when created, so
 * the tests that use it unload before they start and again at the end.
 */
#include "support/env.h"
#include "support/log_capture.h"
#include "utils/places/china_place_lookup.h"

#include <QFile>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace velmora;
using velmora::test::LogCapture;

namespace {

QString fixture(const char* name)
{
    return velmora::test::data_path(QStringLiteral("place_names/") + QString::fromUtf8(name));
}

QString write_file(const QByteArray& bytes)
{
    // Returning destroys the QFile, which flushes and closes it, so a lookup that opens the path
    // afterwards reads the whole document.
    const QString path = velmora::test::make_temp_dir() + QStringLiteral("/china_place_index.json");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

}

TEST(ChinaPlaceLookup, roughBoxThenGridCell)
{
    ChinaPlaceLookup lookup(fixture("china_index.json"));
    EXPECT_FALSE(lookup.is_loaded()); // created empty, read at the first lookup
    const struct
    {
        double lat, lon;
        QString name;
    } cases[] = {
        { 15.5, 73.0, "起点县" }, // south-west corner of the box is inside
        { 40, 108, "中部县" }, { 54.5, 135.5, "边角县" }, // north-east corner of the box is inside
        { 54.5, 135.51, "" }, // the grid cell goes on, the box does not
        { 54.51, 135.5, "" }, { 15.49, 73.0, "" }, { 30, 100, "" }, // a cell without a place (-1)
        { 40, 118, "" }, // an entry beyond the region list
        { 40, 128, "" }, // a region without a name
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup.lookup(c.lat, c.lon), c.name) << c.lat << "," << c.lon;
    EXPECT_TRUE(lookup.is_available());
}

TEST(ChinaPlaceLookup, firstLookupOutsideChinaStillLoads)
{
    LogCapture log;
    ChinaPlaceLookup lookup(fixture("china_index.json"));
    // Longitude 139.0 is east of the box, which ends at 135.5. The index has to be read even so: a
    // box check that returned before loading would leave is_loaded() false.
    EXPECT_EQ(lookup.lookup(35.0, 139.0), QString());
    EXPECT_TRUE(lookup.is_loaded());
    EXPECT_TRUE(log.contains(LogLevel::Info,
        QStringLiteral("中国行政区索引加载完成: 4 个区域, 模式=grid, 文件=china_index.json")));
}

TEST(ChinaPlaceLookup, gridCornerNorthOfTheBox)
{
    ChinaPlaceLookup lookup(write_file(R"({"regions": [{"place_name": "北县"}],
        "grid": {"lat_min": 30.0, "lon_min": 100.0, "rows": 1, "cols": 1, "table": [0]}})"));
    EXPECT_EQ(lookup.lookup(30.01, 100.01), QStringLiteral("北县"));
    // The offset is -0.01 degrees, or -0.2 of a 0.05 step. Truncated toward zero it would become
    // row 0 and answer 北县, so a negative offset must not reach the table that way.
    EXPECT_EQ(lookup.lookup(29.99, 100.01), QString());
    EXPECT_EQ(lookup.lookup(30.01, 100.06), QString()); // default step 0.05: beyond the one column
}

TEST(ChinaPlaceLookup, missingOrUnreadableIndexIsReadOnce)
{
    {
        LogCapture log;
        ChinaPlaceLookup lookup(fixture("no_such_index.json"));
        EXPECT_EQ(lookup.lookup(40, 108), QString());
        // The missing file is remembered: looking for it again here would add a second warning to
        // the list compared below.
        EXPECT_EQ(lookup.lookup(40, 108), QString());
        EXPECT_FALSE(lookup.is_available());
        EXPECT_EQ(log.messages(LogLevel::Warning),
            QStringList { QStringLiteral("中国行政区索引不存在: ") + fixture("no_such_index.json") });
    }
    {
        LogCapture log;
        ChinaPlaceLookup lookup(fixture("broken.json"));
        EXPECT_EQ(lookup.lookup(40, 108), QString());
        // Text that does not parse still counts as loaded, unlike the values of the wrong kind in
        // indexLayoutVariants, which leave is_loaded() false.
        EXPECT_TRUE(lookup.is_loaded());
        EXPECT_EQ(log.messages(LogLevel::Error).size(), 1);
        EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("加载中国行政区索引失败: ")));
    }
    {
        ChinaPlaceLookup lookup(write_file(R"({"regions": [{"place_name": "甲"}]})"));
        // Being available does not promise names: the region is there, but without a grid no
        // coordinate leads to it.
        EXPECT_TRUE(lookup.is_available());
        EXPECT_EQ(lookup.lookup(40, 108), QString()); // no grid
    }
}

TEST(ChinaPlaceLookup, indexLayoutVariants)
{
    const struct
    {
        const char* doc;
        const char* name; // at 15.51 N, 73.01 E
        // Expected is_loaded() after one lookup. It is separate from the name because a document
        // can load and still give no place.
        bool loaded;
    } cases[] = {
        // Member order does not matter.
        { R"({"grid": {"table": [0], "rows": 1, "cols": 1}, "regions": [{"place_name": "后置"}]})", "后置",
            true },
        // Only the top-level grid is the index grid.
        { R"({"regions": [{"place_name": "甲"}], "other": {"grid": {"table": [0], "rows": 1, "cols": 1}}})",
            "", true },
        // An entry beyond 32 bits never indexes a place.
        { R"({"regions": [{"place_name": "甲"}], "grid": {"table": [1e12], "rows": 1, "cols": 1}})", "",
            true },
        { R"({"regions": "", "grid": {"table": [0], "rows": 1, "cols": 1}})", "", true },
        { R"({"regions": [{"place_name": "甲"}], "grid": {"table": [0], "rows": "", "cols": 1}})", "", true },
        // Values of the wrong kind: not loaded, tried again at the next lookup.
        { R"({"regions": [{"place_name": "甲"}], "grid": {"table": [[0]], "rows": 1, "cols": 1}})", "",
            false },
        { R"({"regions": [{"place_name": "甲"}], "grid": {"table": [0], "rows": 1, "cols": 1, "lat_min": "x"}})",
            "", false },
        { R"({"regions": {"place_name": "甲"}})", "", false },
        { R"([{"place_name": "甲"}])", "", false },
    };
    for (const auto& c : cases) {
        ChinaPlaceLookup lookup(write_file(c.doc));
        QString name;
        // A value of the wrong kind may surface as an exception from lookup(). Catching it leaves
        // name empty and lets the loop go on to check is_loaded().
        try {
            name = lookup.lookup(15.51, 73.01);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.doc;
        EXPECT_EQ(lookup.is_loaded(), c.loaded) << c.doc;
    }
}

TEST(ChinaPlaceLookup, wrongKindOfContentIsRetriedAtTheNextLookup)
{
    const QString path = write_file(
        R"({"regions": [{"place_name": "甲"}], "grid": {"rows": 1, "cols": 1, "table": ["x"]}})");
    LogCapture log;
    // An instance left over would keep its own path, so it has to go before the next line can
    // create one for this file.
    unload_china_place_lookup();
    get_china_place_lookup(path);
    // The free function turns the failure into an empty name and a Debug message, so this call
    // needs no try block.
    EXPECT_EQ(lookup_china_place_name(15.51, 73.01), QString());
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("中国行政区查表失败: ")));
    EXPECT_FALSE(get_china_place_lookup()->is_loaded());

    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(R"({"regions": [{"place_name": "甲"}], "grid": {"rows": 1, "cols": 1, "table": [0]}})");
    // The file object is still in scope, so it is closed here to flush the buffered text before
    // the lookup reads it.
    f.close();
    EXPECT_EQ(lookup_china_place_name(15.51, 73.01), QStringLiteral("甲"));
    unload_china_place_lookup();
}

TEST(ChinaPlaceLookup, unloadDropsTheIndexAndTheNextLookupReloads)
{
    unload_china_place_lookup();
    const auto first = get_china_place_lookup(fixture("china_index.json"));
    EXPECT_EQ(get_china_place_lookup(fixture("other.json")), first); // the path only matters at creation
    EXPECT_EQ(lookup_china_place_name(40, 108), QStringLiteral("中部县"));

    // After an unload the next request creates and loads a fresh instance.
    unload_china_place_lookup();
    EXPECT_TRUE(first->is_loaded()); // a holder keeps its instance
    // Capture starts after the first instance has loaded, so the load message checked below can
    // only come from the new one.
    LogCapture log;
    get_china_place_lookup(fixture("china_index.json"));
    // The old instance is still held by first, so its address cannot be reused and a different
    // pointer really means a new object.
    EXPECT_NE(get_china_place_lookup(), first);
    EXPECT_EQ(lookup_china_place_name(40, 108), QStringLiteral("中部县"));
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("中国行政区索引加载完成")));
    unload_china_place_lookup();
}

TEST(ChinaPlaceLookup, lookupsRunCleanWhileAnotherThreadUnloads)
{
    unload_china_place_lookup();
    get_china_place_lookup(fixture("china_index.json"));
    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::atomic<int> answered { 0 };
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Whichever instance a reader gets, it answers from a complete index.
                const QString name = lookup_china_place_name(40, 108, fixture("china_index.json"));
                if (name != QStringLiteral("中部县"))
                    wrong.fetch_add(1);
                if (!lookup_china_place_name(30, 100, fixture("china_index.json")).isEmpty())
                    wrong.fetch_add(1);
                answered.fetch_add(1);
            }
        });
    }
    std::thread unloader([&] {
        // Keep unloading until the readers have answered often enough, so the
        // two really overlap even when the readers start late on a busy machine.
        for (int i = 0; i < 200 || answered.load() < 200; ++i) {
            unload_china_place_lookup();
            std::this_thread::yield();
        }
        stop.store(true);
    });
    // The unloader is joined first because it sets stop, without which the readers never finish.
    // All threads must end before the atomics they captured by reference go out of scope.
    unloader.join();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(answered.load(), 200);
    unload_china_place_lookup();
}

TEST(ChinaPlaceLookup, preloadLoadsOnABackgroundThread)
{
    unload_china_place_lookup();
    const auto lookup = get_china_place_lookup(fixture("china_index.json"));
    preload_china_place_lookup_async();
    // Waits at most 500 times 10 ms, about 5 seconds, and leaves early once the index is loaded;
    // the check below catches a timeout.
    for (int i = 0; i < 500 && !lookup->is_loaded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(lookup->is_loaded());
    unload_china_place_lookup();
}
