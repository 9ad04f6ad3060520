/*
 * Turns the body of one polled EQSC document into at most one new record. parse unwraps a body
 * sent as a JSON string and hands it to route, which settles the scope: the adapter's own for a
 * body without a type, otherwise a name in the frame or the payload's shape. build_under_scope
 * maps the scope to a source type, applies the switch and training filters, calls the builder and
 * drops repeats. The newest entry of an intensity-report list instead triggers a second request,
 * whose reply goes through build_under_scope again. The two fingerprint maps carry over from poll
 * to poll.
 */
#include "adapters/eqsc_adapter.h"

#include "adapters/json_fields.h"
#include "base/blocking_http.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/source_types.h"
#include "record/record_keys.h"
#include "utils/signin/eqsc_credentials.h"

#include <QRegularExpression>
#include <QUrl>

namespace velmora {

namespace jf = json_fields;

namespace {

// Several scopes can share one source type, as both CENC intensity scopes do; they then share a
// parse switch and a repeat slot too. A new source type needs an entry here and a builder in
// build_record, or its bodies yield no record.
const QMap<QString, QString>& type_map()
{
    static const QMap<QString, QString> map = [] {
        QMap<QString, QString> m = {
            { QStringLiteral("jma_eew"), QStringLiteral("eqsc_jma_eew") },
            { QStringLiteral("jma_report"), QStringLiteral("eqsc_jma_report") },
            { QStringLiteral("jma_tsunami"), QStringLiteral("eqsc_jma_tsunami") },
            { QStringLiteral("eqlistCENC"), QStringLiteral("eqsc_cenc") },
            { QStringLiteral("listIntensityReportCENC"), QStringLiteral("eqsc_cenc_ir") },
            { QStringLiteral("intensityReportCENC"), QStringLiteral("eqsc_cenc_ir") },
            { QStringLiteral("eqlistCWA"), QStringLiteral("eqsc_cwa") },
            { QStringLiteral("eqlistHKO"), QStringLiteral("eqsc_hko") },
            { QStringLiteral("typhoonNMC"), QStringLiteral("eqsc_typhoon") },
            { QStringLiteral("volcanoJMA"), QStringLiteral("eqsc_volcano") },
        };
        // The empty suffix gives the bare name, so each of the two sources gets five scopes.
        // Listing them lets is_known_scope, which matches whole names, accept them.
        for (const QString& suffix : { QString(), QStringLiteral("1"), QStringLiteral("2"),
                 QStringLiteral("3"), QStringLiteral("4") }) {
            m.insert(QStringLiteral("eqlistUSGS") + suffix, QStringLiteral("eqsc_usgs"));
            m.insert(QStringLiteral("eqlistEMSC") + suffix, QStringLiteral("eqsc_emsc"));
        }
        return m;
    }();
    return map;
}

// Slot of intensity-report list entries, apart from the reports themselves.
const QString kIntensityListSlot = QStringLiteral("eqsc_cenc_ir:list");

// The list is in lower case because the type is lowered before the lookup. respond_data is not in
// it: that frame carries a document, which route unpacks.
bool is_control_frame(const QString& type)
{
    static const QStringList control = { QStringLiteral("heartbeat"),
        QStringLiteral("request_authentication"), QStringLiteral("respond_authentication"),
        QStringLiteral("authentication_result"), QStringLiteral("request_data"),
        QStringLiteral("disconnect_reason"), QStringLiteral("ping"), QStringLiteral("pong") };
    return control.contains(type.toLower());
}

QString text_of(const Json& obj, const char* key)
{
    return jf::trimmed_text(jf::present(obj, key));
}

QString login_key()
{
    return Config::instance().ws_config().eqsc_login_token.trimmed();
}

}

namespace eqsc {

QString source_type_of_scope(const QString& scope)
{
    const QString s = scope.trimmed();
    if (type_map().contains(s))
        return type_map().value(s);
    // Reached when the whole name is not in the map. eqlistUSGS12 loses its 12 and is found as
    // eqlistUSGS; a name without digits at the end comes out unchanged and is reported as unknown
    // below.
    static const QRegularExpression digits = py::re(QStringLiteral("[0-9]+\\z"));
    QString base = s;
    base.remove(digits);
    return base == s ? QString() : type_map().value(base);
}

bool is_known_scope(const QString& scope)
{
    return type_map().contains(scope);
}

const QStringList& direct_source_types()
{
    static const QStringList types = [] {
        QStringList out;
        for (const QString& t : type_map())
            if (!out.contains(t))
                out << t;
        return out;
    }();
    return types;
}

const QMap<QString, QString>& parse_flags()
{
    static const QMap<QString, QString> flags = [] {
        QMap<QString, QString> m;
        for (const QString& t : direct_source_types())
            m.insert(t, source_types::feed_switch(t, source_types::Feed::Eqsc).value_or(QString()));
        return m;
    }();
    return flags;
}

// The order of the tests matters. Marks of a whole document come first, then the newest entry is
// examined; location and shockTime come last because entries of other sources may carry them as
// well. An entry with id CWA1 and a shockTime is thus taken as eqlistCWA, not eqlistCENC.
QString infer_scope(const Json& p)
{
    if (!p.is_object())
        return QString();
    if (jf::member(p, "Magunitude")
        || (jf::member(p, "MaxIntensity") && jf::member(p, "EventID") && jf::member(p, "Hypocenter")))
        return QStringLiteral("jma_eew");
    if (jf::member(p, "Control") && jf::member(p, "Head"))
        return QStringLiteral("jma_report");
    if (const Json* areas = jf::member(p, "areas"); areas && areas->is_array() && !areas->empty()
        && (*areas)[0].is_object() && (*areas)[0].contains("grade"))
        return QStringLiteral("jma_tsunami");
    if (jf::member(p, "eventInfo") && jf::member(p, "intensityReport"))
        return QStringLiteral("intensityReportCENC");
    if (jf::member(p, "typhoon"))
        return QStringLiteral("typhoonNMC");
    if (jf::member(p, "volcanoes"))
        return QStringLiteral("volcanoJMA");
    const Json* entry = newest_entry(p);
    if (!entry)
        return QString();
    const QString id = jf::text(jf::present(*entry, "eventID"));
    if (jf::member(*entry, "hypoCenterName"))
        return QStringLiteral("eqlistHKO");
    if (jf::member(*entry, "areaIntensity") || id.startsWith(QLatin1String("CWA")))
        return QStringLiteral("eqlistCWA");
    if (jf::member(*entry, "author") || id.startsWith(QLatin1String("EMSC")))
        return QStringLiteral("eqlistEMSC");
    if (jf::member(*entry, "magnitudeType") || id.startsWith(QLatin1String("USGS")))
        return QStringLiteral("eqlistUSGS");
    if (jf::text(jf::present(*entry, "url")).contains(QLatin1String("intensity"), Qt::CaseInsensitive))
        return QStringLiteral("listIntensityReportCENC");
    if (jf::member(*entry, "location") || jf::member(*entry, "shockTime"))
        return QStringLiteral("eqlistCENC");
    return QString();
}

}

// http_scope wins over the source name, and the result is kept only if it maps to a source type.
// Otherwise m_http_scope stays empty and route has to find the scope in each body.
EqscAdapter::EqscAdapter(const QString& source_name, const QString& source_url, const QString& http_scope)
    : BaseAdapter(source_name, source_url.isEmpty() ? EQSC_BASE_URL.get() : source_url)
{
    const QString scope = http_scope.trimmed().isEmpty() ? source_name.trimmed() : http_scope.trimmed();
    // "eqsc" names a URL outside the document table: no scope of its own.
    if (!eqsc::source_type_of_scope(scope).isEmpty())
        m_http_scope = scope;
}

QString EqscAdapter::get_message_type(const ParsedData& record) const
{
    return type_or(record, QStringLiteral("report"));
}

QMap<QByteArray, QByteArray> EqscAdapter::fetch_headers()
{
    const QString key = login_key();
    if (key.isEmpty())
        return {};
    const eqsc_credentials::Headers h = eqsc_credentials::eqsc_auth_headers(key);
    if (!h.ok) {
        log_debug(QStringLiteral("[EQSC] 获取鉴权头失败: %1").arg(h.message));
        return {};
    }
    return h.headers;
}

QVariant EqscAdapter::parse(const Json& raw)
{
    // An exception from a builder ends here as no record. The fingerprint of a built record is
    // stored only after its builder has returned, so a body that throws there is not remembered as
    // delivered.
    try {
        if (raw.is_string()) {
            const std::optional<Json> doc
                = bounded_json::parse<Json>(raw.get_ref<const std::string&>(), bounded_json::peer_options());
            if (!doc || doc->is_string())
                return {};
            const std::optional<ParsedData> r = route(*doc);
            return r ? QVariant(*r) : QVariant();
        }
        const std::optional<ParsedData> r = route(raw);
        return r ? QVariant(*r) : QVariant();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[EQSC] 解析跳过: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

std::optional<ParsedData> EqscAdapter::route(const Json& body)
{
    if (!body.is_object())
        return std::nullopt;
    const QString type = text_of(body, "type");
    // An untyped body is taken as the adapter's own document, without a look at its shape. A body
    // with a type is read as a frame even when the adapter has a scope.
    if (!m_http_scope.isEmpty() && type.isEmpty())
        return build_under_scope(body, m_http_scope);
    if (is_control_frame(type))
        return std::nullopt;

    const Json* payload = &body;
    QString scope = type;
    if (type.toLower() == QLatin1String("respond_data")) {
        const Json* data = jf::member(body, "data");
        payload = data && data->is_object() ? data : nullptr;
        if (payload) {
            QString named = text_of(*data, "type");
            if (named.isEmpty())
                named = text_of(*data, "scope");
            // With a known name, data is itself an envelope and the document may sit one level
            // deeper: type eqlistCWA beside an inner data gives that scope and the inner object.
            // Without an inner data, the envelope stays the payload.
            if (eqsc::is_known_scope(named)) {
                scope = named;
                if (const Json* inner = jf::present(*data, "data"))
                    payload = inner;
            } else {
                // One of these members shows that data is the document itself, so the name is
                // looked for on the outer frame. Without one the scope stays respond_data, which
                // maps to no source type, and the shape decides below.
                for (const char* key :
                    { "EventID", "Title", "No1", "typhoon", "volcanoes", "areas", "Control" })
                    if (jf::member(*data, key)) {
                        const QString frame_scope = text_of(body, "scope");
                        scope = frame_scope.isEmpty() ? type : frame_scope;
                        break;
                    }
            }
        }
        if (scope.isEmpty())
            scope = text_of(body, "scope");
    }
    if (!payload || !payload->is_object())
        return std::nullopt;
    // A scope known once its trailing digits are dropped keeps its meaning.
    if (eqsc::source_type_of_scope(scope).isEmpty()) {
        // A failed guess leaves the unknown name in place, so that build_under_scope can log it.
        const QString inferred = eqsc::infer_scope(*payload);
        if (!inferred.isEmpty())
            scope = inferred;
    }
    if (scope.isEmpty())
        return std::nullopt;
    return build_under_scope(*payload, scope);
}

// Only the last fingerprint of a slot is kept: A, A, B, A is delivered as A, B, A. The answer also
// stores the value, so asking twice about the same text gives true, then false.
bool EqscAdapter::is_new(QMap<QString, QString>& slots, const QString& slot, const QString& fingerprint)
{
    const auto it = slots.constFind(slot);
    if (it != slots.constEnd() && *it == fingerprint)
        return false;
    slots.insert(slot, fingerprint);
    return true;
}

std::optional<ParsedData> EqscAdapter::build_under_scope(const Json& payload, const QString& scope)
{
    const QString source_type = eqsc::source_type_of_scope(scope);
    if (source_type.isEmpty()) {
        log_debug(QStringLiteral("[EQSC] 未知类型跳过: %1").arg(scope));
        return std::nullopt;
    }
    // A switch that is missing or cannot be read counts as on; an explicit false stops the source
    // type.
    bool on = true;
    try {
        on = Config::instance()
                 .message_config()
                 .bool_field(eqsc::parse_flags().value(source_type))
                 .value_or(true);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[EQSC] 读取解析开关失败: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!on)
        return std::nullopt;
    // Dropped before the builder and is_new run, so a drill leaves no trace in the repeat slots.
    if (eqsc::flag(jf::member(payload, "isTraining")) || eqsc::flag(jf::member(payload, "is_training"))) {
        log_debug(QStringLiteral("[EQSC] 训练报跳过"));
        return std::nullopt;
    }
    // eventInfo, on top or under data, marks a full report, which goes on to the builder. Anything
    // else is taken as a list, whose newest entry tells which report to fetch. A fetched reply
    // with eventInfo passes this test on its way through and causes no further request.
    if (source_type == QLatin1String("eqsc_cenc_ir")) {
        const Json* data = jf::member(payload, "data");
        const bool detail = jf::member(payload, "eventInfo")
            || (data && data->is_object() && jf::member(*data, "eventInfo"));
        if (!detail) {
            const Json* entry = eqsc::newest_entry(payload);
            if (!entry)
                return std::nullopt;
            const QString fingerprint = eqsc::entry_fingerprint(*entry);
            if (!is_new(m_last_fingerprint, kIntensityListSlot, fingerprint))
                return std::nullopt;
            return resolve_intensity_list(*entry, fingerprint);
        }
    }
    std::optional<eqsc::Built> built = eqsc::build_record(source_type, payload);
    if (!built)
        return std::nullopt;
    QMap<QString, QString>& slots
        = source_type == QLatin1String("eqsc_jma_eew") ? m_last_warning_identity : m_last_fingerprint;
    if (!is_new(slots, source_type, built->fingerprint))
        return std::nullopt;
    return built->record;
}

// Returns the full report or nothing; the list entry itself does not become a record. A config
// error while reading the key is treated like a missing key, so no request is made.
std::optional<ParsedData> EqscAdapter::resolve_intensity_list(const Json& entry, const QString& fingerprint)
{
    QString event_id = text_of(entry, "eventID");
    if (event_id.isEmpty())
        event_id = fingerprint;
    QString key;
    try {
        key = login_key();
    } catch (const std::exception&) {
        key.clear();
    }
    if (!key.isEmpty())
        if (std::optional<ParsedData> detail = fetch_intensity_detail(event_id, key))
            return detail;
    // Forgotten, so the next changed body tries again.
    m_last_fingerprint.remove(kIntensityListSlot);
    log_debug(QStringLiteral("[EQSC] CENC IR 详情拉取失败，已丢弃列表摘要 event_id=%1").arg(event_id));
    return std::nullopt;
}

// Nothing comes back for a failed sign-in or request, and equally when build_under_scope rejects
// the report because it is switched off or repeats the last one delivered.
std::optional<ParsedData> EqscAdapter::fetch_intensity_detail(
    const QString& event_id, const QString& login_key, double timeout_seconds)
{
    if (event_id.isEmpty())
        return std::nullopt;
    const eqsc_credentials::Headers auth = eqsc_credentials::eqsc_auth_headers(login_key);
    if (!auth.ok) {
        log_warning(QStringLiteral("[EQSC] 烈度详情鉴权失败: %1").arg(auth.message));
        return std::nullopt;
    }
    QList<QPair<QByteArray, QByteArray>> headers;
    for (auto it = auth.headers.begin(); it != auth.headers.end(); ++it)
        headers << qMakePair(it.key(), it.value());
    // The id comes from the network: percent-encoded, never spliced in raw.
    const QString url = EQSC_BASE_URL.get() + QStringLiteral("/intensityReportCENC.json?id=")
        + QString::fromLatin1(QUrl::toPercentEncoding(event_id));
    const BlockingHttpResult got = blocking_http_request("GET", url, headers, timeout_seconds);
    auto failed = [&event_id](const QString& error) {
        log_warning(QStringLiteral("[EQSC] 拉取烈度详情失败 id=%1: %2").arg(event_id, error));
        return std::nullopt;
    };
    if (!got.ok)
        return failed(got.error);
    // 200 to 299 pass; an error page is rejected by its status and does not reach the JSON parser.
    if (got.status < 200 || got.status >= 300)
        return failed(QStringLiteral("HTTP %1").arg(got.status));
    bounded_json::Failure why;
    const std::optional<Json> doc
        = bounded_json::parse<Json>(std::string_view(got.body.constData(), std::size_t(got.body.size())),
            bounded_json::peer_options(), &why);
    if (!doc)
        return failed(QString::fromStdString(why.reason));
    if (!doc->is_object())
        return std::nullopt;
    return build_under_scope(*doc, QStringLiteral("intensityReportCENC"));
}

}
