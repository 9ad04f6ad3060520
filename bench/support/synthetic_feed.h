#pragma once

// Feed frames made up for the benchmarks: the shapes a first connect
// delivers, with values that vary from record to record.

#include "adapters/base_adapter.h"

#include <cstdio>
#include <string>

namespace velmora::bench {

// A Nerith frame array of report lists of six agencies, `count` records in all.
inline Json nerith_report_lists(int count, int seed = 0)
{
    const char* const lists[] = { "cencList_response", "jmaList_response", "usgsList_response",
        "emscList_response", "cwaList_response", "kmaList_response" };
    const char* const places[] = { "四川甘孜州泸定县", "云南大理州漾濞县", "石川県能登地方",
        "Alaska Peninsula", "台湾花莲县海域", "Central Mid-Atlantic Ridge" };
    Json frame = Json::array();
    const int per_list = (count + 5) / 6;
    int made = 0;
    for (int l = 0; l < 6 && made < count; ++l) {
        Json data = Json::array();
        for (int i = 0; i < per_list && made < count; ++i, ++made) {
            const int n = made + seed;
            char when[32];
            std::snprintf(when, sizeof when, "2024-07-%02d %02d:%02d:%02d", 1 + (n / 1440) % 28,
                (n / 60) % 24, n % 60, (n * 7) % 60);
            data.push_back({ { "id", std::to_string(100000 + n) }, { "placeName", places[l] },
                { "originTime", when }, { "magnitude", 3.0 + (n % 40) / 10.0 }, { "depth", 5 + n % 30 },
                { "latitude", 20.0 + (n % 200) / 10.0 }, { "longitude", 100.0 + (n % 300) / 10.0 } });
        }
        frame.push_back({ { "type", lists[l] }, { "Data", data } });
    }
    return frame;
}

}
