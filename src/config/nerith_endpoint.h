#pragma once

// Which Nerith API server (primary or backup) the program dials, and the
// failover that moves to the other one after three failed attempts in a row
// (only when the deployment has a usable backup).

#include <QString>
#include <QVariant>

#include <optional>

namespace velmora {

inline const QString NERITH_ENDPOINT_MODE_AUTO = QStringLiteral("auto");
inline const QString NERITH_ENDPOINT_MODE_PRIMARY = QStringLiteral("primary");
inline const QString NERITH_ENDPOINT_MODE_BACKUP = QStringLiteral("backup");

// Host names are deployment values; the defaults never resolve.
struct NerithHosts
{
    QString api_primary = QStringLiteral("api.nerith.invalid");
    QString api_backup = QStringLiteral("api.nerith-backup.invalid");
    QString auth_primary = QStringLiteral("auth.nerith.invalid");
    QString auth_backup = QStringLiteral("auth.nerith-backup.invalid");
    // The backup service's domain: every host inside it is served by the backup sign-in server.
    QString backup_domain = QStringLiteral("nerith-backup.invalid");
    // Scheme and port of the sign-in servers (a loopback deployment may use http).
    QString auth_scheme = QStringLiteral("https");
    int auth_port = -1;
    // The deployment named both backup servers and neither was refused. Without
    // it the automatic mode never leaves the primary.
    bool backup_usable = false;
};

// Replaces the host table (the deployment's endpoint file, tests). Resets the failover state.
void set_nerith_hosts(const NerithHosts& hosts);
NerithHosts nerith_hosts();

QString nerith_api_host_primary();
QString nerith_api_host_backup();
QString nerith_auth_host_primary();
QString nerith_auth_host_backup();
QString nerith_auth_access_url_primary();
QString nerith_auth_access_url_backup();

// "primary" for primary/main/master, "backup" for backup/bak/secondary, else "auto".
QString normalize_nerith_endpoint_mode(const QVariant& value);
QString normalize_nerith_endpoint_mode(const QString& value);

// The API host to connect to under a mode (an empty mode means auto; auto
// without a usable backup is always the primary).
QString nerith_active_host(const QString& mode = QString());
// Applies the mode from the settings: primary/backup pin the host and clear the
// streak; auto keeps whatever the failover reached.
void set_nerith_endpoint_mode(const QString& mode);
// Records one connection result; in auto mode the third failure in a row flips the
// host, when there is a usable backup to flip to.
void note_nerith_connect_result(bool ok, const QString& mode = QString());
// Consecutive failures counted in auto mode.
int nerith_fail_streak();

// Puts `host` (default: the primary) in place of the first Nerith API host found in the URL.
QString rewrite_nerith_api_url(const QString& url, const QString& host = QString());
// The sign-in host that serves an API host (default: the active host).
QString nerith_auth_host_for_api(const QString& api_host = QString());
// The token exchange URL for an API host (default: the active host).
QString nerith_auth_access_url(const QString& api_host = QString());

// Test hook: primary host, streak 0, as at process start.
void reset_nerith_failover();

}
