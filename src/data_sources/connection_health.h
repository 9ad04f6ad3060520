#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora {

enum class ConnectionState
{
    Connecting,
    Connected,
    Disconnected,
    Unconnected,
};

QString connection_state_text(ConnectionState state);

// How a URL's application heartbeat is watched.
struct HeartbeatKind
{
    QString kind; // krel, vedad, nerith, wolfx, nowquake, p2pquake, eqsc, openquake, other
    int timeout_seconds; // 0 = not watched
    QString auto_ping; // frame sent when overdue; empty = watched only
};

// A watched link whose service has sent no frame at all for this many of its
// heartbeat time-outs is left and dialled again.
inline constexpr int kSilentHeartbeatPeriods = 3;

// Per-URL health record, kept for the manager's lifetime. Times are seconds
// since 1970 (0 = never).
struct HealthEntry
{
    QString source_name;
    QString source_kind;
    int timeout_seconds = 0;
    double last_message_ts = 0;
    double last_heartbeat_ts = 0;
    double last_ping_ts = 0;
    double last_pong_ts = 0;
    double last_auto_ping_ts = 0;
    qlonglong timeout_count = 0;
    qlonglong auto_ping_count = 0;
    // Connections left because the service sent nothing for three heartbeat
    // time-outs (protocol pongs aside); never reset.
    qlonglong silence_count = 0;
    QString heartbeat_state = QStringLiteral("unknown");
    QString connect_host;

    QVariantMap to_variant() const;
};

// A health record as the status page reads it.
struct HealthSnapshot
{
    HealthEntry entry;
    bool enabled = false;
    ConnectionState connection_state = ConnectionState::Unconnected;
    std::optional<double> heartbeat_age_seconds;

    QVariantMap to_variant() const;
};

// The sign-in status pair of a service ("none", "pending", "ok", "failed").
struct AuthStatus
{
    QString state = QStringLiteral("none");
    QString message;
};

}
