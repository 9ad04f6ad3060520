/*
 * Finds the name of the Chinese region at a latitude and longitude by reading one cell of a
 * precomputed grid. The JSON index is read on first use: a streaming reader puts the grid into a
 * flat integer array, and load_locked checks the rest and fills the members. A lookup turns the
 * coordinates into row and column, then into a table entry, which is a position in the list of
 * names. One shared instance serves the free functions; it can be preloaded on a thread and
 * dropped again, and an empty string stands for no place.
 */
#include "utils/places/china_place_lookup.h"

#include "base/logger.h"
#include "base/resource_path.h"
#include "utils/places/region_name_fixer.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace velmora {

namespace {

using json = nlohmann::json;

// Never destroyed: a preload or feed thread may still look up while the
// process ends.
struct ModuleState
{
    // Guards the pointer below, not the loading, which has its own mutex in the lookup object. A
    // slow load therefore does not block callers that just fetch the pointer.
    std::mutex mutex;
    std::shared_ptr<ChinaPlaceLookup> lookup;
};

ModuleState& module_state()
{
    static ModuleState* state = new ModuleState;
    return *state;
}

// Numbers of the grid; a value of another kind makes the whole file unusable.
double grid_number(const json& grid, const char* key, double fallback)
{
    // A missing or null value takes the fallback; a value of the wrong kind throws.
    auto it = grid.find(key);
    if (it == grid.end() || it->is_null())
        return fallback;
    if (!it->is_number())
        throw std::runtime_error(std::string("grid value '") + key + "' is not a number");
    return it->get<double>();
}

// null, false, 0, "" and empty containers, which the index treats as absent.
bool is_empty_value(const json& v)
{
    if (v.is_null())
        return true;
    if (v.is_boolean())
        return !v.get<bool>();
    if (v.is_number())
        return v.get<double>() == 0.0;
    // empty() on a JSON string is false even for "", as a string counts as one element, hence the
    // separate test.
    return v.empty() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// Missing, null and "" give 0, which makes lookup() find nothing. Fractions are cut, so 2.9 gives
// 2.
int grid_count(const json& grid, const char* key)
{
    auto it = grid.find(key);
    if (it == grid.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty()))
        return 0;
    if (!it->is_number())
        throw std::runtime_error(std::string("grid value '") + key + "' is not a number");
    const double v = std::trunc(it->get<double>());
    // Checked before the cast, because converting a double outside the int range is undefined.
    if (!std::isfinite(v) || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        throw std::runtime_error(std::string("grid value '") + key + "' is out of range");
    return static_cast<int>(v);
}

// Reads the index without building a document node for each of the roughly
// one million grid entries: the table goes straight into the flat array, the
// rest of the file into a small document. Cuts the load peak by ~35 MB.
class IndexReader : public nlohmann::json_sax<json>
{
public:
    json root;
    std::vector<std::int32_t> table;
    bool table_seen = false;
    bool table_bad = false;

    bool null() override { return value(json()); }
    bool boolean(bool v) override { return value(json(v)); }
    // The double is used for table entries and the json value elsewhere, so integers outside the
    // table keep their integer kind.
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v), json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v), json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v, json(v)); }
    bool string(string_t& v) override { return value(json(std::move(v))); }
    bool binary(binary_t&) override { return value(json()); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override
    {
        // Two open containers with `grid` as the second mean that this array is the root's
        // grid.table. An array named "table" at another depth is stored as usual.
        if (m_in_table == 0 && m_stack.size() == 2 && m_path_grid && m_key == "table") {
            (*m_stack.back())[m_key] = json::array(); // shape only; the entries live in `table`
            // A repeated "table" key starts over, so the last one wins, as with other keys in the
            // document.
            table.clear();
            table_seen = true;
            table_bad = false;
            m_in_table = 1;
            return true;
        }
        return open(json::array());
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override
    {
        // Keys inside the table belong to values that are not stored, so they are ignored.
        if (m_in_table == 0)
            m_key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override
    {
        // Throwing takes a syntax error to the handler in load_locked; returning false would
        // merely end the parse without a message.
        throw std::runtime_error(ex.what());
    }

private:
    bool number(double d, json v)
    {
        // Only numbers directly in the table become entries. Those nested deeper go to value(),
        // which marks the table bad.
        if (m_in_table == 1) {
            // Fractions are cut before the range test: 7.9 is stored as 7, while -3 and 3000000000
            // become -1.
            const double t = std::trunc(d);
            // Entries outside the 32-bit range can never index the list: no place.
            table.push_back(
                t >= 0 && t <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(t) : -1);
            return true;
        }
        return value(std::move(v));
    }

    // Stores a finished value in the innermost open container, or as the root when none is open.
    // Inside the table it is a bad entry, which later makes load_locked refuse the file.
    bool value(json v)
    {
        if (m_in_table > 0) {
            table_bad = true;
            table.push_back(-1);
            return true;
        }
        if (m_stack.empty()) {
            root = std::move(v);
            return true;
        }
        json& top = *m_stack.back();
        if (top.is_array())
            top.push_back(std::move(v));
        else
            top[m_key] = std::move(v);
        return true;
    }

    // Attaches the new container to its parent first and then keeps a pointer to the attached
    // copy, so that later values land in the document itself.
    bool open(json v)
    {
        if (m_in_table > 0) {
            if (m_in_table == 1)
                value(json()); // a container inside the table: a bad entry
            ++m_in_table;
            return true;
        }
        json* child = nullptr;
        if (m_stack.empty()) {
            root = std::move(v);
            child = &root;
        } else {
            json& top = *m_stack.back();
            if (top.is_array()) {
                top.push_back(std::move(v));
                child = &top.back();
            } else {
                top[m_key] = std::move(v);
                child = &top[m_key];
            }
        }
        // With one container open, the new one is a direct child of the root and m_key is still
        // its name. Opening "grid" sets the flag and opening "regions" clears it.
        if (m_stack.size() == 1)
            m_path_grid = m_key == "grid";
        m_stack.push_back(child);
        return true;
    }

    bool close()
    {
        // The table was never pushed on the stack, so its end only lowers the depth. Popping here
        // would remove the enclosing grid object too early.
        if (m_in_table > 0) {
            --m_in_table;
            return true;
        }
        m_stack.pop_back();
        return true;
    }

    // Open containers from the root inwards, as pointers into `root`. They stay valid because
    // values are added only to the innermost one, so no array grows while one of its elements is
    // still open.
    std::vector<json*> m_stack;
    std::string m_key;
    bool m_path_grid = false;
    // 0 outside the table, 1 directly inside it, higher in containers nested there. For [1, [2]]
    // it goes 1, 2, 1, 0.
    int m_in_table = 0;
};

}

QString default_china_place_index_path()
{
    return get_resource_path(REGION_FIX_FOLDER + QStringLiteral("/china_place_index.json"));
}

// Only remembers the path; the file is read at the first lookup or availability test.
ChinaPlaceLookup::ChinaPlaceLookup(const QString& index_path)
    : m_index_path(index_path.isEmpty() ? default_china_place_index_path() : index_path)
{
}

void ChinaPlaceLookup::ensure_loaded()
{
    if (is_loaded())
        return;
    std::lock_guard<std::mutex> lock(m_load_mutex);
    // Tested again under the lock, since another thread may have finished loading while this one
    // waited.
    if (!is_loaded())
        load_locked();
}

// The caller must hold m_load_mutex. A missing, unreadable or malformed file is logged and marked
// as loaded, so it is not tried again and the names stay empty. Valid JSON of the wrong shape
// throws instead and leaves the flag unset, so the next call reads the file again.
void ChinaPlaceLookup::load_locked()
{
    if (!QFileInfo::exists(m_index_path)) {
        log_warning(QStringLiteral("中国行政区索引不存在: %1").arg(m_index_path));
        m_loaded.store(true, std::memory_order_release);
        return;
    }
    IndexReader reader;
    try {
        QFile file(m_index_path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &reader);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("加载中国行政区索引失败: %1").arg(QString::fromUtf8(e.what())));
        m_loaded.store(true, std::memory_order_release);
        return;
    }
    const json& doc = reader.root;
    if (!doc.is_object())
        throw std::runtime_error("china place index is not an object");

    QStringList names;
    auto regions = doc.find("regions");
    if (regions != doc.end() && !is_empty_value(*regions)) {
        if (!regions->is_array())
            throw std::runtime_error("china place index 'regions' is not a list");
        names.reserve(static_cast<int>(regions->size()));
        for (const auto& r : *regions) {
            QString name;
            if (r.is_object()) {
                auto it = r.find("place_name");
                if (it != r.end() && it->is_string())
                    name = QString::fromStdString(it->get<std::string>());
            }
            // A region without a usable name still takes a place in the list, because table
            // entries refer to regions by position.
            names << name;
        }
    }

    std::vector<std::int32_t> table;
    int rows = 0, cols = 0;
    double lat_min = 15.5, lon_min = 73.0, lat_step = 0.05, lon_step = 0.05;
    bool has_table = false;
    auto grid = doc.find("grid");
    if (grid != doc.end() && grid->is_object()) {
        auto t = grid->find("table");
        // The document holds just an empty array in place of the table, so its size says nothing;
        // the entries are in the reader.
        if (t != grid->end() && t->is_array() && reader.table_seen && !reader.table.empty()) {
            if (reader.table_bad)
                throw std::runtime_error("china place index table entry is not a number");
            table = std::move(reader.table);
            lat_min = grid_number(*grid, "lat_min", 15.5);
            lon_min = grid_number(*grid, "lon_min", 73.0);
            lat_step = grid_number(*grid, "lat_step", 0.05);
            lon_step = grid_number(*grid, "lon_step", 0.05);
            rows = grid_count(*grid, "rows");
            cols = grid_count(*grid, "cols");
            has_table = true;
        }
    }

    // Members are assigned only after all checks have passed, so a throw above leaves the object
    // unchanged.
    m_place_names = std::move(names);
    m_table = std::move(table);
    m_rows = rows;
    m_cols = cols;
    m_lat_min = lat_min;
    m_lon_min = lon_min;
    m_lat_step = lat_step;
    m_lon_step = lon_step;
    // Must follow the assignments above: once the flag is set, ensure_loaded lets other threads
    // read the members without a lock.
    m_loaded.store(true, std::memory_order_release);
    log_info(QStringLiteral("中国行政区索引加载完成: %1 个区域, 模式=%2, 文件=%3")
                 .arg(m_place_names.size())
                 .arg(has_table ? QStringLiteral("grid") : QStringLiteral("none"))
                 .arg(QFileInfo(m_index_path).fileName()));
}

QString ChinaPlaceLookup::lookup(double latitude, double longitude)
{
    ensure_loaded();
    if (m_place_names.isEmpty())
        return QString();
    // Written as a negated range test so that NaN, which fails each comparison, is refused as
    // well.
    if (!(longitude >= CHINA_LON_MIN && longitude <= CHINA_LON_MAX && latitude >= CHINA_LAT_MIN
            && latitude <= CHINA_LAT_MAX))
        return QString();
    if (m_table.empty() || m_rows <= 0 || m_cols <= 0 || !(m_lat_step > 0) || !(m_lon_step > 0))
        return QString();
    // floor, not truncation: a point slightly below the minimum gives -0.4, which must become row
    // -1 and be refused, not row 0. The comparison below is done on doubles, before the casts.
    const double r = std::floor((latitude - m_lat_min) / m_lat_step);
    const double c = std::floor((longitude - m_lon_min) / m_lon_step);
    if (!(r >= 0 && c >= 0 && r < m_rows && c < m_cols))
        return QString();
    // Cells are stored row by row, starting at lat_min and lon_min. With the default origin and
    // steps, 39.92, 116.42 gives row 488 and column 868; with 1000 columns that is cell 488868.
    const std::size_t cell
        = static_cast<std::size_t>(r) * static_cast<std::size_t>(m_cols) + static_cast<std::size_t>(c);
    // The table may hold fewer entries than rows times columns, so the index is checked against
    // its real size.
    if (cell >= m_table.size())
        return QString();
    const std::int32_t entry = m_table[cell];
    // Negative entries mean no place, and the upper test covers a table that points past the list
    // of names.
    if (entry < 0 || entry >= m_place_names.size())
        return QString();
    return m_place_names.at(entry);
}

// Loads the index if needed. True means that names were read; a file without a grid also gives
// true, although lookups then find nothing.
bool ChinaPlaceLookup::is_available()
{
    ensure_loaded();
    return !m_place_names.isEmpty();
}

// The path counts only for the call that creates the instance; later calls get the existing one
// whatever path they pass. Creating it reads no file, so the lock is held briefly.
std::shared_ptr<ChinaPlaceLookup> get_china_place_lookup(const QString& index_path)
{
    ModuleState& state = module_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.lookup)
        state.lookup = std::make_shared<ChinaPlaceLookup>(index_path);
    return state.lookup;
}

QString lookup_china_place_name(double latitude, double longitude, const QString& index_path)
{
    try {
        // Holding our own reference keeps the data alive through an unload.
        const std::shared_ptr<ChinaPlaceLookup> lookup = get_china_place_lookup(index_path);
        return lookup->lookup(latitude, longitude);
    } catch (const std::exception& e) {
        // Index files of the wrong shape throw from the load and end up here, so callers see an
        // empty name, the same as for a point without a place.
        log_debug(QStringLiteral("中国行政区查表失败: %1").arg(QString::fromUtf8(e.what())));
        return QString();
    }
}

void preload_china_place_lookup_async()
{
    std::thread worker([] {
        // Linux keeps 15 characters of a thread name.
        pthread_setname_np(pthread_self(), "ChinaPlacePrelo");
        try {
            // The result is not needed; the call is made because it forces the load. A lookup that
            // arrives meanwhile waits in ensure_loaded and then uses the loaded data.
            get_china_place_lookup()->is_available();
        } catch (const std::exception& e) {
            log_debug(
                QStringLiteral("预加载中国行政区索引失败（可忽略）: %1").arg(QString::fromUtf8(e.what())));
        }
    });
    worker.detach();
}

// Later calls create a new instance, which reads the file again on first use. Does nothing when no
// instance exists.
void unload_china_place_lookup()
{
    std::shared_ptr<ChinaPlaceLookup> dropped;
    {
        ModuleState& state = module_state();
        std::lock_guard<std::mutex> lock(state.mutex);
        dropped.swap(state.lookup);
    }
    // The index is freed here, outside the lock, unless a lookup still holds it.
}

}
