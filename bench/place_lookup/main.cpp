// Loads the shipped place tables and corrects a spread of points, reporting
// the load times, the lookup rate and the peak resident memory.

#include "base/logger.h"
#include "utils/places/china_place_lookup.h"
#include "utils/places/place_name_fixer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace velmora;

namespace {

double peak_rss_mb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0; // kilobytes on Linux
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Every correction logs a DEBUG line; keep them out of the console and of a file.
    get_logger().set_console_level(LogLevel::Warning);
    LogSettings quiet;
    quiet.output_to_file = false;
    get_logger().set_log_config(quiet);
    const double rss_start = peak_rss_mb();

    QElapsedTimer t;
    t.start();
    const auto fixer = get_place_name_fixer();
    const double fe_ms = t.nsecsElapsed() / 1e6;
    if (!fixer || !fixer->region_fixer().is_supported()) {
        std::fprintf(stderr, "FE table not usable\n");
        return 1;
    }

    t.restart();
    const bool china = get_china_place_lookup()->is_available();
    const double china_ms = t.nsecsElapsed() / 1e6;

    const int n = 200000;
    const int corrections = n / 10; // each one also formats and writes a DEBUG line
    int named = 0;
    t.restart();
    for (int i = 0; i < corrections; ++i) {
        // A walk over the globe that passes through China on part of its way.
        const double lat = -80.0 + (i * 0.37) - 160.0 * static_cast<int>((i * 0.37) / 160.0);
        const double lon = -179.0 + (i * 0.91) - 358.0 * static_cast<int>((i * 0.91) / 358.0);
        if (!fixer->fix_place_name(QStringLiteral("X"), lat, lon, QStringLiteral("usgs")).isEmpty())
            ++named;
    }
    const double fix_ms = t.nsecsElapsed() / 1e6;

    // The table alone, without the DEBUG line each correction writes.
    RegionNameFixer fe(fixer->fix_file_path(), QStringLiteral("fe"));
    t.restart();
    int fe_named = 0;
    for (int i = 0; i < n; ++i) {
        const double lat = -80.0 + (i % 1600) * 0.1;
        const double lon = -179.0 + (i / 1600 % 358) * 1.0;
        if (!fe.lookup_zh_name(lat, lon).isEmpty())
            ++fe_named;
    }
    const double fe_lookup_ms = t.nsecsElapsed() / 1e6;

    t.restart();
    int counties = 0;
    for (int i = 0; i < n; ++i) {
        const double lat = 18.0 + (i % 360) * 0.1;
        const double lon = 74.0 + (i / 360 % 600) * 0.1;
        if (!lookup_china_place_name(lat, lon).isEmpty())
            ++counties;
    }
    const double county_ms = t.nsecsElapsed() / 1e6;

    std::printf("FE table load: %.1f ms\n", fe_ms);
    std::printf("China index load: %.1f ms (%s)\n", china_ms, china ? "available" : "missing");
    std::printf("FE corrections: %d in %.1f ms (%.2f us each, %d named)\n", corrections, fix_ms,
        fix_ms * 1000.0 / corrections, named);
    std::printf("FE grid lookups: %d in %.1f ms (%.2f us each, %d named)\n", n, fe_lookup_ms,
        fe_lookup_ms * 1000.0 / n, fe_named);
    std::printf("China lookups: %d in %.1f ms (%.2f us each, %d with a county)\n", n, county_ms,
        county_ms * 1000.0 / n, counties);
    std::printf("Peak RSS: %.1f MB (%.1f MB at start)\n", peak_rss_mb(), rss_start);
    unload_china_place_lookup();
    return 0;
}
