/*
 * Puts a source-type filter in front of a RegionNameFixer that runs in FE mode. A name goes to the
 * region tables only when the source's policy allows it and the tables hold regions; otherwise it
 * comes back as given. One instance is shared, built under a mutex at the first request.
 */
#include "utils/places/place_name_fixer.h"

#include "base/logger.h"
#include "base/resource_path.h"
#include "utils/places/place_name_utils.h"

#include <QFileInfo>

#include <mutex>

namespace velmora {

PlaceNameFixer::PlaceNameFixer(const QString& fix_file_path)
    : m_fix_file_path(fix_file_path.isEmpty()
            ? get_resource_path(REGION_FIX_FOLDER + QStringLiteral("/fe_fix_region_data.json"))
            : fix_file_path)
{
    if (!QFileInfo::exists(m_fix_file_path))
        log_warning(QStringLiteral("地名修正文件不存在: %1").arg(m_fix_file_path));
    // The "fe-fix" mode makes the inner fixer try the China county lookup before its own regions.
    m_fixer = std::make_unique<RegionNameFixer>(m_fix_file_path, QStringLiteral("fe-fix"));
}

bool PlaceNameFixer::is_supported(const QString& source_type) const
{
    return should_apply_fe_place_fix(source_type);
}

QString PlaceNameFixer::fix_place_name(
    const QString& place_name, double latitude, double longitude, const QString& source_type)
{
    // This also guards the county lookup: with no regions loaded, a point in China keeps its name
    // too.
    if (!should_apply_fe_place_fix(source_type) || !m_fixer->is_supported())
        return place_name;
    return m_fixer->fix_place_name(place_name, latitude, longitude);
}

std::shared_ptr<PlaceNameFixer> get_place_name_fixer()
{
    static auto* mutex = new std::mutex; // never destroyed: feed threads may outlive main
    static auto* instance = new std::shared_ptr<PlaceNameFixer>;
    std::lock_guard<std::mutex> lock(*mutex);
    if (!*instance) {
        try {
            *instance = std::make_shared<PlaceNameFixer>();
        } catch (const std::exception& e) {
            log_debug(QStringLiteral("初始化地名修正器失败: %1").arg(QString::fromUtf8(e.what())));
            return nullptr;
        }
    }
    return *instance;
}

}
