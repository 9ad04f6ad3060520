// A region table (VELMORA_FUZZ_TABLE "sa" or "kma") or the China place index
// ("china") read from a file, then looked up at points inside and around it.

#include "fuzz_support.h"

#include "utils/places/china_place_lookup.h"
#include "utils/places/region_name_fixer.h"

#include <QDir>

#include <exception>

using namespace velmora;

namespace {

const double kPoints[][2] = {
    { 0, 0 },
    { 35.5, 139.7 },
    { 30.6, 104.1 },
    { 37.5, 127.0 },
    { -33.4, -70.6 },
    { 90, 180 },
    { -90, -180 },
    { 15.5, 73.0 },
    { 54.5, 135.5 },
    { 89.99, 179.99 },
    { 1e300, -1e300 },
};

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString table = QStringLiteral(VELMORA_FUZZ_TABLE);
    const QString path = QDir(fuzz::home()).filePath(QStringLiteral("table.json"));
    fuzz::write_file(path, fuzz::bytes_of(data, size));
    if (table == QLatin1String("china")) {
        ChinaPlaceLookup lookup(path);
        try {
            lookup.is_available();
            for (const auto& p : kPoints)
                lookup.lookup(p[0], p[1]);
        } catch (const std::exception&) {
            // Values of the wrong kind are reported by a throw, by design.
        }
        return 0;
    }
    RegionNameFixer fixer(path, table);
    fixer.is_supported();
    for (const auto& p : kPoints)
        fixer.fix_place_name(QStringLiteral("somewhere"), p[0], p[1]);
    return 0;
}
