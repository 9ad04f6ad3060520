/*
 * Builds flat ParsedData records from three families of decoded tsunami JSON, and reads the
 * remarks of a bulletin's web page. Each builder looks for a time member first and returns nullopt
 * when there is none; it then derives level, organization and headline, starts the record through
 * tsunami_head and adds its own members. The helpers answer an empty map or list for a part of the
 * wrong kind, so nested parts are read without further checks. Of the builders, nmefc_tsunami
 * alone goes to the network, with a blocking request, so its caller waits for the page. Nothing is
 * carried over between calls except constant tables and compiled patterns.
 */
#include "adapters/json_fields.h"
#include "adapters/vedad_builders.h"
#include "base/blocking_http.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/endpoints.h"
#include "record/record_keys.h"
#include "utils/text/html_text.h"

#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

// The DuDav tsunami builders: NMEFC bulletins (with the remarks of their web
// page), the flat bulletins of the overseas centres, and JMA warnings.

namespace velmora {

namespace {

namespace jf = json_fields;

// A function-local static gives map_part something to refer to on a miss; returning a reference to
// a temporary would leave the caller with a dangling one.
const Json& empty_map()
{
    static const Json m = Json::object();
    return m;
}

const Json& empty_list()
{
    static const Json l = Json::array();
    return l;
}

// A part that must be a map (or a list); any other kind counts as empty.
const Json& map_part(const Json& d, const char* key)
{
    const Json* v = jf::member(d, key);
    return v && v->is_object() ? *v : empty_map();
}

const Json& list_part(const Json& d, const char* key)
{
    const Json* v = jf::member(d, key);
    return v && v->is_array() ? *v : empty_list();
}

// The pointers lead into the caller's list, so that list must outlive the result and stay
// unchanged meanwhile. Entries that are not objects are dropped, so positions can shift: for [1,
// {...}] the object is at index 0 here.
QList<const Json*> map_items(const Json& list)
{
    QList<const Json*> out;
    for (const Json& item : list)
        if (item.is_object())
            out << &item;
    return out;
}

// Text that the bulletin must give as text: a value of another kind makes the
// bulletin unreadable rather than showing its JSON spelling.
QString required_text(const Json* v, const QString& fallback)
{
    // A missing or falsy value takes the fallback before its kind is looked at, so only a truthy
    // value that is not text throws. nmefc_tsunami does not catch the exception; it reaches that
    // function's caller.
    if (!v || !py::truthy(*v))
        return fallback.trimmed();
    if (!v->is_string())
        throw std::runtime_error("text expected, got " + std::string(v->type_name()));
    return QString::fromStdString(v->get<std::string>()).trimmed();
}

// Looks the level up in lower case and without blanks, underscores and hyphens, so " WARNING " and
// "can-celled" both hit the table. A level that is not listed comes back trimmed but otherwise as
// sent: "Tsunami Warning" becomes the key "tsunamiwarning", misses, and stays "Tsunami Warning".
QString localize_overseas_level(const QString& level)
{
    static const QHash<QString, QString> table = {
        { QStringLiteral("information"), QStringLiteral("信息") },
        { QStringLiteral("info"), QStringLiteral("信息") },
        { QStringLiteral("advisory"), QStringLiteral("咨询") },
        { QStringLiteral("watch"), QStringLiteral("注意报") },
        { QStringLiteral("warning"), QStringLiteral("警报") },
        { QStringLiteral("alert"), QStringLiteral("警报") },
        { QStringLiteral("threat"), QStringLiteral("威胁") },
        { QStringLiteral("cancellation"), QStringLiteral("解除") },
        { QStringLiteral("cancel"), QStringLiteral("解除") },
        { QStringLiteral("cancelled"), QStringLiteral("解除") },
        { QStringLiteral("canceled"), QStringLiteral("解除") },
    };
    static const QRegularExpression separators(
        QStringLiteral("[\\s_\\-]+"), QRegularExpression::UseUnicodePropertiesOption);
    const QString trimmed = level.trimmed();
    if (trimmed.isEmpty())
        return QString();
    QString key = trimmed;
    key.remove(separators);
    return table.value(key.toLower(), trimmed);
}

// One row per warning kind: the text matched in the bulletin, the text shown, and a rank that is
// higher for a graver kind.
struct JmaKind
{
    const char* kind;
    const char* shown;
    int rank;
};

const JmaKind kJmaKinds[] = {
    { "大津波警報", "大海啸警报", 4 },
    { "津波警報", "海啸警报", 3 },
    { "津波注意報", "海啸注意报", 2 },
    { "津波予報", "海啸预报", 1 },
    { "津波情報", "海啸情报", 0 },
};

// Matches by equality, so 津波警報 does not hit the row of 大津波警報 although it is part of that text, and
// the order of the rows has no effect. Callers trim the kind before they ask.
const JmaKind* jma_kind(const QString& kind)
{
    for (const JmaKind& k : kJmaKinds)
        if (kind == QString::fromUtf8(k.kind))
            return &k;
    return nullptr;
}

// An unknown kind gets 0, the same as 津波情報. Where the difference matters, as in top_jma_kind,
// jma_kind must be asked first.
int jma_rank(const QString& kind)
{
    const JmaKind* k = jma_kind(kind);
    return k ? k->rank : 0;
}

QString localize_jma_kind(const QString& kind)
{
    const JmaKind* k = jma_kind(kind.trimmed());
    return k ? QString::fromUtf8(k->shown) : kind;
}

// The trimmed kind of the first area of the highest rank; the first area's
// kind when no kind is known.
QString top_jma_kind(const QList<const Json*>& areas)
{
    QString top;
    // Starting below 0 lets a known kind of rank 0 still win. The strict comparison below keeps
    // the first of equals: for 津波注意報, 津波警報, 津波警報 the ranks are 2, 3, 3 and the second area
    // decides.
    int best = -1;
    for (const Json* area : areas) {
        const QString kind = jf::trimmed_text(jf::member(*area, "kind"));
        if (!jma_kind(kind))
            continue;
        if (jma_rank(kind) > best) {
            best = jma_rank(kind);
            top = kind;
        }
    }
    if (best < 0 && !areas.isEmpty())
        top = jf::trimmed_text(jf::member(*areas.first(), "kind"));
    return top;
}

// Returns the height of the first forecast that has a truthy one and looks no further, so this is
// not the maximum over the list. Text that names no unit is taken as centimetres: "50" becomes
// "50厘米", while "1.5m" stays as sent.
QString nmefc_wave_height(const QList<const Json*>& forecasts)
{
    for (const Json* f : forecasts) {
        const Json* h = jf::member(*f, "maxWaveHeight");
        if (!h || !py::truthy(*h))
            continue;
        if (!h->is_string())
            return py::str(*h);
        const QString text = QString::fromStdString(h->get<std::string>());
        for (const char* unit : { "厘米", "cm", "CM", "米", "m", "M" })
            if (text.contains(QString::fromUtf8(unit)))
                return text;
        return text.trimmed() + QStringLiteral("厘米");
    }
    return QString();
}

// "<place>。预计浪高约<h>。<area>(<eta>)、…" from the first eight forecasts.
QString nmefc_headline(
    const Json& warning_info, const Json& shock_info, const QList<const Json*>& forecasts, bool with_level)
{
    const QString level = jf::trimmed_text(jf::member(warning_info, "level"));
    QString place = jf::trimmed_text(jf::member(shock_info, "placeName"));
    // The subtitle stands in for a missing place name; nmefc_tsunami makes the same choice for
    // tsunami_place.
    if (place.isEmpty())
        place = jf::trimmed_text(jf::member(warning_info, "subtitle"));
    QString out;
    if (with_level && !level.isEmpty())
        out += level + QLatin1Char(' ');
    out += place;
    // The height is sought in all forecasts, while only the first eight are listed below, so it
    // may belong to a forecast the headline does not name.
    const QString height = nmefc_wave_height(forecasts);
    QStringList areas;
    // mid() clamps, so a list shorter than eight is fine. A forecast with none of the four names
    // is skipped but still uses up one of the eight places.
    for (const Json* f : forecasts.mid(0, 8)) {
        const QString name
            = jf::first_text(*f, { "province", "forecastArea", "forecastPoint", "warningLevel" });
        if (name.isEmpty())
            continue;
        const QString eta = jf::trimmed_text(jf::member(*f, "estimatedArrivalTime"));
        areas << (eta.isEmpty() ? name : name + QLatin1Char('(') + eta + QLatin1Char(')'));
    }
    if (!height.isEmpty() || !areas.isEmpty()) {
        // The full stop is only needed after a place or level. Place X, height 50厘米 and the areas
        // A (arrival 12:00) and B give "X。预计浪高约50厘米。A(12:00)、B".
        if (!out.isEmpty())
            out += QStringLiteral("。");
        if (!height.isEmpty())
            out += QStringLiteral("预计浪高约") + height + QStringLiteral("。");
        out += areas.join(QStringLiteral("、"));
    }
    out = out.trimmed();
    if (!out.isEmpty())
        return out;
    if (!place.isEmpty())
        return place;
    // With neither place, height nor area, the level is used even if with_level is false, and a
    // fixed text after that, so the headline is not empty.
    return level.isEmpty() ? QStringLiteral("海啸信息") : level;
}

// Python's quote(unquote(path), safe="/").
QString requoted_path(const QString& path)
{
    // Decoding before encoding keeps text that is already encoded from being encoded twice: both a
    // raw 图 and %E5%9B%BE end as %E5%9B%BE. The slash is excluded from encoding so that the path
    // keeps its segments.
    const QByteArray raw = QByteArray::fromPercentEncoding(path.toUtf8());
    const QString decoded = QString::fromUtf8(raw);
    return QString::fromLatin1(decoded.toUtf8().toPercentEncoding("/", QByteArray()));
}

// Logos of the bulletin image server come with raw or half-encoded Chinese
// paths and plain http; they load only re-encoded and over https.
QString normalized_logo_url(const QString& logo, const QString& page)
{
    QString url = logo;
    // A relative logo can only be resolved against the page it belongs to; without a page it stays
    // as it is.
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))
        && !page.isEmpty())
        url = QUrl(page).resolved(QUrl(url)).toString();
    const QString image_host = endpoints::host(Service::NmefcImages);
    // Addresses that do not contain the image host go back without re-encoding or a change of
    // scheme. The empty host has to be tested first, because every text contains the empty string.
    if (image_host.isEmpty() || !url.contains(image_host))
        return url;
    const int scheme_end = url.indexOf(QLatin1String("://"));
    if (scheme_end < 0)
        return url;
    // The 3 skips "://". With the scheme http and a host of one letter, scheme_end is 4 and
    // path_start is 8, so netloc below is the single character at 7.
    const int path_start = url.indexOf(QLatin1Char('/'), scheme_end + 3);
    if (path_start < 0)
        return url;
    QString scheme = url.left(scheme_end);
    if (scheme == QLatin1String("http"))
        scheme = QStringLiteral("https");
    const QString netloc = url.mid(scheme_end + 3, path_start - scheme_end - 3);
    QString rest = url.mid(path_start);
    QString tail;
    // Query and fragment are split off before the path is encoded; otherwise their ?, = and #
    // would turn into escapes and lose their meaning.
    const int tail_at = rest.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (tail_at >= 0) {
        tail = rest.mid(tail_at);
        rest.truncate(tail_at);
    }
    // Parameters of the last segment stay as they are.
    const int last_slash = rest.lastIndexOf(QLatin1Char('/'));
    // Searching from the last slash leaves a semicolon of an earlier segment in the path, where it
    // is encoded like other characters. The path starts with a slash, so last_slash is at least 0.
    const int params_at = rest.indexOf(QLatin1Char(';'), last_slash);
    QString params;
    if (params_at >= 0) {
        params = rest.mid(params_at);
        rest.truncate(params_at);
    }
    return scheme + QStringLiteral("://") + netloc + requoted_path(rest) + params + tail;
}

// The full-width mark is tried first, so it decides even when an ASCII one stands earlier in the
// text. Text without a mark comes back unchanged, which is why both callers trim theirs
// beforehand.
QString note_cut(const QString& text)
{
    for (const QString& mark : { QStringLiteral("注："), QStringLiteral("注:") }) {
        const int at = text.indexOf(mark);
        if (at >= 0)
            return text.left(at).trimmed();
    }
    return text;
}

// The members every tsunami record starts with.
ParsedData tsunami_head(
    const QString& type, const QString& place, const QString& time, const QString& org, const Json& position)
{
    ParsedData r;
    // This value is the same for all tsunami records; the argument named type goes into
    // source_type.
    r.insert(keys::type, QStringLiteral("report"));
    r.insert(keys::is_tsunami, true);
    r.insert(keys::source_type, type);
    r.insert(keys::place_name, place);
    r.insert(keys::shock_time, time);
    r.insert(keys::organization, org);
    // Each of these record keys doubles as the name of the JSON member read from position. The
    // fallback is 0.0, so jma_tsunami, which passes an empty map, gets zeros for all four.
    for (const QString* key : { &keys::magnitude, &keys::depth, &keys::latitude, &keys::longitude })
        r.insert(*key, jf::number_or(position, key->toLatin1().constData(), 0.0));
    return r;
}

} // namespace

// Takes the text behind a remark marker or, if there is no marker, the whole text of the page;
// either is then cut at the first note mark by note_cut. So a page without a marker still yields
// text, and only blank input gives an empty result.
QString tsunami_remarks_from_text(const QStringList& text_nodes)
{
    static const QRegularExpression line_breaks(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression blanks(
        QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    // Matches whitespace other than line breaks, through the double negation of "not non-blank,
    // not CR, not LF".
    static const QRegularExpression other_blanks(
        QStringLiteral("[^\\S\\r\\n]+"), QRegularExpression::UseUnicodePropertiesOption);
    const QString text = text_nodes.join(QLatin1Char('\n'));
    if (text.trimmed().isEmpty())
        return QString();
    // The order of the markers decides, not their position: a "|| 备注:" late in the page is
    // preferred to a bare "备注:" before it.
    for (const QString& marker : { QStringLiteral("|| 备注:"), QStringLiteral("备注:"),
             QStringLiteral("|| 备注："), QStringLiteral("备注：") }) {
        const int at = text.indexOf(marker);
        if (at < 0)
            continue;
        QString after = text.mid(at + marker.size()).trimmed();
        // The trim above has removed breaks at both ends, so the full stop lands only between
        // lines, once per run of breaks: "A\r\n\r\nB" becomes "A。B".
        after.replace(line_breaks, QStringLiteral("。"));
        after.replace(other_blanks, QStringLiteral(" "));
        return note_cut(after.trimmed());
    }
    QString all = text;
    all.replace(blanks, QStringLiteral(" "));
    return note_cut(all.trimmed());
}

// Every failure ends in an empty string, so an unreadable page costs a record its remarks and
// nothing else. The calling thread is blocked until the request is over.
QString fetch_tsunami_remarks(const QString& url)
{
    if (url.isEmpty())
        return QString();
    const QString scheme = QUrl(url).scheme().toLower();
    // Returning the empty string from the lambda lets each check log and leave in one statement.
    const auto failed = [&url](const QString& error) {
        log_debug(
            QStringLiteral("[VEDAD][海啸] 拉取 htmlUrl 失败: %1..., %2").arg(py::cp_left(url, 60), error));
        return QString();
    };
    // Qt would also open file: and other schemes; a feed names only web pages.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return failed(QStringLiteral("只拉取 http/https 地址"));
    const BlockingHttpResult reply = blocking_http_request("GET", url,
        { { "User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36" } }, 10.0,
        kMaxHttpBodyBytes, QByteArray(), true);
    if (!reply.ok)
        return failed(reply.error);
    if (reply.status < 200 || reply.status > 299)
        return failed(QStringLiteral("HTTP %1").arg(reply.status));
    // tsunami_remarks_from_text accepts text without a marker, so a reply that is not HTML would
    // otherwise end up as remarks in full.
    if (!looks_like_html(reply.body, reply.content_type)) {
        log_debug(QStringLiteral("[VEDAD][海啸] 解析 HTML 失败: 不是网页 (%1)")
                      .arg(QString::fromLatin1(reply.content_type)));
        return QString();
    }
    // The body is read as UTF-8 whatever charset the reply declares.
    return tsunami_remarks_from_text(html_text_nodes(QString::fromUtf8(reply.body)));
}

namespace vedad {

// Folds each run of whitespace, line breaks and the ideographic space included, into one space, so
// that texts wrapped over several lines fit on one: "a \n b" becomes "a b".
QString clean_ws_text(const Json* v)
{
    static const QRegularExpression blanks(
        QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString t = jf::text(v).trimmed();
    t.replace(blanks, QStringLiteral(" "));
    return t;
}

// Joins organization, report number and level with blanks and leaves out what is missing. X with
// updates 3 and level 警报 gives "X 第3报 警报"; updates of null, 0, "0" or "" drop the middle part.
QString append_report_suffix(const QString& org, const Json* updates, const QString& level)
{
    QString out = org.trimmed();
    if (updates && !updates->is_null()) {
        const QString text = py::str(*updates);
        const std::optional<long long> n = updates->is_boolean() ? std::nullopt : py::to_int(*updates);
        // Catches 0.0 as well, whose text need not be "0". A number that to_float cannot read
        // counts as 1.0 and so as not zero.
        const bool zero = updates->is_number() && py::to_float(*updates).value_or(1.0) == 0.0;
        const bool empty = zero || text.isEmpty() || (updates->is_string() && text == QLatin1String("0"));
        if (!empty)
            out += QStringLiteral(" 第%1报").arg(n ? QString::number(*n) : text);
    }
    if (!level.trimmed().isEmpty())
        out += QLatin1Char(' ') + level.trimmed();
    return out.trimmed();
}

std::optional<ParsedData> nmefc_tsunami(const Json& d)
{
    const QString type = QStringLiteral("tsunami");
    const Json& warning_info = map_part(d, "warningInfo");
    const Json& time_info = map_part(d, "timeInfo");
    const Json& shock_info = map_part(d, "shockInfo");
    const Json& details = map_part(d, "details");
    const QList<const Json*> forecasts = map_items(list_part(d, "forecasts"));

    // The time of the quake is preferred and the alarm time stands in for it, so shock_time may
    // hold the time of the alarm.
    const Json* raw_time = jf::first_set(shock_info, { "shockTime" });
    if (!raw_time)
        raw_time = jf::first_set(time_info, { "alarmDate" });
    if (!raw_time)
        return std::nullopt;
    const QString time = cst_to_display(jf::text(raw_time));

    const QString level = jf::trimmed_text(jf::member(warning_info, "level"));
    QString org = jf::first_text(warning_info, { "orgUnit" });
    if (org.isEmpty())
        org = organization(type);
    const QString batch_text = jf::trimmed_text(jf::member(details, "batch"));
    // A missing batch becomes a null Json, which append_report_suffix takes as "no report number".
    const Json batch = batch_text.isEmpty() ? Json() : Json(batch_text.toStdString());
    org = append_report_suffix(org, &batch, level);

    const QString page = jf::trimmed_text(jf::member(details, "htmlUrl"));
    const QString logo_raw = jf::trimmed_text(jf::member(details, "logoUrl"));
    const QString logo = logo_raw.isEmpty() ? QString() : normalized_logo_url(logo_raw, page);
    // This may throw, and it stands before the page is fetched, so an unreadable title costs no
    // request.
    const QString title = required_text(jf::member(warning_info, "title"), QStringLiteral("海啸信息"));
    const QString subtitle = jf::trimmed_text(jf::member(warning_info, "subtitle"));
    QString place = jf::trimmed_text(jf::member(shock_info, "placeName"));
    if (place.isEmpty())
        place = subtitle;
    const Json* maps = jf::member(details, "maps");
    const Json* id = jf::first_set(d, { "id", "code" });

    // The level is kept out of the headline here because org already carries it as a suffix.
    ParsedData r = tsunami_head(
        type, nmefc_headline(warning_info, shock_info, forecasts, false), time, org, shock_info);
    r.insert(keys::event_id, id ? jf::text(id) : QString());
    r.insert(keys::tsunami_level, level);
    r.insert(keys::tsunami_warning_level, level);
    r.insert(keys::tsunami_code, jf::text(jf::present(d, "code")));
    r.insert(keys::tsunami_warning_title, title);
    r.insert(keys::tsunami_warning_subtitle, subtitle);
    r.insert(keys::tsunami_place, place);
    r.insert(keys::tsunami_update_time, jf::trimmed_text(jf::member(time_info, "updateDate")));
    r.insert(keys::tsunami_alarm_time, jf::trimmed_text(jf::member(time_info, "alarmDate")));
    r.insert(keys::tsunami_forecasts, json_to_variant(list_part(d, "forecasts")));
    r.insert(keys::tsunami_water_level_monitoring, json_to_variant(list_part(d, "waterLevelMonitoring")));
    // A missing maps member, or one of another kind, is stored as an empty map, so the key is
    // present in each record.
    r.insert(
        keys::tsunami_maps, maps && maps->is_object() ? json_to_variant(*maps) : QVariant(QVariantMap()));
    r.insert(keys::raw_data, json_to_variant(d));
    if (!logo.isEmpty())
        r.insert(keys::logo_url, logo);
    // The page's address is stored before the fetch and does not depend on it. A missing remarks
    // key can mean that the page gave no text or that it could not be read.
    if (!page.isEmpty()) {
        r.insert(keys::detail_url, page);
        const QString remarks = fetch_tsunami_remarks(page);
        if (!remarks.isEmpty())
            r.insert(keys::tsunami_remarks, remarks);
    }
    return r;
}

std::optional<ParsedData> overseas_tsunami(const Json& d, const QString& type)
{
    // The issue time stands in for a missing quake time; tsunami_issue_time is still filled
    // separately below.
    const Json* raw_time = jf::first_set(d, { "shockTime", "issueTime" });
    if (!raw_time)
        return std::nullopt;
    const QString time = cst_to_display(jf::text(raw_time));
    const QString issue_raw = jf::trimmed_text(jf::member(d, "issueTime"));
    const QString level_raw = jf::trimmed_text(jf::member(d, "level"));
    const QString level = localize_overseas_level(level_raw);
    const QString headline = clean_ws_text(jf::first_set(d, { "headline", "title" }));

    // The longer openings come first because alternatives are tried from left to right: with
    // "offshore" in front, "offshore of X" would leave "of X". The blank required at the end
    // protects names that merely begin this way, such as Indonesia.
    static const QRegularExpression lead(
        QStringLiteral("\\A(?:offshore\\s+of|offshore|off\\s+the|off|near|in)\\s+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QString place_in = jf::trimmed_text(jf::member(d, "placeName"));
    QString place = place_in;
    place.remove(lead);
    const QString edge = QStringLiteral(" ,.-");
    // Strips blanks and loose punctuation from both ends: "near - Tonga." is "- Tonga." after the
    // step above and "Tonga" after these loops.
    while (!place.isEmpty() && (edge.contains(place.front()) || place.front().isSpace()))
        place.remove(0, 1);
    while (!place.isEmpty() && (edge.contains(place.back()) || place.back().isSpace()))
        place.chop(1);
    // A name made up of nothing but such characters falls back to the text as sent.
    if (place.isEmpty())
        place = place_in;

    // The place doubles as the headline, with the localized level and then a fixed text in
    // reserve. The position is read from the top level of d, as these bulletins are flat.
    ParsedData r = tsunami_head(type,
        !place.isEmpty() ? place : (!level.isEmpty() ? level : QStringLiteral("海啸信息")), time,
        append_report_suffix(organization(type), jf::member(d, "updates"), level), d);
    r.insert(keys::event_id, jf::first_text(d, { "eventId", "id" }));
    r.insert(keys::tsunami_level, level);
    r.insert(keys::tsunami_warning_level, level);
    r.insert(keys::tsunami_level_raw, level_raw);
    const Json* maps = jf::member(d, "maps");
    r.insert(
        keys::tsunami_maps, maps && maps->is_object() ? json_to_variant(*maps) : QVariant(QVariantMap()));
    r.insert(keys::tsunami_headline, headline);
    r.insert(keys::tsunami_description, clean_ws_text(jf::member(d, "description")));
    r.insert(keys::tsunami_instruction, clean_ws_text(jf::member(d, "instruction")));
    r.insert(keys::tsunami_mag_type, jf::trimmed_text(jf::member(d, "magType")));
    r.insert(keys::tsunami_bulletin_type, jf::trimmed_text(jf::member(d, "bulletinType")));
    r.insert(keys::tsunami_issue_time, issue_raw.isEmpty() ? QString() : cst_to_display(issue_raw));
    r.insert(keys::raw_data, json_to_variant(d));
    for (const auto& [key, name] :
        { std::pair { &keys::cap_url, "capUrl" }, std::pair { &keys::bulletin_url, "bulletinUrl" },
            std::pair { &keys::detail_url, "detailUrl" } }) {
        const QString value = jf::trimmed_text(jf::member(d, name));
        if (!value.isEmpty())
            r.insert(*key, value);
    }
    return r;
}

namespace {

// Composes kind, height and up to eight areas with their times. A cancelled bulletin starts with
// 解除, so it does not reach the fallbacks at the end, which use the bulletin's own headline, its
// title and then a fixed text.
QString jma_tsunami_headline(
    const QList<const Json*>& areas, const Json& d, bool cancelled, const QString& top_kind)
{
    static const QStringList units { QStringLiteral("m"), QStringLiteral("ｍ"), QStringLiteral("メ"),
        QStringLiteral("ー"), QStringLiteral("ト"), QStringLiteral("ル"), QStringLiteral("米") };
    QString height;
    int height_rank = -1;
    for (const Json* area : areas) {
        // A description is shown as sent. Only the plain maxHeight may get a unit: "3" becomes
        // "3m", while "3メートル" already contains one of the characters in units.
        QString h = jf::trimmed_text(jf::member(*area, "maxHeightDesc"));
        if (h.isEmpty()) {
            h = jf::trimmed_text(jf::member(*area, "maxHeight"));
            bool has_unit = false;
            for (const QString& u : units)
                has_unit = has_unit || h.contains(u, Qt::CaseInsensitive);
            if (!h.isEmpty() && !has_unit)
                h += QLatin1Char('m');
        }
        if (h.isEmpty())
            continue;
        const int rank = jma_rank(jf::trimmed_text(jf::member(*area, "kind")));
        // Unlike in top_jma_kind, a later area of equal rank replaces the earlier one. With ranks
        // 3, 2, 3 the third area's height is shown, whether or not it is the larger.
        if (rank >= height_rank) {
            height = h;
            height_rank = rank;
        }
    }
    QString out;
    if (cancelled) {
        out += QStringLiteral("解除 ");
    } else {
        const QString shown = localize_jma_kind(top_kind);
        if (!shown.isEmpty())
            out += shown + QLatin1Char(' ');
    }
    if (!height.isEmpty())
        out += QStringLiteral("预计浪高约") + height + QStringLiteral("。");
    QStringList entries;
    for (const Json* area : areas.mid(0, 8)) {
        const QString name = jf::trimmed_text(jf::member(*area, "name"));
        if (name.isEmpty())
            continue;
        QString eta;
        if (const Json* arrival = jf::first_set(*area, { "arrivalTime" })) {
            const QString raw = jf::text(arrival);
            const QString shown = jst_to_display(raw);
            const int blank = shown.indexOf(QLatin1Char(' '));
            // Keeps the first five characters after the blank, so "<date> 12:34:56" gives 12:34.
            // If the converted text has no blank, the text as sent is shown.
            eta = blank < 0 ? raw : py::cp_left(shown.mid(blank + 1), 5);
        } else {
            eta = jf::trimmed_text(jf::member(*area, "condition"));
        }
        entries << (eta.isEmpty() ? name : name + QLatin1Char('(') + eta + QLatin1Char(')'));
    }
    out += entries.join(QStringLiteral("、"));
    out = out.trimmed();
    if (!out.isEmpty())
        return out;
    const QString headline = clean_ws_text(jf::member(d, "headline"));
    if (!headline.isEmpty())
        return headline;
    const QString title = clean_ws_text(jf::member(d, "title"));
    return title.isEmpty() ? QStringLiteral("海啸信息") : title;
}

}

std::optional<ParsedData> jma_tsunami(const Json& d)
{
    const QString type = QStringLiteral("jma_tsunami");
    const Json* created = jf::first_set(d, { "createTime" });
    if (!created)
        return std::nullopt;
    const QString time = jst_to_display(jf::text(created));
    const QString info_type = jf::trimmed_text(jf::member(d, "infoTypeName"));
    const Json* cancel = jf::member(d, "cancel");
    // Either sign is enough: a truthy cancel member or the info type 取消.
    const bool cancelled = (cancel && py::truthy(*cancel)) || info_type == QStringLiteral("取消");
    const QList<const Json*> areas = map_items(list_part(d, "areas"));
    const QString top_kind = top_jma_kind(areas);
    const QString level = cancelled ? QStringLiteral("解除") : localize_jma_kind(top_kind);
    QVariantList area_list;
    for (const Json* area : areas)
        area_list << json_to_variant(*area);

    // Without areas the level is empty; the info type then fills the suffix of the organization,
    // while tsunami_level below stays empty.
    const QString shown_level = level.isEmpty() ? info_type : level;
    ParsedData r = tsunami_head(type, jma_tsunami_headline(areas, d, cancelled, top_kind), time,
        append_report_suffix(organization(type), jf::member(d, "updates"), shown_level), empty_map());
    r.insert(keys::event_id, jf::trimmed_text(jf::member(d, "id")));
    r.insert(keys::tsunami_level, level);
    r.insert(keys::tsunami_warning_level, level);
    r.insert(keys::tsunami_headline, clean_ws_text(jf::member(d, "headline")));
    r.insert(keys::tsunami_cancel, cancelled);
    r.insert(keys::tsunami_title, jf::trimmed_text(jf::member(d, "title")));
    r.insert(keys::tsunami_info_type, info_type);
    r.insert(keys::tsunami_areas, area_list);
    r.insert(keys::raw_data, json_to_variant(d));
    return r;
}

}

}
