/*
 * Replaces a place name with the region found at its coordinates, using a JSON file of boxes and
 * an optional grid. The constructor, or the next lookup after a failed load, parses the file into
 * local data, moves it into the members and sets m_loaded last; from then on readers take no lock.
 * A lookup asks the grid first and turns to the boxes when the grid gives no name. In FE mode
 * fix_place_name() puts the China county lookup ahead of both. Load failures are logged and leave
 * the fixer unloaded.
 */
#include "utils/places/region_name_fixer.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "base/resource_path.h"
#include "utils/places/china_place_lookup.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmora {

const QString REGION_FIX_FOLDER = QStringLiteral("Region Fe Fix");

namespace {

using json = nlohmann::json;

bool is_plain_number(const json& v)
{
    return v.is_number();
}

QString json_text(const json& v)
{
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// Writes out only on success. A number written as 4.0 is a float to the parser and is refused.
bool read_int32(const json& v, std::int32_t& out)
{
    if (!v.is_number_integer())
        return false;
    // The parser stores non-negative integers as unsigned, so they are tested as such first; read
    // as int64, a value above 2^63 would wrap to a negative one and could pass the range test.
    // 2147483647 is accepted, 2147483648 refused.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return false;
        out = static_cast<std::int32_t>(u);
        return true;
    }
    const auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(i);
    return true;
}

bool read_positive_int(const json& obj, const char* key, int& out)
{
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer())
        return false;
    // An unsigned value beyond the signed range turns negative here, and the v <= 0 test then
    // refuses it.
    const auto v = it->get<long long>();
    if (v <= 0 || v > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(v);
    return true;
}

// A grid that breaks any rule is dropped; the boxes still load.
std::unique_ptr<RegionGrid> read_grid(const json& g)
{
    if (!g.is_object())
        return nullptr;
    auto grid = std::make_unique<RegionGrid>();

    auto names = g.find("names");
    if (names == g.end() || !names->is_array() || names->empty())
        return nullptr;
    for (const auto& n : *names) {
        if (!n.is_string())
            return nullptr;
        grid->names << QString::fromStdString(n.get<std::string>());
    }

    auto table = g.find("table");
    if (table == g.end() || !table->is_array() || table->empty())
        return nullptr;
    // Two layouts are accepted: a list of rows, which gives the size itself, or a flat list that
    // must state rows and cols. Both end up row-major, with a cell at row * cols + col.
    if (table->front().is_array()) {
        const std::size_t cols = table->front().size();
        // Dividing instead of multiplying keeps the test itself from overflowing; past it, rows *
        // cols fits in an int.
        if (cols == 0 || table->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())
            || cols > static_cast<std::size_t>(std::numeric_limits<int>::max()) / table->size())
            return nullptr;
        grid->table.reserve(table->size() * cols);
        for (const auto& row : *table) {
            // One cols value addresses the whole table, so a single shorter or longer row would
            // shift the rows after it.
            if (!row.is_array() || row.size() != cols)
                return nullptr;
            for (const auto& cell : row) {
                std::int32_t v = 0;
                if (!read_int32(cell, v))
                    return nullptr;
                grid->table.push_back(v);
            }
        }
        grid->rows = static_cast<int>(table->size());
        grid->cols = static_cast<int>(cols);
    } else {
        if (!read_positive_int(g, "rows", grid->rows) || !read_positive_int(g, "cols", grid->cols))
            return nullptr;
        // Both factors fit in an int, so the 64-bit product cannot overflow. 2 rows by 3 cols need
        // exactly 6 cells.
        if (static_cast<unsigned long long>(grid->rows) * static_cast<unsigned long long>(grid->cols)
            != table->size())
            return nullptr;
        grid->table.reserve(table->size());
        for (const auto& cell : *table) {
            std::int32_t v = 0;
            if (!read_int32(cell, v))
                return nullptr;
            grid->table.push_back(v);
        }
    }

    QString mode;
    auto mode_it = g.find("mode");
    if (mode_it != g.end() && mode_it->is_string())
        mode = QString::fromStdString(mode_it->get<std::string>()).trimmed().toLower();
    // Without a mode, a lat_step key marks a fine grid. A given mode other than "fine" counts as
    // "fe", which reads no origin or step because grid_lookup() fixes its 1-degree layout.
    if (mode.isEmpty())
        mode = g.contains("lat_step") ? QStringLiteral("fine") : QStringLiteral("fe");
    else if (mode != QStringLiteral("fine"))
        mode = QStringLiteral("fe");
    grid->mode = mode;

    if (mode == QStringLiteral("fine")) {
        auto lat_min = g.find("lat_min");
        auto lon_min = g.find("lon_min");
        if (lat_min == g.end() || lon_min == g.end() || !is_plain_number(*lat_min)
            || !is_plain_number(*lon_min))
            return nullptr;
        grid->lat_min = lat_min->get<double>();
        grid->lon_min = lon_min->get<double>();
        auto lat_step = g.find("lat_step");
        if (lat_step != g.end()) {
            if (!is_plain_number(*lat_step))
                return nullptr;
            grid->lat_step = lat_step->get<double>();
        }
        // Set before lon_step is read, so a file with only lat_step gets equal steps both ways;
        // with neither key both stay at 0.02.
        grid->lon_step = grid->lat_step;
        auto lon_step = g.find("lon_step");
        if (lon_step != g.end()) {
            if (!is_plain_number(*lon_step))
                return nullptr;
            grid->lon_step = lon_step->get<double>();
        }
        // A zero or negative step could never place a point in a cell.
        if (!(grid->lat_step > 0) || !(grid->lon_step > 0) || !std::isfinite(grid->lat_min)
            || !std::isfinite(grid->lon_min))
            return nullptr;
        // The entry that marks a cell without a region; it stays -1 when the key is missing, but a
        // value of the wrong kind drops the grid.
        auto empty = g.find("empty");
        if (empty != g.end() && !read_int32(*empty, grid->empty))
            return nullptr;
    }
    return grid;
}

// A box that lacks a name or a numeric bound keeps usable false: box_lookup() skips it, yet it
// still counts in region_count().
RegionBox read_region(const json& r)
{
    RegionBox box;
    if (!r.is_object())
        return box;
    box.name = r.contains("name") ? json_text(r["name"]) : QString();
    box.aggregate = r.contains("aggregate") && py::truthy(r["aggregate"]);
    // The two arrays are read in parallel, so a bound added or moved in one must change in the
    // other too.
    const char* keys[] = { "lat_min", "lat_max", "lon_min", "lon_max" };
    double* fields[] = { &box.lat_min, &box.lat_max, &box.lon_min, &box.lon_max };
    for (int i = 0; i < 4; ++i) {
        auto it = r.find(keys[i]);
        if (it == r.end() || !is_plain_number(*it))
            return box;
        *fields[i] = it->get<double>();
    }
    box.usable = !box.name.isEmpty();
    return box;
}

QString coord_text(double v)
{
    return py::float_repr(v);
}

}

RegionNameFixer::RegionNameFixer(const QString& json_file_path, const QString& source_type)
    : m_source_type(source_type.trimmed().toLower())
    , m_json_file_path(json_file_path)
{
    if (m_json_file_path.isEmpty()) {
        if (m_source_type == QStringLiteral("sa")) {
            m_json_file_path = get_resource_path(REGION_FIX_FOLDER + QStringLiteral("/sa_region_data.json"));
        } else if (m_source_type == QStringLiteral("kma") || m_source_type == QStringLiteral("kma-eew")) {
            m_json_file_path
                = get_resource_path(REGION_FIX_FOLDER + QStringLiteral("/korea_region_data.json"));
        } else {
            // The path stays empty, so later loads return at once and this fixer never becomes
            // supported.
            log_warning(QStringLiteral("不支持的数据源类型: %1").arg(m_source_type));
            return;
        }
    }
    if (QFileInfo::exists(m_json_file_path)) {
        std::lock_guard<std::mutex> lock(m_load_mutex);
        load_locked();
    } else {
        log_warning(QStringLiteral("区域地名修正文件不存在: %1").arg(m_json_file_path));
    }
}

bool RegionNameFixer::is_fe_mode() const
{
    return m_source_type == QStringLiteral("fe-fix") || m_source_type == QStringLiteral("fe_fix")
        || m_source_type == QStringLiteral("fe");
}

bool RegionNameFixer::has_grid() const
{
    return is_loaded() && m_grid != nullptr;
}

int RegionNameFixer::region_count() const
{
    return is_loaded() ? m_region_count : 0;
}

bool RegionNameFixer::is_supported() const
{
    return is_loaded() && m_region_count > 0;
}

void RegionNameFixer::ensure_loaded()
{
    // A failed load leaves m_loaded false, so the next lookup reads the file again. The second
    // test, under the lock, keeps threads that waited from loading twice.
    if (is_loaded())
        return;
    std::lock_guard<std::mutex> lock(m_load_mutex);
    if (!is_loaded())
        load_locked();
}

// Call with m_load_mutex held and only while not loaded: once m_loaded is true, readers use the
// members without the lock, and another load would change the data under them. Standard exceptions
// end in the catch below, so callers learn of a failure only from is_loaded().
void RegionNameFixer::load_locked()
{
    if (m_json_file_path.isEmpty())
        return;
    const QString path = m_json_file_path;
    log_info(QStringLiteral("正在加载区域地名修正文件: %1").arg(path));
    try {
        const QFileInfo info(path);
        if (info.exists()) {
            if (info.size() == 0) {
                log_warning(QStringLiteral("区域地名修正文件为空，将忽略该文件: %1").arg(path));
                return;
            }
        } else {
            // Only logs and goes on: with the file absent, open() below fails and its error ends
            // in the outer catch.
            log_warning(QStringLiteral("无法获取区域地名修正文件大小，将直接尝试解析: %1")
                            .arg(QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(path)));
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        json doc;
        try {
            doc = json::parse(bytes.constData(), bytes.constData() + bytes.size());
        } catch (const json::parse_error&) {
            log_warning(QStringLiteral("区域地名修正文件内容不是合法 JSON，将忽略该文件: %1").arg(path));
            return;
        }

        // Filled locally so that an exception halfway leaves the members untouched. The list
        // pointer refers into doc, which must live until the loop has copied the boxes.
        std::vector<RegionBox> regions;
        std::unique_ptr<RegionGrid> grid;
        const json* list = nullptr;
        if (doc.is_object() && doc.contains("regions")) {
            list = &doc["regions"];
            if (doc.contains("grid"))
                grid = read_grid(doc["grid"]);
        } else if (doc.is_array()) {
            // A bare array holds boxes only; a grid needs the object form with "regions" beside
            // it.
            list = &doc;
        }
        if (!list || !list->is_array()) {
            log_warning(QStringLiteral("区域地名修正文件格式不正确: %1").arg(path));
            return;
        }
        regions.reserve(list->size());
        for (const auto& r : *list)
            regions.push_back(read_region(r));
        if (grid) {
            log_info(QStringLiteral("已加载区域栅格查表: mode=%1, %2×%3, 地名 %4 条")
                         .arg(grid->mode)
                         .arg(grid->rows)
                         .arg(grid->cols)
                         .arg(grid->names.size()));
        }

        // Counted before the move empties the vector.
        m_region_count = static_cast<int>(regions.size());
        m_regions = std::move(regions);
        m_grid = std::move(grid);
        // Must stay after the three assignments. It pairs with the acquire load in is_loaded(), so
        // a thread that sees true also sees the count, boxes and grid complete.
        m_loaded.store(true, std::memory_order_release);
        log_info(QStringLiteral("区域地名修正文件加载完成: 区域数量=%1, 数据源: %2")
                     .arg(m_region_count)
                     .arg(m_source_type));
        // An empty list still counts as loaded and is not read again, while is_supported() stays
        // false.
        if (m_region_count == 0)
            log_warning(QStringLiteral("区域地名修正文件为空"));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("加载区域地名修正文件失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Needs m_grid set and finite coordinates; lookup_zh_name() checks both before calling.
QString RegionNameFixer::grid_lookup(double latitude, double longitude) const
{
    const RegionGrid& g = *m_grid;
    if (g.mode == QStringLiteral("fe")) {
        // Integer parts, clamped, so 90 N and 180 E read the last row and column.
        const double r = std::trunc(latitude + 90.0);
        const double c = std::trunc(longitude + 180.0);
        // Clamped as a double before the cast, because converting an out-of-range double to int is
        // undefined.
        const int row = static_cast<int>(std::clamp(r, 0.0, static_cast<double>(g.rows - 1)));
        const int col = static_cast<int>(std::clamp(c, 0.0, static_cast<double>(g.cols - 1)));
        // FE entries count from 1, so entry 1 is the first name. With 360 columns, 35.7 N 139.7 E
        // gives row 125 and column 319, which is cell 125 * 360 + 319 = 45319.
        const long long index
            = static_cast<long long>(g.table[static_cast<std::size_t>(row) * g.cols + col]) - 1;
        // Entry 0 and entries past the list read the last name, so the boxes are reached in this
        // mode only when the name found is empty text.
        if (index < 0 || index >= g.names.size())
            return g.names.last();
        return g.names.at(static_cast<int>(index));
    }
    // Rounds down instead of towards zero: with lat_min 30 and a step of 0.02, 29.99 gives -0.5
    // and row -1, which is refused, where truncation would read row 0. 30.05 gives 2.5 and row 2.
    const double r = std::floor((latitude - g.lat_min) / g.lat_step);
    const double c = std::floor((longitude - g.lon_min) / g.lon_step);
    // Tested as doubles, before the casts to an unsigned index that a negative value could not
    // survive.
    if (r < 0 || c < 0 || r >= g.rows || c >= g.cols)
        return QString();
    const std::int32_t entry = g.table[static_cast<std::size_t>(r) * g.cols + static_cast<std::size_t>(c)];
    // Entries count from 0 here, unlike in the FE grid. The empty result sends the caller on to
    // the boxes.
    if (entry == g.empty || entry < 0 || entry >= g.names.size())
        return QString();
    return g.names.at(entry);
}

QString RegionNameFixer::box_lookup(double latitude, double longitude) const
{
    const RegionBox* best = nullptr;
    bool best_aggregate = true;
    double best_area = 0;
    for (const RegionBox& b : m_regions) {
        if (!b.usable || latitude < b.lat_min || latitude > b.lat_max || longitude < b.lon_min
            || longitude > b.lon_max)
            continue;
        // Square degrees, used only for ranking. An aggregate 2 x 2 box (4) loses to a plain 10 x
        // 10 box (100), which loses to a plain 5 x 5 box (25); on equal areas the earlier box
        // stays.
        const double area = (b.lat_max - b.lat_min) * (b.lon_max - b.lon_min);
        // Non-aggregate boxes win over aggregate ones; then the smallest; then file order.
        if (!best || (best_aggregate && !b.aggregate)
            || (best_aggregate == b.aggregate && area < best_area)) {
            best = &b;
            best_aggregate = b.aggregate;
            best_area = area;
        }
    }
    return best ? best->name : QString();
}

QString RegionNameFixer::lookup_zh_name(double latitude, double longitude)
{
    ensure_loaded();
    // The load may have failed, so the flag is read again. NaN must stop here: its comparisons are
    // all false, so box_lookup() would take it as inside each usable box.
    if (!is_loaded() || !std::isfinite(latitude) || !std::isfinite(longitude))
        return QString();
    if (m_regions.empty() && !m_grid)
        return QString();
    QString name;
    if (m_grid)
        name = grid_lookup(latitude, longitude);
    if (name.isEmpty())
        name = box_lookup(latitude, longitude);
    return name;
}

QString RegionNameFixer::fix_place_name(const QString& place_name, double latitude, double longitude)
{
    if (is_fe_mode()) {
        // Makes the region table load even when the county lookup answers and returns first.
        ensure_loaded();
        const QString china_name = lookup_china_place_name(latitude, longitude);
        if (!china_name.isEmpty()) {
            if (china_name != place_name) {
                log_debug(QStringLiteral("中国行政区地名修正: %1 -> %2 (坐标: %3, %4)")
                              .arg(place_name, china_name, coord_text(latitude), coord_text(longitude)));
            }
            return china_name;
        }
    }
    const QString region_name = lookup_zh_name(latitude, longitude);
    if (region_name.isEmpty())
        return place_name;
    if (region_name != place_name) {
        // The multi-argument arg() fills the markers in one pass, so a "%2" inside a delivered
        // name is not expanded.
        log_debug(
            QStringLiteral("区域地名修正: %1 -> %2 (数据源: %3, 坐标: %4, %5)")
                .arg(place_name, region_name, m_source_type, coord_text(latitude), coord_text(longitude)));
    }
    return region_name;
}

namespace {

// Builds the fixer in its slot at the first call, under the mutex that belongs to that slot. A
// failed file load does not throw, so a fixer without a table is kept and handed out as well;
// callers have to ask is_supported(). Only an exception during construction leaves the slot empty.
std::shared_ptr<RegionNameFixer> shared_instance(
    std::shared_ptr<RegionNameFixer>& slot, std::mutex& mutex, const QString& mode, const char* failure_text)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!slot) {
        try {
            slot = std::make_shared<RegionNameFixer>(QString(), mode);
        } catch (const std::exception& e) {
            log_error(QString::fromUtf8(failure_text).arg(QString::fromUtf8(e.what())));
            return nullptr;
        }
    }
    return slot;
}

}

std::shared_ptr<RegionNameFixer> get_sa_region_fixer()
{
    static auto* mutex = new std::mutex; // never destroyed: feed threads may outlive main
    static auto* instance = new std::shared_ptr<RegionNameFixer>;
    return shared_instance(*instance, *mutex, QStringLiteral("sa"), "初始化SA区域地名修正器失败: %1");
}

std::shared_ptr<RegionNameFixer> get_kma_region_fixer()
{
    static auto* mutex = new std::mutex; // never destroyed: feed threads may outlive main
    static auto* instance = new std::shared_ptr<RegionNameFixer>;
    // Serves "kma-eew" as well, since the constructor maps both modes to the same file.
    return shared_instance(*instance, *mutex, QStringLiteral("kma"), "初始化KMA区域地名修正器失败: %1");
}

}
