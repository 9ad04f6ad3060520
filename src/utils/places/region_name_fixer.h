#pragma once

// Chinese region names for foreign epicentres, looked up from coordinates in
// the region tables of the "Region Fe Fix" data folder: boxes, and optionally
// a grid (a global 1-degree FE grid or a fine local grid) tried first.

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

extern const QString REGION_FIX_FOLDER; // "Region Fe Fix"

struct RegionBox
{
    QString name;
    double lat_min = 0, lat_max = 0, lon_min = 0, lon_max = 0;
    bool usable = false; // all four bounds and a name
    bool aggregate = false;
};

struct RegionGrid
{
    std::vector<std::int32_t> table; // row-major
    int rows = 0;
    int cols = 0;
    QStringList names;
    QString mode; // "fe" or "fine"
    double lat_min = 0, lon_min = 0;
    double lat_step = 0.02, lon_step = 0.02;
    std::int32_t empty = -1;
};

class RegionNameFixer
{
public:
    // Without a path the file follows from the mode ("sa", "kma", "kma-eew").
    explicit RegionNameFixer(
        const QString& json_file_path = QString(), const QString& source_type = QStringLiteral("sa"));

    QString source_type() const { return m_source_type; }
    QString json_file_path() const { return m_json_file_path; }
    bool is_loaded() const { return m_loaded.load(std::memory_order_acquire); }
    bool has_grid() const;
    int region_count() const;

    // Loaded and holding at least one region.
    bool is_supported() const;
    // The region name of a point, or "" when none.
    QString lookup_zh_name(double latitude, double longitude);
    // The corrected name, or place_name unchanged when nothing matches.
    QString fix_place_name(const QString& place_name, double latitude, double longitude);

private:
    bool is_fe_mode() const;
    // Loads once; lookups from several feed threads may race to it.
    void ensure_loaded();
    void load_locked();
    QString grid_lookup(double latitude, double longitude) const;
    QString box_lookup(double latitude, double longitude) const;

    QString m_source_type;
    QString m_json_file_path;
    std::mutex m_load_mutex;
    std::atomic<bool> m_loaded { false };
    // Written only under m_load_mutex before m_loaded is set, read-only after.
    std::vector<RegionBox> m_regions;
    int m_region_count = 0;
    std::unique_ptr<RegionGrid> m_grid;
};

// Process-wide ShakeAlert and Korean instances; nullptr when creation failed
// (the next call tries again).
std::shared_ptr<RegionNameFixer> get_sa_region_fixer();
std::shared_ptr<RegionNameFixer> get_kma_region_fixer();

}
