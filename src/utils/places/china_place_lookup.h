#pragma once

// County-level place names inside China from a precomputed 0.05-degree grid.
// The index is large, so it is read at the first lookup, not at start-up, and
// can be released again.

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

// Rough box of China, tested before the grid (bounds included).
constexpr double CHINA_LON_MIN = 73.0;
constexpr double CHINA_LON_MAX = 135.5;
constexpr double CHINA_LAT_MIN = 15.5;
constexpr double CHINA_LAT_MAX = 54.5;

QString default_china_place_index_path();

class ChinaPlaceLookup
{
public:
    explicit ChinaPlaceLookup(const QString& index_path = QString());

    QString index_path() const { return m_index_path; }
    bool is_loaded() const { return m_loaded.load(std::memory_order_acquire); }

    // Loads the index when needed. "" outside China, at sea, or without an index.
    // Throws when the file holds values of the wrong kind (the next call retries).
    QString lookup(double latitude, double longitude);
    // Loads the index when needed; true when it holds at least one region.
    bool is_available();

private:
    void ensure_loaded();
    void load_locked();

    QString m_index_path;
    std::mutex m_load_mutex;
    std::atomic<bool> m_loaded { false };
    // Written only under m_load_mutex before m_loaded is set, read-only after.
    QStringList m_place_names;
    std::vector<std::int32_t> m_table;
    int m_rows = 0;
    int m_cols = 0;
    double m_lat_min = 15.5;
    double m_lon_min = 73.0;
    double m_lat_step = 0.05;
    double m_lon_step = 0.05;
};

// The process-wide lookup, created (not loaded) at the first call; index_path
// only matters for that call.
std::shared_ptr<ChinaPlaceLookup> get_china_place_lookup(const QString& index_path = QString());
// The county name of a point, or "" (failures are logged at DEBUG).
QString lookup_china_place_name(double latitude, double longitude, const QString& index_path = QString());
// Loads the index on a background thread "ChinaPlacePreload".
void preload_china_place_lookup_async();
// Drops the process-wide lookup; lookups in flight keep the instance they hold.
void unload_china_place_lookup();

}
