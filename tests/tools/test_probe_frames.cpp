// velmora-probe frames as a reviewer runs it: frames on standard input or in
// a file, one JSON line per delivered record.

#include "config/catalogue.h"
#include "support/env.h"
#include "support/probe_run.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using velmora::test::ProbeRun;

// Feeds frames to the probe's frames command and checks the exit code, the error text and the JSON
// lines that come back. One test covers options that are refused with exit code 2, the other
// passes stored feed samples through the Wolfx link, the P2PQuake link and the P2PQuake history
// URL. Input is framed by line, so fixture_line flattens a sample to one line, and line_object
// parses an output line back so that single fields can be compared.
ProbeRun probe(const QStringList& args, const QByteArray& input = QByteArray())
{
    return velmora::test::run_probe(QStringLiteral("frames"), args, input);
}

}

TEST(ProbeFrames, refusesWhatTheProgramWouldNotConnect)
{
    struct Case
    {
        QStringList args;
        QString error;
    };
    // The rows share one exit code, so the message is what tells the refusals apart: no URL at
    // all, a URL that no adapter takes, a provider name outside the accepted two.
    const QList<Case> cases = {
        { {}, QStringLiteral("--url is required") },
        { { QStringLiteral("--url"), QStringLiteral("ws://127.0.0.9:1/unknown") },
            QStringLiteral("no adapter for this URL") },
        { { QStringLiteral("--url"), QStringLiteral("ws://127.0.0.9:1/x"), QStringLiteral("--provider"),
              QStringLiteral("orvane") },
            QStringLiteral("--provider is nerith or vedad") },
    };
    for (const Case& c : cases) {
        // A heartbeat gives no line on an accepted link either, so the exit code and the message
        // carry the proof of a refusal here, not the empty output.
        const ProbeRun run = probe(c.args, "heartbeat\n");
        EXPECT_EQ(run.exit_code, 2) << c.error.toStdString();
        EXPECT_TRUE(run.errors.contains(c.error)) << run.errors.toStdString();
        EXPECT_TRUE(run.lines.isEmpty());
    }
}

namespace {

// A line break inside the sample would split it into several frames, hence the compact rewrite.
// The open check is an EXPECT because gtest's ASSERT macros need a function returning void; after
// a failed open the result is an empty line.
QByteArray fixture_line(const char* name)
{
    QFile f(QStringLiteral(VELMORA_TEST_DATA_DIR "/feeds/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(f.readAll()).toJson(QJsonDocument::Compact);
}

// A line that is not a JSON object gives an empty object, so the field checks fail instead of
// crashing.
QJsonObject line_object(const QString& line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

}

TEST(ProbeFrames, wolfxAndP2PQuakeLinksAndTheHistory)
{
    // A JMA warning while it is still valid gives its record and a text.
    const ProbeRun wolfx = probe({ QStringLiteral("--url"), velmora::WOLFX_ALL_EEW_URL,
                                     QStringLiteral("--now"), QStringLiteral("2024-01-01 15:10:30") },
        "heartbeat\n" + fixture_line("wolfx_jma_eew.json") + "\n");
    ASSERT_EQ(wolfx.exit_code, 0) << wolfx.errors.toStdString();
    // This has to stop the test, since first() must not be called on an empty list.
    ASSERT_EQ(wolfx.lines.size(), 1);
    const QJsonObject w = line_object(wolfx.lines.first());
    EXPECT_EQ(w.value("source").toString(), QStringLiteral("wolfx_jma_eew"));
    EXPECT_EQ(w.value("record").toObject().value("warn_area_type").toString(), QStringLiteral("警報"));
    EXPECT_FALSE(w.value("text").toString().isEmpty());

    // Default switches: the tsunami forecast passes, the earthquake report not.
    const ProbeRun p2p = probe({ QStringLiteral("--url"), velmora::P2PQUAKE_WSS_URL },
        fixture_line("p2pquake_551.json") + "\n" + fixture_line("p2pquake_552.json") + "\n"
            + R"({"code": 555})" + "\n");
    ASSERT_EQ(p2p.exit_code, 0) << p2p.errors.toStdString();
    // Three frames go in and one line comes out: 552 is the forecast, 551 the report held back,
    // and 555 gives no record without failing the run.
    ASSERT_EQ(p2p.lines.size(), 1);
    EXPECT_EQ(line_object(p2p.lines.first()).value("source").toString(), QStringLiteral("p2pquake_tsunami"));

    // The history URL reads each line as one history reply: backlog records.
    const ProbeRun history = probe({ QStringLiteral("--url"), velmora::P2PQUAKE_HISTORY_AGGREGATE_URL },
        "[" + fixture_line("p2pquake_552.json") + ", " + fixture_line("p2pquake_551.json") + "]\n");
    ASSERT_EQ(history.exit_code, 0) << history.errors.toStdString();
    ASSERT_EQ(history.lines.size(), 1);
    const QJsonObject h = line_object(history.lines.first());
    EXPECT_EQ(h.value("source").toString(), QStringLiteral("p2pquake_tsunami"));
    // toBool() is false for a missing key, so a backlog record without the flag fails as well.
    EXPECT_TRUE(h.value("record").toObject().value("_suppress_tts").toBool());
}
