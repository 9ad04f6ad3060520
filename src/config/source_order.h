#pragma once

// One fixed display order of source names and one priority per source: which
// message the bar shows first and which one a full buffer gives up.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora {

// Source names in display order (early-warning sources first).
const QStringList& source_fixed_order();
// Name -> position in source_fixed_order().
const QHash<QString, int>& source_fixed_order_index();
// Name -> priority (0 for early warnings, then 1.. in list order, "default" 999).
const QHash<QString, int>& source_priority();
// Ranks used only when choosing what to evict from a full buffer.
const QHash<QString, int>& evict_priority_override();
// The early-warning sources.
const QSet<QString>& warning_sources();

// Priority of a source name; 999 for names outside the table.
int get_source_priority(const QString& source);
// Eviction rank: the override when there is one, else the priority.
int get_evict_priority(const QString& source);

// The table names as the rest of the program spells them.
inline const QStringList& SOURCE_FIXED_ORDER = source_fixed_order();
inline const QHash<QString, int>& SOURCE_FIXED_ORDER_INDEX = source_fixed_order_index();
inline const QHash<QString, int>& SOURCE_PRIORITY = source_priority();
inline const QHash<QString, int>& EVICT_PRIORITY_OVERRIDE = evict_priority_override();

}
