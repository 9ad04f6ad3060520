#pragma once

#include "base/pycompat.h"
#include "config/config_sections.h"
#include "config/ordered_map.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace velmora {

using Json = nlohmann::ordered_json;

// Poll-period key of the user's custom HTTP feed.
inline const QString CUSTOM_HTTP_POLL_KEY = QStringLiteral("__custom_http__");

// Everything the configuration object holds, as one value: the object keeps
// one of these under its lock and hands out copies, and the switch rules and
// presets work on a copy before it is put back.
struct ConfigState
{
    GUIConfig gui_config;
    MessageConfig message_config;
    AlertConfig alert_config;
    WebSocketConfig ws_config;
    TranslationConfig translation_config;
    LogConfig log_config;
    QString data_provider = QStringLiteral("nerith");
    SourceSwitches enabled_sources;
    QStringList ws_urls;
    QString custom_data_source_url;
    bool custom_data_source_insecure_ssl = false;
    PollIntervals http_poll_intervals;
};

// The sections in file layout, and the copy of a file section's known keys
// onto a record. Every other part of the configuration goes through these two.
template <typename Section> Json section_to_json(const Section& s)
{
    return s.to_json();
}

template <typename Section> void section_apply_json(Section& s, const Json& values)
{
    if (values.is_object())
        s.from_json(values);
}

// Reads one boolean field of a section by its name (a switch of the parse
// families, say); a missing field gives the fallback.
template <typename Section> bool section_flag(const Section& s, const QString& name, bool fallback)
{
    return s.bool_field(name).value_or(fallback);
}

template <typename Section> void set_section_field(Section& s, const QString& name, const Json& value)
{
    s.set_value(name, value);
}

inline QString json_text(const Json& j)
{
    return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString();
}

}
