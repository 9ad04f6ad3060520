/*
 * Cuts down what the program keeps and shows from incoming records. One path takes a bulk list,
 * keeps the last record of each source type, puts the survivors in the fixed source order and
 * trims the result by performance mode; the list and index variants share this one selection, so
 * they agree on it. The other path builds small copies of single records from key lists, either
 * for storage or as a status-only mark. No mutable state is kept between calls; the static key
 * lists are built once, on first use.
 */
#include "config/memory_policy.h"

#include "config/performance_presets.h"
#include "config/source_order.h"
#include "platform/platform.h"
#include "record/record_keys.h"

#include <QHash>
#include <QStringList>

namespace velmora {

namespace {

const QStringList& warning_keys()
{
    static const QStringList keys {
        keys::nerith,
        keys::krel,
        keys::orvane,
        keys::eqsc,
        keys::vedad,
        keys::openquake,
        keys::type,
        keys::source_type,
        keys::event_id,
        keys::title,
        keys::place_name,
        keys::shock_time,
        keys::latitude,
        keys::longitude,
        keys::depth,
        keys::magnitude,
        keys::intensity,
        keys::epiIntensity,
        keys::epi_intensity,
        keys::organization,
        keys::updates,
        keys::cancel,
        QStringLiteral("isCancel"),
        QStringLiteral("isFinal"),
        QStringLiteral("isPLUM"),
        QStringLiteral("isTraining"),
        keys::is_tsunami,
        QStringLiteral("infoTypeName"),
        keys::logo_url,
        keys::wolfx_warn_areas,
    };
    return keys;
}

const QStringList& weather_keys()
{
    static const QStringList keys {
        keys::nerith,
        keys::orvane,
        keys::eqsc,
        keys::vedad,
        keys::openquake,
        keys::type,
        keys::source_type,
        keys::event_id,
        keys::place_name,
        keys::title,
        keys::headline,
        keys::description,
        QStringLiteral("severity"),
        QStringLiteral("level"),
        QStringLiteral("color"),
        QStringLiteral("img"),
        QStringLiteral("icon"),
        QStringLiteral("image"),
        keys::warning_type,
        QStringLiteral("warning_level"),
        keys::weather_level,
    };
    return keys;
}

// Applied to the nested raw map of a weather record, apart from the top-level list, so the raw
// data is filtered too and not carried whole.
const QStringList& weather_raw_keys()
{
    static const QStringList keys {
        QStringLiteral("img"),
        QStringLiteral("icon"),
        QStringLiteral("image"),
        keys::type,
        QStringLiteral("level"),
        keys::title,
        keys::headline,
        QStringLiteral("severity"),
        keys::description,
    };
    return keys;
}

// The members of `from` named in `keys`, added to `out`.
void add_kept_keys(QVariantMap& out, const QVariantMap& from, const QStringList& keys)
{
    for (const auto& k : keys) {
        auto it = from.constFind(k);
        // Lists in key order append at the end without a search; others take the usual insert.
        if (it != from.constEnd())
            out.insert(out.constEnd(), k, it.value());
    }
}

// The members of `from` named in `keys`, the others left behind.
QVariantMap kept_keys(const QVariantMap& from, const QStringList& keys)
{
    QVariantMap out;
    add_kept_keys(out, from, keys);
    return out;
}

// Python truthiness of a record value, enough for the text/number fields read here.
QString text_or_empty(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    return v.toString();
}

// Grouping key for the one-per-source choice: the source type, else the type, else "default".
// Trimming and lower-casing put " CENC" and "cenc" in one group; the result is then compared with
// the SOURCE_FIXED_ORDER names exactly as those are written.
QString source_type_key(const ParsedData& rec)
{
    QString key = text_or_empty(rec.value(keys::source_type));
    if (key.isEmpty())
        key = text_or_empty(rec.value(keys::type));
    if (key.isEmpty())
        key = QStringLiteral("default");
    return key.trimmed().toLower();
}

// Indices into the input of the records that survive, in display order.
QList<int> ordered_prefix(const QList<const ParsedData*>& records, const QString& mode)
{
    const QString m = normalize_performance_mode(mode);
    QList<int> out;
    if (records.isEmpty())
        return out;
    // Low mode passes a lone record only: one record gives index 0, a list of five gives nothing.
    if (m == QLatin1String("low")) {
        if (records.size() == 1 && records.first())
            out << 0;
        return out;
    }
    // A later record overwrites the index of an earlier one with the same key, while first_seen
    // keeps the order of first arrival. For types a, b, a the map ends as a=2, b=1 and first_seen
    // as a, b.
    QHash<QString, int> last_for_key;
    QStringList first_seen;
    for (int i = 0; i < records.size(); ++i) {
        // A null pointer stands for an item that was not a map. It is skipped but still counted,
        // so i stays an index into the caller's list.
        if (!records[i])
            continue;
        const QString key = source_type_key(*records[i]);
        if (!last_for_key.contains(key))
            first_seen << key;
        last_for_key.insert(key, i);
    }
    if (last_for_key.isEmpty())
        return out;
    // Fixed names are marked even when no record has them, so the second loop adds just the types
    // outside the fixed order, after the fixed ones.
    QHash<QString, bool> listed;
    for (const auto& name : SOURCE_FIXED_ORDER) {
        const QString n(name);
        listed.insert(n, true);
        auto it = last_for_key.constFind(n);
        if (it != last_for_key.constEnd())
            out << it.value();
    }
    for (const auto& key : first_seen)
        if (!listed.contains(key))
            out << last_for_key.value(key);
    // Low has already returned, and medium is not cut. With 30 survivors the other modes drop the
    // last two in display order, so types outside the fixed order go first.
    if (m != QLatin1String("medium") && out.size() > BULK_DISPLAY_CAP)
        out = out.mid(0, BULK_DISPLAY_CAP);
    return out;
}

}

// Custom is not treated as high here, and an unknown mode normalizes to medium, so both give
// false.
bool should_fetch_nerith_alllist(const QString& mode)
{
    const QString m = normalize_performance_mode(mode);
    return m == QLatin1String("high") || m == QLatin1String("extreme");
}

QList<QVariant> limit_bulk_parsed_messages(const QList<QVariant>& items, const QString& mode)
{
    QList<ParsedData> maps;
    QList<const ParsedData*> refs;
    maps.reserve(items.size());
    // A non-map gets an empty placeholder so that maps and items keep the same indices.
    for (const auto& v : items)
        maps << (v.type() == QVariant::Map ? v.toMap() : ParsedData());
    // The pointers are taken in a second pass, once maps has stopped growing, because an append
    // could move its elements.
    for (int i = 0; i < items.size(); ++i)
        refs << (items[i].type() == QVariant::Map ? &maps[i] : nullptr);
    QList<QVariant> out;
    for (int i : ordered_prefix(refs, mode))
        out << items[i];
    return out;
}

QList<int> bulk_dispatch_indices(const QList<ParsedData>& items, const QString& mode)
{
    // These point into the caller's list and are used only during this call, so no record is
    // copied for the choice.
    QList<const ParsedData*> refs;
    refs.reserve(items.size());
    for (const auto& r : items)
        refs << &r;
    return ordered_prefix(refs, mode);
}

QList<ParsedData> limit_bulk_parsed_messages(const QList<ParsedData>& items, const QString& mode)
{
    QList<ParsedData> out;
    for (int i : bulk_dispatch_indices(items, mode))
        out << items[i];
    return out;
}

std::optional<ParsedData> slim_parsed_for_storage(const ParsedData& parsed, const QString& message_type)
{
    // The caller's message type wins over the record's own type. With neither, the kind becomes
    // "report", which ends in nullopt like any kind other than warning and weather.
    QString kind = message_type.trimmed().toLower();
    if (kind.isEmpty())
        kind = text_or_empty(parsed.value(keys::type)).trimmed().toLower();
    if (kind.isEmpty())
        kind = QStringLiteral("report");
    ParsedData out;
    if (kind == QLatin1String("warning")) {
        out = kept_keys(parsed, warning_keys());
    } else if (kind == QLatin1String("weather")) {
        out = kept_keys(parsed, weather_keys());
        const QVariant raw = parsed.value(keys::raw_data);
        if (raw.type() == QVariant::Map) {
            const QVariantMap kept = kept_keys(raw.toMap(), weather_raw_keys());
            // An empty nested map is not stored, since it would make out non-empty and get past
            // the check at the end.
            if (!kept.isEmpty())
                out.insert(keys::raw_data, kept);
        }
    } else {
        return std::nullopt;
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

std::optional<ParsedData> slim_parsed_for_storage(const QVariant& parsed, const QString& message_type)
{
    if (parsed.type() != QVariant::Map)
        return std::nullopt;
    return slim_parsed_for_storage(parsed.toMap(), message_type);
}

const QStringList& parse_status_copy_keys()
{
    // The event id is not read by the receiver; it tells which record a copy
    // stands for where copies are printed or traced.
    static const QStringList keys { keys::source_type, keys::vedad, keys::nerith, keys::krel,
        keys::event_id };
    return keys;
}

ParsedData parse_status_copy(const ParsedData& record)
{
    // A QVariantMap is ordered by key, so sorting the list once lets the end hint in add_kept_keys
    // fit on each insert.
    static const QStringList in_key_order = [] {
        QStringList keys = parse_status_copy_keys();
        keys.sort();
        return keys;
    }();
    // The marker sorts before the kept keys, so with it in first they all
    // append at the end (a key out of order would just take the usual insert).
    ParsedData copy;
    // The marker goes in whatever the record holds, so the copy is never empty.
    copy.insert(control_keys::kParseStatusOnly, true);
    add_kept_keys(copy, record, in_key_order);
    return copy;
}

// The result says that the call was made, not that memory was given back.
bool trim_process_working_set()
{
    platform::release_free_heap();
    return true;
}

}
