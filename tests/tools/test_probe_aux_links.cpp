// velmora-probe frames over the PancakesAPI socket, an EQSC document and the
// custom source on both transports.

#include "config/catalogue.h"
#include "support/env.h"
#include "support/probe_run.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using velmora::test::ProbeRun;

// Returning closes the file and so flushes it, which has to happen before the probe reads the
// path. EXPECT is used because ASSERT cannot appear in a function that returns a value.
QString settings_file(const QByteArray& json)
{
    const QString path = QDir(velmora::test::make_temp_dir()).filePath(QStringLiteral("settings.json"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json);
    return path;
}

// A line that is not valid JSON gives an empty object, so the caller's comparison fails instead of
// the helper.
QJsonObject record_of(const QString& line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object().value("record").toObject();
}

QString source_of(const QString& line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object().value("source").toString();
}

}

// Only the first of three frames is useful: the second is a station message and the third is cut
// off. The origin 1700000000000 ms is 2023-11-15 06:13:20 at UTC+8, ten seconds before the --now
// value, so the warning text does not depend on the real clock.
TEST(ProbeAuxLinks, pancakesSocketGivesOneRecordPerUsefulFrame)
{
    const QString url = velmora::OPENQUAKE_WS_ALL_URL;
    // The switch is keyed by the URL itself, so the same string goes into the settings and into
    // --url.
    const QString settings = settings_file(R"({"ENABLED_SOURCES": {")" + url.toUtf8() + R"(": true}})");
    const ProbeRun run = velmora::test::run_probe(QStringLiteral("frames"),
        { QStringLiteral("--url"), url, QStringLiteral("--settings"), settings, QStringLiteral("--now"),
            QStringLiteral("2023-11-15 06:13:30") },
        R"({"source": "gq", "type": "earthquake", "payload": {"id": "e1", "magnitude": 5.5, "region": "R",)"
        R"( "originTimeMs": 1700000000000}})"
        "\n"
        R"({"source": "gq", "type": "station", "payload": {"id": "s"}})"
        "\n"
        R"({"source": "gq", "type")"
        "\n");
    ASSERT_EQ(run.exit_code, 0) << run.errors.toStdString();
    // ASSERT, because the checks below index the first line.
    ASSERT_EQ(run.lines.size(), 1);
    EXPECT_EQ(source_of(run.lines[0]), QStringLiteral("openquake_gq"));
    EXPECT_EQ(record_of(run.lines[0]).value("event_id").toString(), QStringLiteral("openquake_gq:e1"));
    EXPECT_FALSE(QJsonDocument::fromJson(run.lines[0].toUtf8()).object().value("text").toString().isEmpty());
}

TEST(ProbeAuxLinks, polledBodiesOfEqscAndTheCustomSource)
{
    const ProbeRun eqsc = velmora::test::run_probe(QStringLiteral("frames"),
        { QStringLiteral("--url"), velmora::EQSC_CENC_HTTP },
        R"({"No1": {"eventID": "c1", "location": "四川", "shockTime": "2024-01-01 10:00:00", "magnitude": 4.1}})"
        "\n"
        R"({"No1": {"eventID": "c1", "location": "四川", "shockTime": "2024-01-01 10:00:00", "magnitude": 4.1}})"
        "\n{\"No1\": \n");
    ASSERT_EQ(eqsc.exit_code, 0) << eqsc.errors.toStdString();
    ASSERT_EQ(eqsc.lines.size(), 1); // the repeat and the truncated body give nothing
    EXPECT_EQ(source_of(eqsc.lines[0]), QStringLiteral("eqsc_cenc"));
    EXPECT_EQ(record_of(eqsc.lines[0]).value("organization").toString(),
        QStringLiteral("中国地震台网中心（EQSC）"));

    // The first body is an array of two objects and gives two records; the second holds bare
    // numbers and gives none.
    const QByteArray body = R"([{"placeName": "甲", "magnitude": 5}, {"placeName": "乙"}])"
                            "\n"
                            "[1, 2]\n";
    // Both transports must turn the same body into the same two records, in array order. The URL
    // is written into the settings and passed as --url, which ties the link to the custom source.
    for (const char* url : { "http://127.0.0.1:9/feed", "ws://127.0.0.1:9/feed" }) {
        const QString settings = settings_file(QByteArray(R"({"CUSTOM_DATA_SOURCE_URL": ")") + url + "\"}");
        const ProbeRun run = velmora::test::run_probe(QStringLiteral("frames"),
            { QStringLiteral("--url"), QString::fromLatin1(url), QStringLiteral("--settings"), settings },
            body);
        ASSERT_EQ(run.exit_code, 0) << run.errors.toStdString();
        ASSERT_EQ(run.lines.size(), 2) << url;
        EXPECT_EQ(source_of(run.lines[0]), QStringLiteral("custom"));
        EXPECT_EQ(record_of(run.lines[1]).value("place_name").toString(), QStringLiteral("乙"));
    }
}
