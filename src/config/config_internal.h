#pragma once

// Helpers shared by the files that make up the configuration object (the
// object itself, its load, its save and the settings-file merges). Not for
// use outside src/config.

#include "base/bounded_json.h"
#include "config/config_state.h"
#include "config/source_rules.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

namespace velmora {
namespace config_detail {

inline std::string s(const QString& q)
{
    return q.toStdString();
}

inline QString py_list(const QStringList& items)
{
    QStringList quoted;
    for (const auto& i : items)
        quoted << QStringLiteral("'%1'").arg(source_rules::mask_token(i));
    return QStringLiteral("[") + quoted.join(QStringLiteral(", ")) + QStringLiteral("]");
}

inline QByteArray dump_settings(const Json& data)
{
    return QByteArray::fromStdString(data.dump(2, ' ', false, Json::error_handler_t::replace));
}

// Parses the settings bytes. Bytes that are not UTF-8 (a text saved by an
// editor in a legacy code page) become U+FFFD, so one spoilt text does not
// cost every other setting and token in the file; *replaced tells. A file
// nested past the decoder's depth throws like any unreadable one.
inline Json parse_settings(const QByteArray& raw, bool* replaced)
{
    const QByteArray clean = QString::fromUtf8(raw).toUtf8();
    *replaced = clean != raw;
    return bounded_json::parse_or_throw<Json>(std::string_view(clean.constData(), std::size_t(clean.size())));
}

}
}
