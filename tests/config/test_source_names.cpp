/*
 * Checks the two lookups that turn internal identifiers into names. Organization names come from a
 * table compared row by row with a data file, while source names are worked out from a URL by
 * rules that depend on the configured hosts. Both lookups hand unknown input back unchanged, so a
 * caller always has something to show.
 */
#include "config/catalogue.h"
#include "config/nerith_endpoint.h"
#include "config/source_names.h"
#include "support/env.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace velmora;

TEST(OrganizationNames, everyRowOfTheTableInOrder)
{
    QFile f(test::data_path("config/organization_names.tsv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QVector<QPair<QString, QString>> expected;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList cells = line.split('\t');
        // Stops at a malformed row before cells[1] is read.
        ASSERT_EQ(cells.size(), 2) << line.toStdString();
        expected.append({ cells[0], cells[1] });
    }
    ASSERT_EQ(expected.size(), 117);
    // Compares the whole list, so the order of the rows matters as well as their content.
    EXPECT_EQ(organization_names(), expected);
    for (const auto& [name, label] : expected)
        EXPECT_EQ(get_organization_name(name), label) << name.toStdString();

    EXPECT_EQ(get_organization_name("cwa_tsunami"), "台湾气象署海啸信息");
    EXPECT_EQ(get_organization_name("海啸信息"), "自然资源部海啸预警中心");
    EXPECT_EQ(get_organization_name("wolfx_jma_eew"), "緊急地震速報");
    EXPECT_EQ(get_organization_name("no_such_source"), "no_such_source");
    // The lookup is case-sensitive: "CWA" is not in the table and comes back as it is.
    EXPECT_EQ(get_organization_name("CWA"), "CWA");
}

TEST(SourceNames, rulesInOrder)
{
    const QString eqsc_cenc = EQSC_CENC_HTTP;
    const QString nerith_backup = rewrite_nerith_api_url(NERITH_PROJECT_ALL_URL, nerith_api_host_backup());
    // If the rewrite had changed nothing, the backup row below would merely repeat the primary
    // one.
    ASSERT_NE(nerith_backup, NERITH_PROJECT_ALL_URL.get());
    // The slash in the token checks that the query does not disturb the recognition of the host.
    const QString vedad_all = vedad_ws_url("all", QString(), "secret/token");
    const QString custom = WOLFX_ALL_EEW_URL;

    // Known feeds match with or without a trailing slash. Being on a known host is not always
    // enough: the krel docs page and the wolfx JMA list come back as full URLs. An unknown URL
    // keeps its trailing slash.
    const std::pair<QString, QString> cases[] = {
        { NERITH_TYPHOON_HTTP, "nerith_typhoon" },
        { NERITH_TYPHOON_HTTP + "/", "nerith_typhoon" },
        { eqsc_cenc, "eqsc_cenc" },
        { eqsc_cenc + "/", "eqsc_cenc" },
        { EQSC_VOLCANO_HTTP, "eqsc_volcano" },
        { EQSC_CENC_IR_HTTP, "eqsc_cenc_ir" },
        { NERITH_PROJECT_ALL_URL, "nerith" },
        { nerith_backup, "nerith" },
        { vedad_all, "vedad" },
        { vedad_ws_url("cea_all", VEDAD_HOST_BACKUP), "vedad" },
        { KREL_ALL_URL, "krel" },
        { KREL_CMT_URL + "/", "krel" },
        { KREL_DOCS_URL, KREL_DOCS_URL },
        { WOLFX_ALL_EEW_URL, "wolfx_all_eew" },
        { WOLFX_CWA_EEW_URL + "/", "wolfx_cwa_eew" },
        { WOLFX_JMA_EQLIST_URL, WOLFX_JMA_EQLIST_URL },
        { NOWQUAKE_CENCINT_WSS_URL, "cenc-ir" },
        { P2PQUAKE_WSS_URL, "p2pquake_ws" },
        { OPENQUAKE_WS_ALL_URL, "openquake" },
        { "https://unknown.example/feed/", "https://unknown.example/feed/" },
        { QString(), QString() },
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(get_source_name(url), name) << url.toStdString();

    // The custom feed wins even on a known host, but only for the exact URL.
    EXPECT_EQ(get_source_name(custom, custom), "custom");
    // With a slash added the URL is no longer the custom feed, so the ordinary host rules apply
    // again.
    EXPECT_EQ(get_source_name(custom + "/", custom), "wolfx_all_eew");
    EXPECT_EQ(get_source_name(eqsc_cenc, eqsc_cenc), "custom");
}
