/*
 * Turns the connection states and health records of the feed layer into what a card or status line
 * shows, without touching a widget. For a card, endpoint_view() merges both sources into one view;
 * status_chip() takes its two states for word and colour, and minute_mark() derives the mark that
 * StatusHistory stores. The free functions remember nothing between calls, while StatusHistory
 * holds its marks per URL. State strings are compared exactly, including their case.
 */
#include "gui/settings/status_cards.h"

#include "config/catalogue.h"

#include <QUrl>

#include <algorithm>

namespace velmora {

// The order of the tests decides, and the connection state mostly comes before the heartbeat.
// "connected" with "timeout" fails the first test, matches none of the next three and ends as 心跳超时
// in red; "connecting" with "timeout" stays 重连中.
StatusChip status_chip(const QString& connection_state, const QString& heartbeat_state)
{
    if (connection_state == QLatin1String("connected") && heartbeat_state != QLatin1String("timeout"))
        return { QStringLiteral("正常"), QStringLiteral("#2ECC71") };
    if (connection_state == QLatin1String("connecting"))
        return { QStringLiteral("重连中"), QStringLiteral("#F39C12") };
    if (connection_state == QLatin1String("disconnected"))
        return { QStringLiteral("断开"), QStringLiteral("#E74C3C") };
    if (connection_state == QLatin1String("unconnected"))
        return { QStringLiteral("未连接"), QStringLiteral("#95A5A6") };
    if (heartbeat_state == QLatin1String("timeout"))
        return { QStringLiteral("心跳超时"), QStringLiteral("#E74C3C") };
    return { QStringLiteral("未连接"), QStringLiteral("#95A5A6") };
}

QString compact_source_label(
    const QString& url, const QString& source_name, const QString& connect_host, const QString& endpoint_mode)
{
    // Parsing the lower-cased URL makes the host and path tests below independent of case; the
    // fallback at the end still returns the URL as it was given.
    const QString lower = url.toLower();
    const QUrl parsed(lower);
    const QString host = parsed.host();
    const QString path = parsed.path();
    if (is_nerith_project_url(url) || source_name == QLatin1String("nerith")) {
        // The host from the health record counts first, and the host chosen by the configured mode
        // stands in when there is none. A backup host inside the URL is enough for the backup
        // title, whatever the record names.
        QString api = connect_host.trimmed();
        if (api.isEmpty())
            api = nerith_active_host(normalize_nerith_endpoint_mode(endpoint_mode));
        const QString backup = NERITH_API_HOST_BACKUP.get().toLower();
        if (api.toLower() == backup || lower.contains(backup))
            return QStringLiteral("Nerith Project API备用服务器");
        return QStringLiteral("Nerith Project API主服务器");
    }
    if (host == P2PQUAKE_HOST.get().toLower())
        return QStringLiteral("P2PQuake");
    if (host == EQSC_HOST.get().toLower())
        return QStringLiteral("EQSC");
    if (host == WOLFX_HOST.get().toLower()) {
        static const QVector<QPair<QString, QString>> wolfx = {
            { QStringLiteral("/all_eew"), QStringLiteral("Wolfx all") },
            { QStringLiteral("/cwa_eew"), QStringLiteral("Wolfx cwa") },
            { QStringLiteral("/cenc_eqlist"), QStringLiteral("Wolfx cenc") },
            { QStringLiteral("/jma_eqlist"), QStringLiteral("Wolfx jma list") },
        };
        // A path outside the table is no error: it goes on to the tests below and can end at the
        // source name.
        for (const auto& row : wolfx)
            if (path == row.first)
                return row.second;
    }
    if (path == QLatin1String("/standing_order") && host.contains(QLatin1String("emsc")))
        return QStringLiteral("EMSC");
    if (host == NOWQUAKE_HOST.get().toLower())
        return QStringLiteral("CENC烈度");
    for (const QString& h : VEDAD_HOSTS.get())
        if (host == h.toLower() && path == QLatin1String("/ws/all"))
            return QStringLiteral("DuDav all");
    return source_name.isEmpty() ? url : source_name;
}

EndpointView endpoint_view(
    const QString& url, const QMap<QString, QString>& status, const QVariantMap& health)
{
    EndpointView v;
    v.connection_state = health.value(QStringLiteral("connection_state")).toString();
    // The health record outranks the status map; "unconnected" fills in when neither has a state.
    if (v.connection_state.isEmpty())
        v.connection_state = status.value(url);
    if (v.connection_state.isEmpty())
        v.connection_state = QStringLiteral("unconnected");
    v.heartbeat_state = health.value(QStringLiteral("heartbeat_state")).toString();
    if (v.heartbeat_state.isEmpty())
        v.heartbeat_state = QStringLiteral("unknown");
    // Without an enabled field the state decides: "connecting" from the status map alone gives
    // true, while an endpoint with no state anywhere gives false and so earns no Ok or Bad mark.
    const QVariant enabled = health.value(QStringLiteral("enabled"));
    v.enabled = enabled.isValid() ? enabled.toBool() : v.connection_state != QLatin1String("unconnected");
    return v;
}

MinuteMark minute_mark(const EndpointView& v)
{
    // A reconnecting endpoint counts as Bad, as does a connected one whose heartbeat timed out.
    // None is kept for endpoints that are disabled or in another state, so they do not look like
    // failures.
    const QString& s = v.connection_state;
    if (!v.enabled
        || (s != QLatin1String("connected") && s != QLatin1String("connecting")
            && s != QLatin1String("disconnected")))
        return MinuteMark::None;
    return s == QLatin1String("connected") && v.heartbeat_state != QLatin1String("timeout") ? MinuteMark::Ok
                                                                                            : MinuteMark::Bad;
}

void StatusHistory::record(const QString& url, const QString& minute, MinuteMark mark)
{
    // The first mark of a minute stands and later calls in that minute change nothing. contains()
    // is needed because value() gives an empty string for an unknown URL, which would equal an
    // empty minute.
    if (m_last_minute.value(url) == minute && m_last_minute.contains(url))
        return;
    QVector<MinuteMark>& marks = m_marks[url];
    marks.append(mark);
    // The oldest marks leave from the front, one when the size reaches 61. strip() relies on this
    // limit, as its padding length must not become negative.
    if (marks.size() > kStatusStripMarks)
        marks.remove(0, marks.size() - kStatusStripMarks);
    m_last_minute.insert(url, minute);
}

QVector<MinuteMark> StatusHistory::strip(const QString& url) const
{
    const QVector<MinuteMark> marks = m_marks.value(url);
    // Three stored marks give 57 None and then the three; an unknown URL gives 60 None.
    QVector<MinuteMark> out(kStatusStripMarks - marks.size(), MinuteMark::None);
    out += marks;
    return out;
}

QStringList status_card_urls(const QMap<QString, QString>& status, const QMap<QString, QVariantMap>& health)
{
    QStringList urls = status.keys();
    // Map keys are unique, so adding just the health keys that the status map lacks keeps the list
    // free of duplicates.
    for (const QString& key : health.keys())
        if (!status.contains(key))
            urls << key;
    urls.erase(std::remove_if(
                   urls.begin(), urls.end(), [](const QString& u) { return is_vedad_dedicated_endpoint(u); }),
        urls.end());
    // Code-point order: compare UTF-32 so characters beyond the BMP sort after the rest.
    std::sort(
        urls.begin(), urls.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return urls;
}

QString custom_source_status_text(const QString& url_in, bool has_main_window,
    const std::function<QString(const QString&)>& poller_status, const QMap<QString, QString>& ws_status)
{
    const QString url = url_in.trimmed();
    if (url.isEmpty())
        return QStringLiteral("状态：未配置");
    if (!has_main_window)
        return QStringLiteral("状态：未连接");
    const QString scheme = QUrl(url).scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        // An unset poller function counts as an empty answer, which reads 未连接 like any answer
        // other than "ok" and "error".
        const QString answer = poller_status ? poller_status(url) : QString();
        if (answer == QLatin1String("ok"))
            return QStringLiteral("状态：已连接");
        if (answer == QLatin1String("error"))
            return QStringLiteral("状态：已断开");
        return QStringLiteral("状态：未连接");
    }
    if (scheme == QLatin1String("ws") || scheme == QLatin1String("wss")) {
        // The trimmed URL must match the map key exactly. "unconnected" or an unknown state passes
        // the three tests and reaches the last return, which also serves other schemes.
        const QString state = ws_status.value(url, QStringLiteral("unconnected"));
        if (state == QLatin1String("connected"))
            return QStringLiteral("状态：已连接");
        if (state == QLatin1String("connecting"))
            return QStringLiteral("状态：重连中");
        if (state == QLatin1String("disconnected"))
            return QStringLiteral("状态：已断开");
    }
    return QStringLiteral("状态：未连接");
}

}
