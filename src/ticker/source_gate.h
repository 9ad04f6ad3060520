#pragma once

// Which records the display takes, by source switch and provider, and which
// settings-page status keys a record marks as "parsed". Pure functions of the
// record and a copy of the settings, so they can be checked as tables.

#include "config/config_sections.h"
#include "record/parsed_data.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora {

using SwitchMap = QMap<QString, bool>;

// Source type -> parse switch, for the three feed families whose adapters
// own the tables (DuDav, Wolfx early warnings, EQSC lists).
struct ParseSwitchTables
{
    std::function<std::optional<QString>(const QString& source_type)> vedad_flag;
    std::function<std::optional<QString>(const QString& source_type)> wolfx_flag;
    std::function<std::optional<QString>(const QString& source_type)> eqsc_flag;

    // The tables of this build's adapters.
    static const ParseSwitchTables& builtin();
};

// The settings the gate reads, copied once per decision.
struct GateSettings
{
    QString data_provider;
    SwitchMap enabled_sources;
    MessageConfig message_config;
};

struct GateDecision
{
    bool accepted = true;
    QString reason; // the DEBUG line of the refusing rule
};

GateDecision source_gate_decision(const QString& source_key, const ParsedData& parsed,
    const GateSettings& settings, const ParseSwitchTables& tables = ParseSwitchTables::builtin());

// Status keys of the settings page that this record marks, in order, each once.
QStringList resolve_parse_status_keys(const QString& source_key, const ParsedData& parsed,
    const ParseSwitchTables& tables = ParseSwitchTables::builtin());

}
