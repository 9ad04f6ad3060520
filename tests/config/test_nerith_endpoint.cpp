/*
 * Plays connection results into the failover and watches which host it picks. The active host, the
 * failure streak and the host names are shared state behind free functions, so the fixture
 * installs a known set of hosts before each test. Results are then reported one at a time together
 * with the mode, and the active host is read back after each. The last test covers the pure
 * helpers around it: mode names, URL rewriting and the choice of sign-in server.
 */
#include "config/nerith_endpoint.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

class NerithFailover : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Default hosts with the usable flag set by hand; without it, auto mode would never leave
        // the primary.
        NerithHosts hosts;
        hosts.backup_usable = true; // a deployment that names its backup
        set_nerith_hosts(hosts);
        m_primary = nerith_api_host_primary();
        m_backup = nerith_api_host_backup();
    }
    // Feeds results ('f' failure, 's' success) and returns the active host after each.
    QStringList run(const QString& mode, const char* results)
    {
        // Reports a result first and asks for the host second, so each entry shows the decision
        // that result led to.
        QStringList hosts;
        for (const char* r = results; *r; ++r) {
            note_nerith_connect_result(*r == 's', mode);
            hosts << nerith_active_host(mode);
        }
        return hosts;
    }
    QString m_primary;
    QString m_backup;
};

TEST_F(NerithFailover, autoModeSwitchesAfterThreeFailuresInARow)
{
    // A success clears the streak: the counts run 1, 2, 0, 1, 2, so four failures in all do not
    // reach three in a row.
    EXPECT_EQ(run(QString(), "ffsff").last(), m_primary);
    EXPECT_EQ(nerith_fail_streak(), 2);
    // Clears the leftover streak of 2; otherwise the first failure below would already switch.
    reset_nerith_failover();
    const QStringList hosts = run(QStringLiteral("auto"), "ffffff");
    // The third failure moves to the backup and restarts the count, so the sixth moves back to the
    // primary.
    EXPECT_EQ(hosts, (QStringList { m_primary, m_primary, m_backup, m_backup, m_backup, m_primary }));
    EXPECT_EQ(nerith_fail_streak(), 0);
}

TEST_F(NerithFailover, autoModeWithoutAUsableBackupStaysOnThePrimary)
{
    set_nerith_hosts(NerithHosts {}); // the backup left on its never-resolving default
    EXPECT_EQ(run(QStringLiteral("auto"), "fffffff"), QVector<QString>(7, m_primary).toList());
    // The streak still restarts at three even with nowhere to switch to: seven failures are 3 + 3
    // + 1.
    EXPECT_EQ(nerith_fail_streak(), 1);
    // Only an explicit choice dials the backup; auto afterwards is back on the primary.
    set_nerith_endpoint_mode(QStringLiteral("backup"));
    EXPECT_EQ(nerith_active_host(QStringLiteral("backup")), m_backup);
    set_nerith_endpoint_mode(QStringLiteral("auto"));
    EXPECT_EQ(nerith_active_host(QStringLiteral("auto")), m_primary);
    EXPECT_EQ(run(QStringLiteral("auto"), "fff"), QVector<QString>(3, m_primary).toList());
}

TEST_F(NerithFailover, pinnedModesNeverSwitchAndAutoStartsFromThePin)
{
    set_nerith_endpoint_mode(QStringLiteral("primary"));
    EXPECT_EQ(run(QStringLiteral("primary"), "fffffff").last(), m_primary);
    // Failures in a pinned mode are not counted, so they cannot trigger a switch once auto is
    // chosen.
    EXPECT_EQ(nerith_fail_streak(), 0);

    set_nerith_endpoint_mode(QStringLiteral("backup"));
    EXPECT_EQ(nerith_active_host(QStringLiteral("backup")), m_backup);
    set_nerith_endpoint_mode(QStringLiteral("auto"));
    // Auto takes over from the pinned backup and does not jump to the primary. Setting auto a
    // second time keeps the streak of 2, so a single further failure completes three and switches.
    EXPECT_EQ(run(QStringLiteral("auto"), "ff"), (QStringList { m_backup, m_backup }));
    set_nerith_endpoint_mode(QStringLiteral("auto")); // a reload keeps the streak
    EXPECT_EQ(run(QStringLiteral("auto"), "f"), QStringList { m_primary });
}

TEST_F(NerithFailover, modeNamesUrlRewriteAndSignInServer)
{
    // Names are trimmed and matched without regard to case. Unknown, empty and null values all
    // fall back to auto.
    const std::pair<QVariant, const char*> modes[] = {
        { QStringLiteral("  Main "), "primary" },
        { QStringLiteral("master"), "primary" },
        { QStringLiteral("BAK"), "backup" },
        { QStringLiteral("secondary"), "backup" },
        { QString(), "auto" },
        { QStringLiteral("other"), "auto" },
        { QVariant(), "auto" },
    };
    for (const auto& [in, out] : modes)
        EXPECT_EQ(normalize_nerith_endpoint_mode(in), QString::fromLatin1(out))
            << in.toString().toStdString();

    // The host is matched regardless of case and the outer spaces go, but the query keeps its
    // case, since a key such as AbC would be spoiled by lowercasing.
    const QString url = QStringLiteral(" wss://") + m_primary.toUpper() + QStringLiteral("/all?Key=AbC ");
    EXPECT_EQ(rewrite_nerith_api_url(url, m_backup),
        QStringLiteral("wss://") + m_backup + QStringLiteral("/all?Key=AbC"));
    EXPECT_EQ(rewrite_nerith_api_url(QStringLiteral("wss://") + m_backup + QStringLiteral("/all")),
        QStringLiteral("wss://") + m_primary + QStringLiteral("/all"));
    // A host that belongs to neither server is left alone.
    EXPECT_EQ(rewrite_nerith_api_url(QStringLiteral("wss://other.invalid/all")),
        QStringLiteral("wss://other.invalid/all"));
    EXPECT_EQ(rewrite_nerith_api_url(QString()), QString());

    EXPECT_EQ(nerith_auth_access_url(), nerith_auth_access_url_primary());
    set_nerith_endpoint_mode(QStringLiteral("backup"));
    EXPECT_EQ(nerith_auth_access_url(), nerith_auth_access_url_backup());
    // An explicit API host takes precedence over the pinned mode, which is still backup here.
    EXPECT_EQ(nerith_auth_access_url(m_primary), nerith_auth_access_url_primary());
    // A subdomain of the backup domain, in capitals, still finds the backup's sign-in server.
    EXPECT_EQ(nerith_auth_host_for_api(QStringLiteral("ws.") + nerith_hosts().backup_domain.toUpper()),
        nerith_auth_host_backup());
    EXPECT_TRUE(nerith_auth_access_url_backup().endsWith(QStringLiteral("/api/access")));
    EXPECT_TRUE(nerith_auth_access_url_backup().startsWith(QStringLiteral("https://")));
}
