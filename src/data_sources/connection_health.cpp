/*
 * Turns the health records into key/value maps for display. HealthEntry writes out its stored
 * times and counters, and HealthSnapshot starts from that map and adds the live connection state
 * on top. Times go out as raw seconds, so a reader has to treat 0 as never.
 */
#include "data_sources/connection_health.h"

namespace velmora {

QString connection_state_text(ConnectionState state)
{
    switch (state) {
    case ConnectionState::Connecting:
        return QStringLiteral("connecting");
    case ConnectionState::Connected:
        return QStringLiteral("connected");
    case ConnectionState::Disconnected:
        return QStringLiteral("disconnected");
    case ConnectionState::Unconnected:
        return QStringLiteral("unconnected");
    }
    // Reached only by a value outside the enumeration; with no default label above, compilers can
    // warn about a new state left unhandled.
    return QStringLiteral("unconnected");
}

QVariantMap HealthEntry::to_variant() const
{
    QVariantMap m {
        { QStringLiteral("source_name"), source_name },
        { QStringLiteral("source_kind"), source_kind },
        { QStringLiteral("timeout_seconds"), qlonglong(timeout_seconds) },
        { QStringLiteral("last_message_ts"), last_message_ts },
        { QStringLiteral("last_heartbeat_ts"), last_heartbeat_ts },
        { QStringLiteral("last_ping_ts"), last_ping_ts },
        { QStringLiteral("last_pong_ts"), last_pong_ts },
        { QStringLiteral("last_auto_ping_ts"), last_auto_ping_ts },
        { QStringLiteral("timeout_count"), timeout_count },
        { QStringLiteral("auto_ping_count"), auto_ping_count },
        { QStringLiteral("silence_count"), silence_count },
        { QStringLiteral("heartbeat_state"), heartbeat_state },
    };
    // Without a host the key is absent rather than empty.
    if (!connect_host.isEmpty())
        m.insert(QStringLiteral("connect_host"), connect_host);
    return m;
}

QVariantMap HealthSnapshot::to_variant() const
{
    QVariantMap m = entry.to_variant();
    m.insert(QStringLiteral("enabled"), enabled);
    m.insert(QStringLiteral("connection_state"), connection_state_text(connection_state));
    // An unknown age is an invalid QVariant under a key that is still present, which keeps it
    // apart from an age of 0 seconds.
    m.insert(QStringLiteral("heartbeat_age_seconds"),
        heartbeat_age_seconds ? QVariant(*heartbeat_age_seconds) : QVariant());
    return m;
}

}
