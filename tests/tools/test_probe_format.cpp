// velmora-probe format as a reviewer runs it: records on standard input or
// in a file, settings from a file, one JSON result line per record.

#include "support/env.h"
#include "support/probe_run.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using velmora::test::ProbeRun;

// Runs the format command; with no input given, the records have to come from a file named in the
// arguments.
ProbeRun probe(const QStringList& args, const QByteArray& input = QByteArray())
{
    return velmora::test::run_probe(QStringLiteral("format"), args, input);
}

// The file is closed on return, so its content is on disk before the probe opens it.
QString write_file(const QString& name, const QByteArray& content)
{
    const QString path = QDir(velmora::test::make_temp_dir()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

// Five lines for four results: the blank second line is skipped, while the last line, which is not
// JSON, still gets a result.
const QByteArray kRecords
    = "{\"type\": \"warning\", \"source_type\": \"cea\", \"organization\": \"中国地震预警网\", \"updates\": "
      "2, "
      "\"shock_time\": \"2025-03-01 10:00:00\", \"place_name\": \"四川成都市\", \"magnitude\": 4.56, "
      "\"depth\": 10}\n"
      "\n"
      "{\"type\": \"warning\", \"source_type\": \"cea\", \"organization\": \"中国地震预警网\", \"cancel\": "
      "true}\n"
      "{\"type\": \"report\", \"source_type\": \"x\", \"organization\": \"某台网\", \"magnitude\": 3.0}\n"
      "not a record\n";

// Pins the exact output bytes, including key order and spacing. Magnitude 4.56 is shown as 4.6.
// The report has no shock_time, so its text carries the --now time. The cancelled warning and the
// unreadable line both give a null text, which keeps results lined up with the records.
TEST(ProbeFormat, printsOneResultPerRecordFromStandardInput)
{
    const ProbeRun r = probe({ QStringLiteral("--now"), QStringLiteral("2025-03-01 10:02:00") }, kRecords);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.lines.size(), 4);
    EXPECT_EQ(r.lines[0],
        QStringLiteral("{\"text\": \"【中国地震预警网】第2报，2025-03-01 10:00:00，四川成都市发生4.6级地震，"
                       "震源深度10公里\", \"color\": \"#FF0000\"}"));
    EXPECT_EQ(r.lines[1], QStringLiteral("{\"text\": null}"));
    EXPECT_EQ(r.lines[2],
        QStringLiteral("{\"text\": \"【某台网地震信息】2025-03-01 10:02:00，发生3.0级地震\", "
                       "\"color\": \"#00FFFF\"}"));
    EXPECT_EQ(r.lines[3], QStringLiteral("{\"text\": null}"));
}

TEST(ProbeFormat, readsSettingsZoneAndFile)
{
    // The 60 s window replaces the default, under which the same warning two minutes after its
    // origin is still shown in the test above.
    const QString settings = write_file(QStringLiteral("settings.json"),
        "{\"MESSAGE_CONFIG\": {\"warning_color\": \"#123456\", "
        "\"warning_shock_validity_seconds\": 60}}");
    const QString records = write_file(QStringLiteral("records.jsonl"), kRecords);
    // The clock reads 10:02 on the display zone's wall: two minutes after the
    // origin time, past the one-minute window of these settings.
    ProbeRun r = probe(
        { QStringLiteral("--settings"), settings, QStringLiteral("--tz"), QStringLiteral("Asia/Tokyo"),
            QStringLiteral("--now"), QStringLiteral("2025-03-01 10:02:00"), records });
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.lines.size(), 4);
    EXPECT_EQ(r.lines[0], QStringLiteral("{\"text\": null}"));

    // Thirty seconds after the origin is inside the window, so the same record now gets a text, in
    // the configured colour.
    r = probe({ QStringLiteral("--settings"), settings, QStringLiteral("--now"),
        QStringLiteral("2025-03-01 10:00:30"), records });
    ASSERT_EQ(r.lines.size(), 4);
    const auto first = nlohmann::json::parse(r.lines[0].toStdString());
    EXPECT_EQ(first["color"], "#123456");
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(first["text"].get<std::string>().rfind("【中国地震预警网】第2报", 0), 0u);
}

// An unreadable time, a settings file that does not exist and an unknown option must all end with
// exit code 2, which scripts can tell from the 0 of a normal run.
TEST(ProbeFormat, refusesBadArguments)
{
    EXPECT_EQ(probe({ QStringLiteral("--now"), QStringLiteral("tomorrow") }).exit_code, 2);
    EXPECT_EQ(
        probe({ QStringLiteral("--settings"), QStringLiteral("/nonexistent/settings.json") }).exit_code, 2);
    EXPECT_EQ(probe({ QStringLiteral("--bogus") }).exit_code, 2);
}

}
