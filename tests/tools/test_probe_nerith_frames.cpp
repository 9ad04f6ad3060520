// velmora-probe frames on the Nerith link: the real adapter and frame
// processing turn a snapshot and a push into display lines.

#include "support/env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

// Starts the probe as a child process, writes a heartbeat, a snapshot and a push to its standard
// input, and compares the JSON lines it prints. Frames are separated by line breaks, and closing
// the input marks their end. The output is parsed in print order, and the later checks pick lines
// by position, so the order is part of what is tested. The clock is set ten seconds after the
// push's origin time.
TEST(ProbeNerithFrames, snapshotAndPushBecomeDisplayLines)
{
    // The snapshot's key holds a full-width colon, U+FF1A, written as the UTF-8 bytes ef bc 9a.
    // The literal must break right after it: a hex escape takes in every hex digit that follows,
    // so the "c" of "cenc" would become part of \x9a.
    const QByteArray input = "{\"type\": \"heartbeat\"}\n"
                             "{\"type\": \"all\", \"source\xef\xbc\x9a"
                             "cenc\": {\"Data\": {\"placeName\": \"四川宜宾市筠连县\", \"originTime\": "
                             "\"2024-01-01 12:00:00\", \"magnitude\": 4.1, \"depth\": 10, \"latitude\": "
                             "28.1, \"longitude\": 104.5, \"id\": \"c1\"}}}\n"
                             "{\"type\": \"cea\", \"Data\": {\"placeName\": \"四川宜宾\", \"originTime\": "
                             "\"2099-01-01 12:00:00\", \"magnitude\": 4.5, "
                             "\"depth\": 10}}\n";
    QProcess p;
    p.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-probe"),
        { QStringLiteral("frames"), QStringLiteral("--url"), QStringLiteral("wss://api.nerith.invalid/all"),
            QStringLiteral("--now"), QStringLiteral("2099-01-01 12:00:10") });
    ASSERT_TRUE(p.waitForStarted(10000));
    p.write(input);
    // A reader on a pipe sees the end of input only once the write side is closed, so this has to
    // come before the wait for the exit.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QList<QJsonObject> lines;
    // The output ends with a line break, so split() leaves an empty last piece, which would
    // otherwise count as an extra empty object.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    // Stops the test on a wrong count, because the checks below index up to lines[4].
    ASSERT_EQ(lines.size(), 5);
    QStringList sources;
    for (const QJsonObject& o : lines)
        sources << o.value(QStringLiteral("source")).toString();
    // The heartbeat leaves no line. The snapshot's one report accounts for both cenc lines, status
    // first and record second, and the single push for both cea lines after the gate.
    EXPECT_EQ(sources, (QStringList { "cenc", "cenc", "__order_gate__", "cea", "cea" }));
    EXPECT_TRUE(lines[0]
                    .value(QStringLiteral("record"))
                    .toObject()
                    .value(QStringLiteral("_parse_status_only"))
                    .toBool());
    // The status line carries what marks the source as parsed, not the record's raw data.
    const QJsonObject status = lines[0].value(QStringLiteral("record")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("source_type")).toString(), QStringLiteral("cenc"));
    EXPECT_TRUE(status.value(QStringLiteral("nerith")).toBool());
    EXPECT_FALSE(status.contains(QStringLiteral("raw_data")));
    EXPECT_TRUE(lines[1].value(QStringLiteral("record")).toObject().contains(QStringLiteral("raw_data")));
    EXPECT_TRUE(
        lines[1].value(QStringLiteral("text")).toString().contains(QStringLiteral("四川宜宾市筠连县")));
    EXPECT_EQ(lines[4].value(QStringLiteral("text")).toString(),
        QStringLiteral("【中国地震预警网】，2099-01-01 12:00:00，四川宜宾发生4.5级地震，震源深度10公里"));
    // The push has no id, and the record must say so with an empty string. toString() returns its
    // default for a value that is not a string, so a missing key or a JSON null would read "null"
    // and fail.
    EXPECT_EQ(lines[4]
                  .value(QStringLiteral("record"))
                  .toObject()
                  .value(QStringLiteral("event_id"))
                  .toString(QStringLiteral("null")),
        QString());
}
