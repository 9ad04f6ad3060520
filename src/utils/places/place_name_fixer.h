#pragma once

// The FE place-name correction used by the feed adapters and the formatter:
// county names inside China, FE region names elsewhere.

#include "utils/places/region_name_fixer.h"

#include <QString>
#include <memory>

namespace velmora {

class PlaceNameFixer
{
public:
    // Without a path: "Region Fe Fix/fe_fix_region_data.json" in the data folder.
    explicit PlaceNameFixer(const QString& fix_file_path = QString());

    QString fix_file_path() const { return m_fix_file_path; }
    const RegionNameFixer& region_fixer() const { return *m_fixer; }

    // Whether the source type takes the FE correction at all.
    bool is_supported(const QString& source_type) const;
    QString fix_place_name(
        const QString& place_name, double latitude, double longitude, const QString& source_type);

private:
    QString m_fix_file_path;
    std::unique_ptr<RegionNameFixer> m_fixer;
};

// The process-wide instance; nullptr when creation failed (the next call tries again).
std::shared_ptr<PlaceNameFixer> get_place_name_fixer();

}
