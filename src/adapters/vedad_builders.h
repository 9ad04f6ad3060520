#pragma once

// Private to the DuDav adapter's sources: the per-frame context and the record
// builders, one per record kind, each given the frame's `Data` map and the
// internal source type. A builder gives nothing when the record has too
// little; it throws for a member of a kind it cannot read.

#include "adapters/vedad_adapter.h"

#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

struct VedadAdapter::Context
{
    QSet<QString> enabled;
    bool fix_place_names = false;
};

namespace vedad {

using Ctx = VedadAdapter::Context;

// The organisation label of an internal type.
QString organization(const QString& type);
// The place corrected from its coordinates where the type's policy allows.
QString fix_place(
    const QString& place, double lat, double lon, const QString& type, bool warning, const Ctx& ctx);
// An upstream id, or one made of type, place, time and coordinates.
QString resolve_event_id(
    const Json& d, const QString& type, const QString& place, const QString& time, double lat, double lon);

std::optional<ParsedData> warning(const Json& d, const QString& type, const Ctx& ctx);
std::optional<ParsedData> report(const Json& d, const QString& type, const Ctx& ctx);
std::optional<ParsedData> cmt(const Json& d, const QString& type, const Ctx& ctx);
std::optional<ParsedData> cenc_int(const Json& d);
std::optional<ParsedData> cheji(const Json& d);
std::optional<ParsedData> jma_okiai(const Json& d);
std::optional<ParsedData> weather(const Json& d);
std::optional<ParsedData> volcano(const Json& d);

std::optional<ParsedData> nmefc_tsunami(const Json& d);
std::optional<ParsedData> overseas_tsunami(const Json& d, const QString& type);
std::optional<ParsedData> jma_tsunami(const Json& d);

// Shared readers.
// Text with every run of blanks (line breaks included) one blank, trimmed.
QString clean_ws_text(const Json* v);
// "<org> 第<n>报 <level>", trimmed; a number of nothing, "", 0 or "0" is left out.
QString append_report_suffix(const QString& org, const Json* updates, const QString& level);

}

}
