/*
 * Turns a tsunami forecast into a report record whose place name carries the whole readable
 * summary. parse decodes the text if needed and returns the record of the first object that yields
 * one; parse_single_item checks the object and fills the fields; build_tsunami_detail writes the
 * summary from the areas. The helpers above it translate grades and shorten arrival times.
 * Failures are logged at debug level and give no record.
 */
#include "adapters/p2pquake_tsunami_adapter.h"

#include "adapters/json_fields.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "record/record_keys.h"

#include <stdexcept>

namespace velmora {

namespace jf = json_fields;

namespace {

// A grade that is not listed passes through unchanged, so it still appears in the summary.
QString grade_text(const QString& grade)
{
    if (grade == QLatin1String("Watch"))
        return QStringLiteral("注意报");
    if (grade == QLatin1String("Warning"))
        return QStringLiteral("警报");
    if (grade == QLatin1String("MajorWarning"))
        return QStringLiteral("大津波警报");
    return grade;
}

// HH:MM of a raw "… HH:MM:SS" text; the text itself when shorter.
QString raw_clock(const QString& raw)
{
    // Takes the first five of the last eight characters: a text ending in "11:10:00" gives
    // "11:10".
    return raw.size() >= 8 ? raw.mid(raw.size() - 8, 5) : raw;
}

QString arrival_text(const Json& area)
{
    // The immediate flag wins over any arrival time given beside it.
    if (jf::is_true(jf::member(area, "immediate")))
        return QStringLiteral("立即");
    const Json* first = jf::member(area, "firstHeight");
    if (!first || !first->is_object())
        return QString();
    const Json* arrival = jf::first_set(*first, { "arrivalTime" });
    if (!arrival)
        return QString();
    const QString raw = jf::text(arrival);
    const QString shown = jst_to_display(raw);
    const int blank = shown.indexOf(QLatin1Char(' '));
    if (blank >= 0) {
        // The clock lies between the first blank and the next one or the end, cut to five
        // characters: "11:10:00" becomes "11:10". Anything after a second blank is ignored.
        const int next = shown.indexOf(QLatin1Char(' '), blank + 1);
        return shown.mid(blank + 1, next < 0 ? -1 : next - blank - 1).left(5);
    }
    // The converted text holds no blank to split at, so the clock is taken from the unconverted
    // one.
    return raw_clock(raw);
}

}

namespace p2pquake {

QString build_tsunami_detail(const Json& areas, const QString& fallback)
{
    // Also covers the null value that parse_single_item passes when the item has no areas.
    if (!areas.is_array() || areas.empty())
        return fallback;

    QString grade;
    QString height;
    // This pass collects one grade and one height for the whole summary. It ends at the first area
    // with a usable height; the grade is the first one met up to there, so the two may come from
    // different areas.
    for (const Json& area : areas) {
        if (!area.is_object())
            continue;
        if (grade.isEmpty()) {
            if (const Json* g = jf::first_set(area, { "grade" }))
                grade = grade_text(jf::text(g));
        }
        const Json* max_height = jf::member(area, "maxHeight");
        if (max_height && max_height->is_object()) {
            const Json* description = jf::first_set(*max_height, { "description" });
            const Json* value = jf::present(*max_height, "value");
            if (description || value) {
                // A description is used as written and wins over the bare value, which gets its
                // unit here: 3 becomes "3m".
                height = description ? jf::text(description) : jf::text(value) + QStringLiteral("m");
                break;
            }
        }
    }

    QStringList regions;
    int position = 0;
    for (const Json& area : areas) {
        // Counts every element, also those skipped below, so the limit is the first six entries
        // and not six names.
        if (position++ >= 6)
            break;
        if (!area.is_object())
            continue;
        const Json* name = jf::first_set(area, { "name", "name_en" });
        if (!name)
            continue;
        const QString arrival = arrival_text(area);
        regions << (arrival.isEmpty() ? jf::text(name)
                                      : jf::text(name) + QLatin1Char('(') + arrival + QLatin1Char(')'));
    }

    QString text;
    if (!grade.isEmpty())
        text += grade + QLatin1Char(' ');
    if (!height.isEmpty())
        text += QStringLiteral("预计浪高约") + height + QStringLiteral("。");
    text += regions.join(QStringLiteral("、"));
    // With a grade but neither height nor regions the text would end in the blank added after the
    // grade.
    text = text.trimmed();
    return text.isEmpty() ? fallback : text;
}

}

QString P2PQuakeTsunamiAdapter::get_message_type(const ParsedData& record) const
{
    const QString type = record.value(keys::type).toString();
    return type.isEmpty() ? QStringLiteral("report") : type;
}

std::optional<ParsedData> P2PQuakeTsunamiAdapter::parse_single_item(const Json& item)
{
    try {
        if (!item.is_object())
            return std::nullopt;
        if (!jf::absent_or_int(item, "code", 552))
            return std::nullopt;
        // A withdrawn forecast gives nothing; the earlier one stays shown.
        if (jf::is_true(jf::member(item, "cancelled")))
            return std::nullopt;
        const Json* areas = jf::member(item, "areas");
        const Json* issue = jf::member(item, "issue");
        // Either part is enough, but an empty list or map counts as missing, following Python's
        // truth rules.
        if (!(areas && py::truthy(*areas)) && !(issue && py::truthy(*issue)))
            return std::nullopt;

        QString issue_time;
        QString issue_type;
        if (issue && issue->is_object()) {
            issue_time = jf::text(jf::first_set(*issue, { "time" }));
            issue_type = jf::text(jf::first_set(*issue, { "type" }));
        }
        // The item's own time stands in when the issue gives none.
        if (issue_time.isEmpty())
            issue_time = jf::text(jf::first_set(item, { "time" }));
        // Becomes the place name when the areas yield no text at all.
        const QString fallback = issue_type.isEmpty() ? QStringLiteral("海啸情报") : issue_type;

        ParsedData r;
        r.insert(keys::type, QStringLiteral("report"));
        r.insert(keys::source_type, QStringLiteral("p2pquake_tsunami"));
        r.insert(keys::organization, get_organization_name());
        r.insert(keys::place_name, p2pquake::build_tsunami_detail(areas ? *areas : Json(), fallback));
        // A forecast has no hypocenter, so these four are constant zeros and not measurements;
        // is_tsunami below tells such a record apart.
        r.insert(keys::magnitude, 0.0);
        r.insert(keys::depth, 0.0);
        r.insert(keys::latitude, 0.0);
        r.insert(keys::longitude, 0.0);
        r.insert(keys::shock_time, issue_time.isEmpty() ? QString() : jst_to_display(issue_time));
        r.insert(keys::is_tsunami, true);
        const Json* id = jf::present(item, "id");
        // The key is set even without an id, then to an empty string; no substitute is built from
        // other fields.
        r.insert(keys::event_id, id ? json_to_variant(*id) : QVariant(QString()));
        r.insert(keys::raw_data, json_to_variant(item));
        return r;
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[P2PQuake海啸] 解析跳过: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

QVariant P2PQuakeTsunamiAdapter::parse(const Json& raw)
{
    try {
        Json body = raw;
        // Decoding sits inside the try, so unreadable text ends in the debug line below and an
        // empty result.
        if (raw.is_string())
            body = bounded_json::parse_or_throw<Json>(
                raw.get_ref<const std::string&>(), bounded_json::peer_options());
        if (body.is_object()) {
            const auto record = parse_single_item(body);
            return record ? QVariant(*record) : QVariant();
        }
        if (body.is_array()) {
            for (const Json& item : body) {
                if (!item.is_object())
                    continue;
                if (const auto record = parse_single_item(item))
                    return *record;
            }
        }
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[P2PQuake海啸] 解析跳过: %1").arg(QString::fromUtf8(e.what())));
    }
    return {};
}

}
