/*
 * Turns the notations in which feeds give shindo into one integer rank and builds the decisions
 * and texts that need it. shindo_rank is the common entry: numbers are tried as P2PQuake codes and
 * then as instrumental values, strings go through text_rank. max_jma_shindo_rank gathers candidate
 * fields from a record and its raw map and keeps the highest rank, which the bell test compares
 * with its threshold. The area listing works with labels and ranks them only for sorting. The
 * warning type is a separate strand that weighs several fields in a fixed order.
 */
#include "utils/scales/jma_shindo.h"

#include "base/rule_values.h"
#include "config/source_types.h"
#include "record/record_keys.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora {

using namespace rule_values;

namespace {

// Different spellings of one intensity share a rank, so ranks can be compared but not turned back
// into one text. Lookup is exact, hence callers normalise the text first.
const QHash<QString, int>& rank_table()
{
    static const QHash<QString, int> table {
        { QStringLiteral("0"), 0 },
        { QStringLiteral("1"), 1 },
        { QStringLiteral("2"), 2 },
        { QStringLiteral("3"), 3 },
        { QStringLiteral("4"), 4 },
        { QStringLiteral("5弱"), 5 },
        { QStringLiteral("5-"), 5 },
        { QStringLiteral("5強"), 6 },
        { QStringLiteral("5+"), 6 },
        { QStringLiteral("6弱"), 7 },
        { QStringLiteral("6-"), 7 },
        { QStringLiteral("6強"), 8 },
        { QStringLiteral("6+"), 8 },
        { QStringLiteral("7"), 9 },
        { QStringLiteral("over"), 10 },
        { QStringLiteral("7超"), 10 },
    };
    return table;
}

// Code 46 has no entry although is_valid_p2pquake_code accepts it: it can be ranked but yields no
// label.
const QHash<int, QString>& p2pquake_code_texts()
{
    static const QHash<int, QString> table {
        { 0, QStringLiteral("0") },
        { 10, QStringLiteral("1") },
        { 20, QStringLiteral("2") },
        { 30, QStringLiteral("3") },
        { 40, QStringLiteral("4") },
        { 45, QStringLiteral("5弱") },
        { 50, QStringLiteral("5強") },
        { 55, QStringLiteral("6弱") },
        { 60, QStringLiteral("6強") },
        { 70, QStringLiteral("7") },
    };
    return table;
}

bool is_valid_p2pquake_code(long long code)
{
    static const QSet<long long> codes { 0, 10, 20, 30, 40, 45, 46, 50, 55, 60, 70, -1 };
    return codes.contains(code);
}

bool is_null_or_bool(const QVariant& value)
{
    return !value.isValid() || value.isNull() || value.userType() == QMetaType::Bool;
}

// Integer part of a scale code; nothing for values that are no number.
std::optional<long long> scale_code(const QVariant& value)
{
    if (is_null_or_bool(value))
        return std::nullopt;
    const auto number = to_number(value);
    // Huge values are refused first, because casting a double beyond the range of long long is
    // undefined behaviour.
    if (!number || std::fabs(*number) > 1e15)
        return std::nullopt;
    return static_cast<long long>(std::trunc(*number));
}

// Below 4.5 a value counts when it is whole: 3.0 gives 3, 3.2 gives nothing. From there each half
// unit is one rank, so 4.6 gives 5, 5.3 gives 6, 5.5 gives 7 and 6.2 gives 8. Values from 6.5 up
// give 9; rank 10 is reached through text alone.
std::optional<int> rank_of_instrumental(double v)
{
    if (v < 0)
        return std::nullopt;
    if (v < 4.5) {
        if (v == std::floor(v))
            return static_cast<int>(v);
        return std::nullopt;
    }
    if (v < 5.0)
        return 5;
    if (v < 5.5)
        return 6;
    if (v < 6.0)
        return 7;
    if (v < 6.5)
        return 8;
    return 9;
}

// One digit, optional blanks, optional qualifier: "5 弱", "6+", "7超".
const QRegularExpression& digit_qualifier_re()
{
    static const QRegularExpression re(
        QStringLiteral("^([0-7])\\s*(弱|強|-|\\+|超)?$"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Trimmed, without "震度"/"度", with full-width and minus signs made ASCII.
QString strip_intensity_words(const QString& text)
{
    QString s = text.trimmed();
    // The longer word must go first: removing 度 beforehand would leave a stray 震.
    s.remove(QStringLiteral("震度"));
    s.remove(QStringLiteral("度"));
    // Trimmed again because "震度 5弱" leaves a leading blank once the word is gone.
    s = s.trimmed();
    s.replace(QChar(0xFF0D), QLatin1Char('-'));
    s.replace(QChar(0x2212), QLatin1Char('-'));
    s.replace(QChar(0xFF0B), QLatin1Char('+'));
    return s;
}

// The table is asked first, then the pattern for spellings with blanks inside. "震度5 弱" is stripped
// to "5 弱", misses the table, splits into 5 and 弱, and is found as "5弱" with rank 5. A bare 5 or 6
// gives nothing, since it does not say which half is meant, and so does "3弱", which fits the
// pattern but has no table entry.
std::optional<int> text_rank(const QString& text)
{
    QString s = strip_intensity_words(text);
    if (s.isEmpty())
        return std::nullopt;
    s.replace(QStringLiteral("OVER"), QStringLiteral("over"));
    s.replace(QStringLiteral("Over"), QStringLiteral("over"));
    const auto& table = rank_table();
    auto it = table.constFind(s);
    if (it != table.constEnd())
        return it.value();
    const auto m = digit_qualifier_re().match(s);
    if (!m.hasMatch())
        return std::nullopt;
    const QString digit = m.captured(1);
    const QString qualifier = m.captured(2);
    QString key;
    if (qualifier.isEmpty())
        key = digit;
    else if (qualifier == QStringLiteral("弱") || qualifier == QStringLiteral("-"))
        key = digit + qualifier;
    else if (qualifier == QStringLiteral("強") || qualifier == QStringLiteral("+"))
        key = digit + qualifier;
    else
        return 10; // "超": beyond the top of the scale whatever the digit
    it = table.constFind(key);
    if (it != table.constEnd())
        return it.value();
    return std::nullopt;
}

QVariantMap as_map(const QVariant& v)
{
    return v.userType() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

bool is_map(const QVariant& v)
{
    return v.userType() == QMetaType::QVariantMap;
}
bool is_list(const QVariant& v)
{
    return v.userType() == QMetaType::QVariantList;
}

// One map or a list of maps, as the upstream area fields come.
QList<QVariantMap> map_items(const QVariant& v)
{
    QList<QVariantMap> out;
    if (is_map(v)) {
        out << v.toMap();
    } else if (is_list(v)) {
        for (const QVariant& item : v.toList())
            if (is_map(item))
                out << item.toMap();
    }
    return out;
}

// Chinese and Japanese spellings both come out in the Japanese form, which callers compare
// exactly. 警報 is tested first, so a text that holds both words counts as a warning.
QString normalize_warn_word(const QVariant& value)
{
    const QString s
        = value.userType() == QMetaType::QString ? value.toString().trimmed() : trimmed_text(value);
    if (s.contains(QStringLiteral("警報")) || s.contains(QStringLiteral("警报")))
        return QStringLiteral("警報");
    if (s.contains(QStringLiteral("予報")) || s.contains(QStringLiteral("预报")))
        return QStringLiteral("予報");
    return QString();
}

// Brings spellings of one intensity under one label: "5-", "5 弱" and "5弱" give "5弱". Unlike in
// text_rank, text that is not recognised is returned stripped rather than dropped, so such an area
// still appears in the listing.
QString group_label_of_text(const QString& text)
{
    const QString s = strip_intensity_words(text);
    if (s.isEmpty())
        return QString();
    if (rank_table().contains(s)) {
        if (s == QStringLiteral("5-"))
            return QStringLiteral("5弱");
        if (s == QStringLiteral("6-"))
            return QStringLiteral("6弱");
        if (s == QStringLiteral("5+"))
            return QStringLiteral("5強");
        if (s == QStringLiteral("6+"))
            return QStringLiteral("6強");
        return s;
    }
    const auto m = digit_qualifier_re().match(s);
    if (!m.hasMatch())
        return s;
    const QString digit = m.captured(1);
    const QString qualifier = m.captured(2);
    if (qualifier.isEmpty())
        return digit;
    if (qualifier == QStringLiteral("弱") || qualifier == QStringLiteral("-"))
        return digit + QStringLiteral("弱");
    if (qualifier == QStringLiteral("強") || qualifier == QStringLiteral("+"))
        return digit + QStringLiteral("強");
    return QStringLiteral("7超");
}

// Whole numbers from 0 to 7 are taken as the intensity itself before the code table is asked: 3
// gives "3", while 30 is a code and gives "3" as well. The fraction is cut off for the code
// lookup, so 45.0 and 45.6 both give "5弱". A number that is no code falls back to its own text.
QString group_label(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    if (is_number(value)) {
        const double v = value.toDouble();
        if (std::isfinite(v) && v == std::floor(v) && v >= 0 && v <= 7)
            return QString::number(static_cast<int>(v));
        if (std::isfinite(v) && std::fabs(v) < 1e15) {
            const auto text = p2pquake_code_texts().value(static_cast<long long>(std::trunc(v)));
            if (!text.isEmpty())
                return text;
        }
        return group_label_of_text(to_text(value));
    }
    return group_label_of_text(to_text(value));
}

}

// 45 gives 4.5 and 55 gives 5.5, the lower bounds that rank_of_instrumental expects. Unknown codes
// give nothing, and so does -1.
std::optional<double> p2pquake_scale_to_decimal(const QVariant& value)
{
    const auto code = scale_code(value);
    if (!code || *code == -1 || !is_valid_p2pquake_code(*code))
        return std::nullopt;
    return static_cast<double>(*code) / 10.0;
}

QString p2pquake_scale_to_shindo_text(const QVariant& value)
{
    const auto code = scale_code(value);
    if (!code)
        return QString();
    return p2pquake_code_texts().value(*code);
}

// Takes the number as an intensity at once: 45 ranks 9 here, while shindo_rank reads it as a code
// and gives 5.
std::optional<int> instrumental_shindo_to_rank(const QVariant& value)
{
    if (is_null_or_bool(value))
        return std::nullopt;
    const auto number = to_number(value);
    if (!number)
        return std::nullopt;
    return rank_of_instrumental(*number);
}

// Code 50 becomes 5.0 and ranks 6, code 70 becomes 7.0 and ranks 9; 46 becomes 4.6 and ranks 5
// like 45.
std::optional<int> p2pquake_scale_rank(const QVariant& value)
{
    const auto decimal = p2pquake_scale_to_decimal(value);
    if (!decimal)
        return std::nullopt;
    return rank_of_instrumental(*decimal);
}

// For a number, the code reading comes first: 40 ranks 4 and 55 ranks 7. Whole 1 to 4 are no codes
// and stand for themselves, 5 goes on to the instrumental steps and ranks 6, and 4.2 gives
// nothing. Strings are not read as codes, so the text "45" has no rank. Booleans and nulls give
// nothing.
std::optional<int> shindo_rank(const QVariant& value)
{
    if (is_null_or_bool(value))
        return std::nullopt;
    if (is_number(value)) {
        const double v = value.toDouble();
        if (!std::isfinite(v))
            return std::nullopt;
        if (v == std::floor(v)) {
            if (std::fabs(v) < 1e15) {
                if (auto r = p2pquake_scale_rank(QVariant(static_cast<qlonglong>(v))))
                    return r;
            }
            if (v >= 0 && v <= 4)
                return static_cast<int>(v);
        }
        if (v >= 4.5)
            return rank_of_instrumental(v);
        return std::nullopt;
    }
    if (value.userType() == QMetaType::QString)
        return text_rank(value.toString());
    return std::nullopt;
}

// Gathers the candidates first and ranks them afterwards, so the order of the fields has no effect
// on the result. Fields that are missing or unreadable get no rank and drop out; nothing is
// returned when none is left.
std::optional<int> max_jma_shindo_rank(const ParsedData& parsed_data)
{
    QVariantList candidates;
    const QString source_type = norm_source_type(parsed_data.value(keys::source_type));
    const QVariantMap raw = as_map(parsed_data.value(keys::raw_data));
    auto add_points = [&candidates](const QVariant& points) {
        if (!is_list(points))
            return;
        for (const QVariant& p : points.toList())
            if (is_map(p))
                candidates << p.toMap().value(QStringLiteral("scale"));
    };
    if (source_type == QStringLiteral("p2pquake")) {
        if (parsed_data.contains(keys::max_scale))
            candidates << parsed_data.value(keys::max_scale);
        add_points(parsed_data.value(keys::points));
        const QVariant earthquake = raw.value(QStringLiteral("earthquake"));
        if (is_map(earthquake))
            candidates << earthquake.toMap().value(QStringLiteral("maxScale"));
        add_points(raw.value(keys::points));
    } else {
        // This list shares its name with the namespace, but keys:: still works below: a name
        // before :: is looked up among namespaces and types, not variables.
        static const QStringList keys { keys::epiIntensity, keys::epi_intensity, keys::intensity,
            keys::maxIntensity, QStringLiteral("MaxIntensity") };
        for (const QString& k : keys)
            if (parsed_data.contains(k))
                candidates << parsed_data.value(k);
        for (const QString& k : keys)
            if (raw.contains(k))
                candidates << raw.value(k);
        QVariant warn_area = raw.value(QStringLiteral("WarnArea"));
        if (!truthy(warn_area))
            warn_area = raw.value(QStringLiteral("warnArea"));
        static const QStringList area_keys { QStringLiteral("Shindo1"), QStringLiteral("Shindo2"),
            QStringLiteral("shindo1"), QStringLiteral("shindo2"), QStringLiteral("intensityFrom"),
            QStringLiteral("intensityTo"), keys::intensity };
        for (const QVariantMap& area : map_items(warn_area))
            for (const QString& k : area_keys)
                candidates << area.value(k);
        const QVariant rows = parsed_data.value(keys::wolfx_warn_areas);
        if (is_list(rows)) {
            for (const QVariant& row : rows.toList()) {
                if (!is_map(row))
                    continue;
                const QVariantMap m = row.toMap();
                candidates << m.value(QStringLiteral("shindo1")) << m.value(QStringLiteral("shindo2"));
            }
        }
    }
    std::optional<int> best;
    for (const QVariant& c : candidates) {
        const auto r = shindo_rank(c);
        if (r && (!best || *r > *best))
            best = r;
    }
    return best;
}

// Code 55 ranks 7 and passes, 50 ranks 6 and does not. A record without a rank does not pass.
bool jma_shindo_meets_nhk_bell_threshold(const ParsedData& parsed_data)
{
    const auto r = max_jma_shindo_rank(parsed_data);
    return r && *r >= NHK_BELL_MIN_RANK;
}

// Areas are grouped by label, names keep their order of arrival, and a name repeated under the
// same label is listed once. An entry without a name, without an intensity or with intensity 0 is
// left out.
QString format_jma_intensity_areas_detail(const QVariant& areas)
{
    if (!is_list(areas))
        return QString();
    struct Group
    {
        QString label;
        QStringList names;
    };
    std::vector<Group> groups;
    for (const QVariant& item : areas.toList()) {
        if (!is_map(item))
            continue;
        const QVariantMap area = item.toMap();
        const QString name = trimmed_text(area.value(keys::name));
        if (name.isEmpty())
            continue;
        const QString label = group_label(area.value(keys::intensity));
        if (label.isEmpty() || label == QStringLiteral("0"))
            continue;
        auto it
            = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.label == label; });
        if (it == groups.end()) {
            groups.push_back({ label, {} });
            // push_back may move the vector's storage, so the iterator is taken again.
            it = groups.end() - 1;
        }
        if (!it->names.contains(name))
            it->names << name;
    }
    if (groups.empty())
        return QString();
    // Text order by code point, as the labels are compared elsewhere.
    auto text_less = [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); };
    // Highest rank first. "7超" and "over" share rank 10 yet remain two groups, so the text decides
    // between them; without that step their order would depend on the input.
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
        const auto ra = shindo_rank(a.label);
        const auto rb = shindo_rank(b.label);
        if (ra && rb) {
            if (*ra != *rb)
                return *ra > *rb;
            return text_less(a.label, b.label);
        }
        // At this point at least one rank is missing, so the two differ exactly when one label has
        // a rank.
        if (ra != rb)
            return ra.has_value(); // ranked labels before unranked ones
        return text_less(a.label, b.label);
    });
    QStringList parts;
    for (const Group& g : groups)
        parts << QStringLiteral("震度") + g.label + QStringLiteral("：") + g.names.join(QStringLiteral("、"));
    return QStringLiteral("各地震度详情：") + parts.join(QStringLiteral("；"));
}

// The first source that gives an answer decides: the record's own fields, then the raw isWarn
// flag, the title, infoTypeName and finally the areas. Later ones are consulted only while the
// earlier are silent.
QString jma_eew_warn_type(const ParsedData& parsed_data)
{
    const QString source_type = norm_source_type(parsed_data.value(keys::source_type));
    if (!source_types::is_jma_eew(source_type))
        return QString();
    for (const QString& key : { keys::warn_area_type, keys::info_type }) {
        const QString w = normalize_warn_word(parsed_data.value(key));
        if (!w.isEmpty())
            return w;
    }
    const QVariant raw_value = parsed_data.value(keys::raw_data);
    if (!is_map(raw_value))
        return QString();
    const QVariantMap raw = raw_value.toMap();
    const QVariant is_warn = raw.value(keys::isWarn);
    // Only a real boolean settles it; a number or text under this key is passed over.
    if (is_warn.userType() == QMetaType::Bool)
        return is_warn.toBool() ? QStringLiteral("警報") : QStringLiteral("予報");
    // The word must stand in brackets, so "緊急地震速報（警報）" matches and a title that merely mentions 警報
    // does not.
    static const QRegularExpression title_re(
        QStringLiteral("[（(](警報|警报|予報|预报)[）)]"), QRegularExpression::UseUnicodePropertiesOption);
    for (const QString& key : { QStringLiteral("Title"), keys::title }) {
        const QVariant t = raw.value(key);
        if (t.userType() != QMetaType::QString)
            continue;
        const auto m = title_re.match(t.toString());
        if (m.hasMatch())
            return normalize_warn_word(m.captured(1));
    }
    const QString info = normalize_warn_word(raw.value(QStringLiteral("infoTypeName")));
    if (!info.isEmpty())
        return info;
    QVariant warn_area = raw.value(QStringLiteral("WarnArea"));
    if (!truthy(warn_area))
        warn_area = raw.value(QStringLiteral("warnArea"));
    // One warning area makes the whole message a warning, so a forecast is just noted until the
    // remaining areas have been seen.
    bool any_forecast = false;
    for (const QVariantMap& area : map_items(warn_area)) {
        QVariant type = area.value(QStringLiteral("Type"));
        if (!truthy(type))
            type = area.value(keys::type);
        const QString w = normalize_warn_word(type);
        if (w == QStringLiteral("警報"))
            return w;
        if (w == QStringLiteral("予報"))
            any_forecast = true;
    }
    return any_forecast ? QStringLiteral("予報") : QString();
}

bool jma_eew_upgraded_to_alert(const ParsedData& parsed_data, const QString& previous_type)
{
    if (jma_eew_warn_type(parsed_data) != QStringLiteral("警報"))
        return false;
    // The earlier type is normalised as well, so 警报 counts as already a warning. An empty one does
    // not, and a first message that is a warning therefore returns true.
    return normalize_warn_word(previous_type) != QStringLiteral("警報");
}

}
