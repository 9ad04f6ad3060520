#pragma once

// What a status card of the settings window shows for one endpoint: the
// status word and its colour, the compact title, and the strip of one mark
// per minute in which the status page was on screen.

#include <QHash>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include <functional>

namespace velmora {

enum class MinuteMark
{
    None,
    Ok,
    Bad
};

inline constexpr int kStatusStripMarks = 60;

struct StatusChip
{
    QString word;
    QString color;
};
StatusChip status_chip(const QString& connection_state, const QString& heartbeat_state);

// The card title of an endpoint; `connect_host` is the API host the health
// record names (Nerith), `endpoint_mode` the configured Nerith server choice.
QString compact_source_label(const QString& url, const QString& source_name, const QString& connect_host,
    const QString& endpoint_mode);

// The inputs of one card, read from the two status maps.
struct EndpointView
{
    QString connection_state;
    QString heartbeat_state;
    bool enabled = false;
};
EndpointView endpoint_view(
    const QString& url, const QMap<QString, QString>& status, const QVariantMap& health);

// The mark an endpoint earns this minute.
MinuteMark minute_mark(const EndpointView& view);

// Minute histories per endpoint; they outlive the cards (an endpoint that
// leaves and comes back continues its strip).
class StatusHistory
{
public:
    // Appends one mark when `minute` ("yyyyMMddhhmm") differs from the last recorded one.
    void record(const QString& url, const QString& minute, MinuteMark mark);
    // The last 60 marks, oldest first, preceded by None up to 60.
    QVector<MinuteMark> strip(const QString& url) const;

private:
    QHash<QString, QVector<MinuteMark>> m_marks;
    QHash<QString, QString> m_last_minute;
};

// The endpoints that get a card: every key of either map, once, in code-point order, without the
// DuDav cenc endpoint.
QStringList status_card_urls(const QMap<QString, QString>& status, const QMap<QString, QVariantMap>& health);

// The custom source line of the advanced page for a URL as entered, with the
// poller's answer and the WebSocket state map.
QString custom_source_status_text(const QString& url, bool has_main_window,
    const std::function<QString(const QString&)>& poller_status, const QMap<QString, QString>& ws_status);

}
