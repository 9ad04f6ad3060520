#pragma once

#include "config/config_state.h"
#include "config/performance_mode.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace velmora {

class Config;

inline const QString PERFORMANCE_MODE_LOW = QStringLiteral("low");
inline const QString PERFORMANCE_MODE_MEDIUM = QStringLiteral("medium");
inline const QString PERFORMANCE_MODE_HIGH = QStringLiteral("high");
inline const QString PERFORMANCE_MODE_EXTREME = QStringLiteral("extreme");
inline const QString PERFORMANCE_MODE_CUSTOM = QStringLiteral("custom");
inline const QStringList PERFORMANCE_MODES { PERFORMANCE_MODE_LOW, PERFORMANCE_MODE_MEDIUM,
    PERFORMANCE_MODE_HIGH, PERFORMANCE_MODE_EXTREME, PERFORMANCE_MODE_CUSTOM };

// Chinese label of a mode ("中性能模式" for anything unknown).
QString performance_mode_label(const QString& mode);

QString performance_mode_budget_hint(const QString& mode);

// The machine facts the automatic choice reads; tests replace them.
struct MachineInfo
{
    std::function<qint64()> total_memory_mb; // <= 0 counts as unreadable
    std::function<int()> processor_count; // <= 0 counts as unknown
};
qint64 get_system_total_memory_mb(const MachineInfo& machine = {});
int get_processor_count(const MachineInfo& machine = {});
QString detect_auto_performance_mode(qint64 memory_mb, int processors);
QString detect_auto_performance_mode(const MachineInfo& machine = {});

// Six sections: "gui", "message", "alert", "translation", "enabled_sources",
// "http_poll_intervals". Throws std::invalid_argument for "custom".
Json get_preset_payload(const QString& mode);

// What decides whether feed connections must be reopened.
struct DataSourceSnapshot
{
    QStringList ws_urls;
    std::vector<std::pair<QString, bool>> enabled_sources; // sorted by key
    QString custom_data_source_url;
    QString data_provider;
    std::vector<bool> parse_switches;

    bool operator==(const DataSourceSnapshot& o) const
    {
        return ws_urls == o.ws_urls && enabled_sources == o.enabled_sources
            && custom_data_source_url == o.custom_data_source_url && data_provider == o.data_provider
            && parse_switches == o.parse_switches;
    }
    bool operator!=(const DataSourceSnapshot& o) const { return !(*this == o); }
};

// Names of the parse switches in the snapshot, in its order.
const QStringList& snapshot_parse_switch_names();
DataSourceSnapshot data_source_snapshot(const ConfigState& state);
DataSourceSnapshot data_source_snapshot(const Config& config);

struct PresetApplyResult
{
    bool render_backend_changed = false;
    bool sources_changed = false;
    bool needs_restart = false;
    QString mode;
};

// Writes a preset into a configuration state; neither saves nor announces.
// Throws std::invalid_argument ("无法应用性能模式: …") for "custom".
PresetApplyResult apply_performance_preset(ConfigState& state, const QString& mode);

}
