// velmora-probe frames on the DuDav link: the real adapter and frame
// processing turn a first-connect array and a later frame into display lines.

#include "support/probe_run.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

// Sends three input lines to the frames command with the vedad provider and checks the three lines
// that come back. The first input line is an array, whose cenc entry gives a status line and a
// backlog record, and the last is a single cea frame, which gives the third line. The heartbeat,
// the entry with source abc and the auth_ok message leave nothing behind, so the line count covers
// them too.
TEST(ProbeVedadFrames, firstConnectArrayAndFrameBecomeDisplayLines)
{
    const QByteArray input
        = "[{\"type\": \"heartbeat\"}, {\"source\": \"CENC\", \"md5\": \"x\", \"Data\": {\"placeName\": "
          "\"四川宜宾市筠连县\", \"shockTime\": \"2099-01-01 11:00:00\", \"magnitude\": 4.1, \"depth\": 10, "
          "\"latitude\": 28.1, \"longitude\": 104.5, \"eventId\": \"c1\"}}, {\"source\": \"abc\", \"Data\": "
          "{}}]\n"
          "{\"type\": \"auth_ok\"}\n"
          "{\"source\": \"cea\", \"Data\": {\"placeName\": \"四川宜宾\", \"shockTime\": \"2099-01-01 "
          "12:00:00\", "
          "\"magnitude\": 4.5, \"depth\": 10, \"eventId\": \"e1\"}}\n";
    // The clock stands ten seconds after the cea shock time, but an hour and ten seconds after
    // that of the cenc entry.
    const velmora::test::ProbeRun run = velmora::test::run_probe(QStringLiteral("frames"),
        { QStringLiteral("--url"), QStringLiteral("wss://vedad-primary.invalid/ws/all"),
            QStringLiteral("--provider"), QStringLiteral("vedad"), QStringLiteral("--now"),
            QStringLiteral("2099-01-01 12:00:10") },
        input);
    EXPECT_EQ(run.exit_code, 0) << run.errors.toStdString();
    QList<QJsonObject> lines;
    for (const QString& line : run.lines)
        lines << QJsonDocument::fromJson(line.toUtf8()).object();
    // Both the lambda and the checks index without testing the range, so a wrong count must stop
    // here.
    ASSERT_EQ(lines.size(), 3);
    const auto record = [&lines](int i) { return lines[i].value(QStringLiteral("record")).toObject(); };
    // The frame spells its source CENC, and the line must carry it in lower case.
    EXPECT_EQ(lines[0].value(QStringLiteral("source")).toString(), QStringLiteral("cenc"));
    EXPECT_TRUE(record(0).value(QStringLiteral("_parse_status_only")).toBool());
    EXPECT_TRUE(record(1).value(QStringLiteral("_suppress_tts")).toBool()) << "backlog is shown silently";
    EXPECT_TRUE(
        lines[1].value(QStringLiteral("text")).toString().contains(QStringLiteral("四川宜宾市筠连县")));
    EXPECT_EQ(lines[2].value(QStringLiteral("source")).toString(), QStringLiteral("cea"));
    EXPECT_TRUE(record(2).value(QStringLiteral("vedad")).toBool());
    // The frame holds no report number, yet the text must call it the first report, 第1报. The whole
    // sentence is compared, so a change in wording, punctuation or number format fails.
    EXPECT_EQ(lines[2].value(QStringLiteral("text")).toString(),
        QStringLiteral(
            "【中国地震预警网】第1报，2099-01-01 12:00:00，四川宜宾发生4.5级地震，震源深度10公里"));
}
