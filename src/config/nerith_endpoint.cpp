/*
 * Keeps the table of primary and backup hosts together with the failover state, and answers which
 * host to dial, which sign-in host belongs to it and how a URL is rewritten for it. One mutex
 * guards the shared state. It is not recursive, so code holding it uses only the unlocked helpers,
 * while the other lookups copy the table out and work on the copy. Connection results feed a
 * failure streak, and in auto mode the third failure in a row changes the host that later lookups
 * return.
 */
#include "config/nerith_endpoint.h"

#include "config/endpoints.h"

#include <mutex>

namespace velmora {

namespace {

struct State
{
    NerithHosts hosts;
    QString active_host = NerithHosts().api_primary;
    int fail_streak = 0;
};

std::mutex g_mutex;

// Call with g_mutex held, and use the reference only under that lock. The first call loads the
// host table while the lock is held, so that load must not call back into the locking functions
// here.
State& state()
{
    // Hosts come from the deployment's host table.
    static State s = [] {
        State st;
        st.hosts = endpoints::nerith_hosts();
        st.active_host = st.hosts.api_primary;
        return st;
    }();
    return s;
}

QString access_url(const NerithHosts& h, const QString& host)
{
    QString url = h.auth_scheme + QStringLiteral("://") + host;
    if (h.auth_port > 0)
        url += QLatin1Char(':') + QString::number(h.auth_port);
    return url + QStringLiteral("/api/access");
}

// Expects g_mutex held and a mode that is already normalized. The pinned modes ignore both the
// failover state and backup_usable.
QString active_host_locked(const State& s, const QString& normalized_mode)
{
    if (normalized_mode == NERITH_ENDPOINT_MODE_PRIMARY)
        return s.hosts.api_primary;
    if (normalized_mode == NERITH_ENDPOINT_MODE_BACKUP)
        return s.hosts.api_backup;
    // The usable check is needed here as well, because set_nerith_endpoint_mode can store the
    // backup as active without testing it.
    if (s.hosts.backup_usable && s.active_host == s.hosts.api_backup)
        return s.active_host;
    return s.hosts.api_primary;
}

// The host must already be in lower case; only the table values are lowered here. The dot before
// the domain keeps to whole labels: a.example.org is inside example.org, aexample.org is not.
bool is_backup_side(const NerithHosts& h, const QString& host)
{
    const QString backup = h.api_backup.toLower();
    const QString domain = h.backup_domain.toLower();
    return host == backup
        || (!domain.isEmpty() && (host == domain || host.endsWith(QLatin1Char('.') + domain)));
}

} // namespace

void set_nerith_hosts(const NerithHosts& hosts)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = state();
    s.hosts = hosts;
    // The active host is stored by name, so a name from the old table could match neither new
    // host.
    s.active_host = hosts.api_primary;
    s.fail_streak = 0;
}

NerithHosts nerith_hosts()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return state().hosts;
}

QString nerith_api_host_primary()
{
    return nerith_hosts().api_primary;
}
QString nerith_api_host_backup()
{
    return nerith_hosts().api_backup;
}
QString nerith_auth_host_primary()
{
    return nerith_hosts().auth_primary;
}
QString nerith_auth_host_backup()
{
    return nerith_hosts().auth_backup;
}

QString nerith_auth_access_url_primary()
{
    // One copy of the table, so that host, scheme and port come from the same state.
    const NerithHosts h = nerith_hosts();
    return access_url(h, h.auth_primary);
}

QString nerith_auth_access_url_backup()
{
    const NerithHosts h = nerith_hosts();
    return access_url(h, h.auth_backup);
}

QString normalize_nerith_endpoint_mode(const QString& value)
{
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("primary") || v == QLatin1String("main") || v == QLatin1String("master"))
        return NERITH_ENDPOINT_MODE_PRIMARY;
    if (v == QLatin1String("backup") || v == QLatin1String("bak") || v == QLatin1String("secondary"))
        return NERITH_ENDPOINT_MODE_BACKUP;
    return NERITH_ENDPOINT_MODE_AUTO;
}

QString normalize_nerith_endpoint_mode(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return NERITH_ENDPOINT_MODE_AUTO;
    return normalize_nerith_endpoint_mode(value.toString());
}

QString nerith_active_host(const QString& mode)
{
    const QString m = normalize_nerith_endpoint_mode(mode);
    std::lock_guard<std::mutex> lock(g_mutex);
    return active_host_locked(state(), m);
}

void set_nerith_endpoint_mode(const QString& mode)
{
    const QString m = normalize_nerith_endpoint_mode(mode);
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = state();
    if (m == NERITH_ENDPOINT_MODE_PRIMARY) {
        s.fail_streak = 0;
        s.active_host = s.hosts.api_primary;
    } else if (m == NERITH_ENDPOINT_MODE_BACKUP) {
        s.fail_streak = 0;
        s.active_host = s.hosts.api_backup;
    }
}

void note_nerith_connect_result(bool ok, const QString& mode)
{
    const QString m = normalize_nerith_endpoint_mode(mode);
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = state();
    // Under a pinned mode a success clears the streak, a failure is not counted and the host does
    // not move.
    if (m != NERITH_ENDPOINT_MODE_AUTO) {
        if (ok)
            s.fail_streak = 0;
        return;
    }
    if (ok) {
        s.fail_streak = 0;
        return;
    }
    // The first two failures are only counted. The third acts and restarts the count, so the next
    // change needs three more.
    if (++s.fail_streak < 3)
        return;
    s.fail_streak = 0;
    // Without a usable backup the link stays on the primary and its back-off.
    const bool to_backup = s.hosts.backup_usable && active_host_locked(s, m) == s.hosts.api_primary;
    // From the backup this returns to the primary, so two full streaks end where they began.
    s.active_host = to_backup ? s.hosts.api_backup : s.hosts.api_primary;
}

int nerith_fail_streak()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return state().fail_streak;
}

QString rewrite_nerith_api_url(const QString& url, const QString& host)
{
    const QString u = url.trimmed();
    if (u.isEmpty())
        return u;
    const NerithHosts h = nerith_hosts();
    const QString target = host.trimmed().isEmpty() ? h.api_primary : host.trimmed();
    // The primary is looked for first, wherever the backup may stand in the text. Only one
    // occurrence is replaced, and a URL with neither host comes back trimmed but otherwise
    // unchanged.
    for (const QString& known : { h.api_primary, h.api_backup }) {
        const int at = u.indexOf(known, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            QString out = u;
            out.replace(at, known.size(), target);
            return out;
        }
    }
    return u;
}

QString nerith_auth_host_for_api(const QString& api_host)
{
    QString host = api_host.trimmed().toLower();
    // This call and nerith_hosts each take the lock themselves, so it must not be held here.
    if (host.isEmpty())
        host = nerith_active_host().toLower();
    const NerithHosts h = nerith_hosts();
    if (host.isEmpty())
        host = h.api_primary.toLower();
    return is_backup_side(h, host) ? h.auth_backup : h.auth_primary;
}

QString nerith_auth_access_url(const QString& api_host)
{
    // Both sign-in servers share one scheme and port; the API host decides only the host part.
    const NerithHosts h = nerith_hosts();
    return access_url(h, nerith_auth_host_for_api(api_host));
}

// Unlike set_nerith_hosts, this keeps the current host table.
void reset_nerith_failover()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = state();
    s.active_host = s.hosts.api_primary;
    s.fail_streak = 0;
}

}
