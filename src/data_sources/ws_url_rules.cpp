/*
 * Classifies WebSocket addresses by source and derives from that the heartbeat settings, the
 * adapter and the place in the start and reload order. The functions keep no state between calls;
 * each one tests the address against configured hosts and URLs, and the first match wins, so the
 * order of the tests is part of the rules. Exact addresses are compared through normalize, while
 * host and domain tests accept any path. create_ws_adapter turns the choice made by adapter_choice
 * into an object, or logs why there is none.
 */
#include "data_sources/ws_url_rules.h"

#include "base/logger.h"
#include "base/url_utils.h"
#include "config/catalogue.h"
#include "config/endpoints.h"

#include <QUrl>

namespace velmora::ws_rules {

namespace {

bool has_ws_scheme(const QString& url)
{
    const QString s = url.trimmed().toLower();
    return s.startsWith(QLatin1String("ws://")) || s.startsWith(QLatin1String("wss://"));
}

// Both sides are normalised, so case, outer spaces and trailing slashes make no difference.
bool equals_constant(const QString& url, const QString& constant)
{
    return normalize(url) == normalize(constant);
}

// Gives "b" for a path of "/a/b/" and an empty string for a bare host. Unlike normalize it keeps
// the case of the segment.
QString last_path_segment(const QString& url)
{
    QString path = QUrl(url.trimmed()).path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

}

QString normalize(const QString& url)
{
    QString s = url.trimmed().toLower();
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

bool is_krel_host(const QString& url)
{
    return url::on_host(url, endpoints::host(Service::Krel));
}
bool is_wolfx_all_eew(const QString& url)
{
    return equals_constant(url, WOLFX_ALL_EEW_URL);
}
bool is_wolfx_cwa_eew(const QString& url)
{
    return equals_constant(url, WOLFX_CWA_EEW_URL);
}
bool is_wolfx_url(const QString& url)
{
    return is_wolfx_all_eew(url) || is_wolfx_cwa_eew(url);
}
bool is_nowquake(const QString& url)
{
    return equals_constant(url, NOWQUAKE_CENCINT_WSS_URL);
}
bool is_p2pquake_wss(const QString& url)
{
    return equals_constant(url, P2PQUAKE_WSS_URL);
}
bool is_vedad(const QString& url)
{
    return is_vedad_url(url);
}
bool is_nerith(const QString& url)
{
    return is_nerith_project_url(url);
}
bool is_retired_orvane(const QString& url)
{
    return url::on_domain(url, ORVANE_DOMAIN);
}
QString nerith_project_all_url()
{
    return NERITH_PROJECT_ALL_URL;
}
QString nerith_primary_host()
{
    return NERITH_API_HOST_PRIMARY;
}

// Gives the group name, a period in seconds and the text of the automatic ping. An empty text
// means check_heartbeat marks a late heartbeat but sends nothing.
HeartbeatKind heartbeat_kind(const QString& url)
{
    const QString n = normalize(url);
    if (is_krel_host(url))
        return { QStringLiteral("krel"), 60, QStringLiteral("ping") };
    // Tested ahead of the other sources and given the same values as an unknown address.
    if (is_retired_orvane(url))
        return { QStringLiteral("other"), 0, QString() };
    if (is_vedad_url(url))
        return { QStringLiteral("vedad"), 90, QStringLiteral("{\"type\": \"ping\"}") };
    if (is_nerith_project_url(url))
        return { QStringLiteral("nerith"), 90, QStringLiteral("{\"type\": \"ping\"}") };
    if (is_wolfx_url(url))
        return { QStringLiteral("wolfx"), 90, QStringLiteral("ping") };
    if (is_nowquake(url))
        return { QStringLiteral("nowquake"), 90, QString() };
    // Looser than the exact test: any address containing "p2pquake" gets these values.
    if (is_p2pquake_wss(url) || n.contains(QLatin1String("p2pquake")))
        return { QStringLiteral("p2pquake"), 120, QString() };
    if (url::on_host(url, EQSC_HOST))
        return { QStringLiteral("eqsc"), 45, QString() };
    if (equals_constant(url, OPENQUAKE_WS_ALL_URL) || url::on_host(url, OPENQUAKE_HOST))
        return { QStringLiteral("openquake"), 120, QString() };
    return { QStringLiteral("other"), 0, QString() };
}

// The result takes one of three forms: an adapter class with its names, a refusal text, or nothing
// at all. Callers tell them apart by which strings are empty.
AdapterChoice adapter_choice(const QString& url, const QString& custom_source_url)
{
    const QString n = normalize(url);
    if (url::on_host(url, WOLFX_HOST)) {
        if (n.endsWith(QLatin1String("/all_eew")))
            return { QStringLiteral("WolfxAdapter"), QStringLiteral("wolfx_all_eew"),
                QStringLiteral("wolfx_all_eew"), {} };
        if (n.endsWith(QLatin1String("/cwa_eew")))
            return { QStringLiteral("WolfxAdapter"), QStringLiteral("wolfx_cwa_eew"),
                QStringLiteral("wolfx_cwa_eew"), {} };
        // Other paths on this host give an empty choice without a refusal text, so
        // create_ws_adapter returns null without logging.
        return {};
    }
    if (is_nowquake(url))
        return { QStringLiteral("NowquakeCencintAdapter"), QStringLiteral("cenc-ir"),
            QStringLiteral("cenc-ir"), {} };
    // Refused here in favour of HTTP polling, although heartbeat_kind and startup_group still
    // recognise the address.
    if (equals_constant(url, EQSC_WS_URL))
        return { {}, {}, {}, QStringLiteral("已拒绝连接 EQSC WebSocket（请改用 HTTP 轮询）: %1").arg(url) };
    if (is_vedad_url(url)) {
        // The last path segment names the feed: a path ending in "/abc" gives "vedad_abc", and an
        // address without a path gives "vedad_all".
        QString segment = last_path_segment(url);
        if (segment.isEmpty())
            segment = QStringLiteral("all");
        const QString name = QStringLiteral("vedad_") + segment;
        return { QStringLiteral("VedadAdapter"), name,
            segment == QLatin1String("all") ? QStringLiteral("vedad_all") : name, {} };
    }
    if (is_nerith_project_url(url))
        return { QStringLiteral("NerithProjectAdapter"), QStringLiteral("nerith"),
            QStringLiteral("nerith_all"), {} };
    if (is_krel_host(url))
        return { QStringLiteral("KrelAdapter"), QStringLiteral("krel"), QStringLiteral("krel"), {} };
    if (is_retired_orvane(url))
        return { {}, {}, {}, QStringLiteral("已拒绝连接已下线的 Orvane 主源: %1").arg(url) };
    // The scheme is checked as well, so an HTTP address on the same host does not get a WebSocket
    // adapter.
    if (has_ws_scheme(url) && url::on_host(url, P2PQUAKE_HOST))
        return { QStringLiteral("P2PQuakeWebSocketAdapter"), QStringLiteral("p2pquake_ws"),
            QStringLiteral("p2pquake_ws"), {} };
    if (has_ws_scheme(url) && url::on_host(url, OPENQUAKE_HOST))
        return { QStringLiteral("OpenQuakeApiAdapter"), QStringLiteral("openquake"),
            QStringLiteral("openquake"), {} };
    // Tested last, so a custom address that matches a built-in source is handled by the built-in
    // rule.
    if (has_ws_scheme(url) && is_custom_data_source_url(url, custom_source_url))
        return { QStringLiteral("CustomAdapter"), QStringLiteral("custom"), QStringLiteral("custom"), {} };
    return { {}, {}, {}, QStringLiteral("未识别的 WebSocket URL，跳过建连: %1").arg(url) };
}

// Returns null when the address is refused or the adapter cannot be created; callers must check. A
// refusal is a warning, a missing adapter only a debug line.
std::unique_ptr<BaseAdapter> create_ws_adapter(const QString& url, const QString& custom_source_url)
{
    const AdapterChoice choice = adapter_choice(url, custom_source_url);
    if (choice.class_name.isEmpty()) {
        if (!choice.refusal.isEmpty())
            log_warning(choice.refusal);
        return nullptr;
    }
    std::unique_ptr<BaseAdapter> adapter = create_adapter(choice.class_name, choice.source_name, url);
    if (!adapter) {
        log_debug(QStringLiteral("适配器 %1 未提供，无法连接: %2").arg(choice.class_name, url));
        return nullptr;
    }
    // Set before the adapter is handed out, because process_next_frame reads this type to build
    // the context of each frame.
    adapter->set_manager_source_type(choice.manager_type);
    return adapter;
}

// Names the start-up stage of an address. Each name returned here also appears in
// startup_stage_order; a new group must be added to both.
QString startup_group(const QString& url)
{
    const QString n = normalize(url);
    if (is_krel_host(url))
        return QStringLiteral("krel");
    if (n.startsWith(QLatin1String("nerith://")) || is_nerith_project_url(url))
        return QStringLiteral("nerith");
    if (url::on_host(url, ORVANE_WS_HOST))
        return QStringLiteral("other");
    if (is_vedad_url(url))
        return QStringLiteral("vedad");
    // Also compares with the configured list, which catches entries that the general test above
    // does not match.
    for (const QString& v : VEDAD_WS_URLS.get())
        if (equals_constant(url, v))
            return QStringLiteral("vedad");
    if (is_p2pquake_wss(url))
        return QStringLiteral("p2pquake");
    if (is_wolfx_url(url))
        return QStringLiteral("wolfx");
    if (equals_constant(url, EQSC_WS_URL))
        return QStringLiteral("eqsc");
    // Only the exact address counts here, whereas heartbeat_kind accepts any address on the host.
    if (equals_constant(url, OPENQUAKE_WS_ALL_URL))
        return QStringLiteral("openquake");
    return QStringLiteral("other");
}

const QStringList& startup_stage_order()
{
    static const QStringList order { QStringLiteral("vedad"), QStringLiteral("nerith"),
        QStringLiteral("krel"), QStringLiteral("p2pquake"), QStringLiteral("wolfx"), QStringLiteral("eqsc"),
        QStringLiteral("openquake"), QStringLiteral("other") };
    return order;
}

// Ranks differ from the start-up order: "krel", "nerith" and unknown names share 9, the highest
// value, although the first two start early.
int reload_rank(const QString& group)
{
    if (group == QLatin1String("vedad"))
        return 1;
    if (group == QLatin1String("p2pquake"))
        return 2;
    if (group == QLatin1String("wolfx"))
        return 3;
    if (group == QLatin1String("eqsc"))
        return 4;
    if (group == QLatin1String("openquake"))
        return 5;
    if (group == QLatin1String("other"))
        return 6;
    return 9;
}

}
