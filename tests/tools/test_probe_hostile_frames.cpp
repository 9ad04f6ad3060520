// velmora-probe frames fed what a hostile or broken server sends: the frame
// costs itself at most, the link reads the next frame as usual.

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

// Sends links input that is hard to read and judges them by the exit code and by the sources and
// records that still come out. The inputs are arrays tens of thousands of levels deep, an object
// with 320,000 extra keys, numbers JSON does not know, and files kept from fuzzing. In the first
// two cases a good frame follows on the next line, so its arrival shows that the link went on
// reading. This helper builds the deep arrays, nested(2) being "[[]]", while sources_of and
// record_of take the output apart.
QByteArray nested(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

// The compact form does two jobs: it keeps a sample on one input line, and it fixes the spelling
// without spaces, such as "Depth":10, that the replacements for non-finite numbers search for.
QByteArray fixture_line(const char* name)
{
    QFile f(QStringLiteral(VELMORA_TEST_DATA_DIR "/feeds/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(f.readAll()).toJson(QJsonDocument::Compact);
}

// Keeps print order and duplicates, and a line without a source adds an empty string instead of
// being skipped. Comparing the list therefore checks the number of lines too.
QStringList sources_of(const ProbeRun& run)
{
    QStringList out;
    for (const QString& line : run.lines)
        out << QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("source")).toString();
    return out;
}

QJsonObject record_of(const QString& line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("record")).toObject();
}

// The origin time lies ten seconds before the clock set in nerith_now, so the warning is still
// recent when the probe reads it.
const QByteArray kNerithCea = "{\"type\": \"cea\", \"Data\": {\"placeName\": \"四川宜宾\", \"originTime\": "
                              "\"2099-01-01 12:00:00\", \"magnitude\": 4.5, \"depth\": 10}}";

}

// Frames nested tens of thousands deep overflowed the frame worker's stack in
// the copy of the raw data; now they are refused as unreadable.
TEST(ProbeHostileFrames, deeplyNestedFramesAreDroppedAndTheNextFrameStillArrives)
{
    // The hostile frame and the good one in next go into the same run, and sources lists what both
    // together may deliver.
    struct Case
    {
        const char* what;
        QString url;
        QStringList extra;
        QByteArray hostile;
        QByteArray next;
        QStringList sources;
    };
    const QStringList wolfx_now { QStringLiteral("--now"), QStringLiteral("2024-01-01 15:10:30") };
    const QStringList nerith_now { QStringLiteral("--now"), QStringLiteral("2099-01-01 12:00:10") };
    // 47,812 levels make 95,624 brackets, and 88,000 make 176,000. The Nerith row puts them beside
    // otherwise complete fields inside Data, so only the depth speaks against that frame. It
    // expects cea twice because one good push gives two lines on that link.
    const QList<Case> cases = {
        { "wolfx", velmora::WOLFX_ALL_EEW_URL, wolfx_now, "{\"type\":\"sc_eew\",\"x\":" + nested(47812) + "}",
            fixture_line("wolfx_jma_eew.json"), { QStringLiteral("wolfx_jma_eew") } },
        { "nerith cea raw data", QStringLiteral("wss://api.nerith.invalid/all"), nerith_now,
            "{\"type\": \"cea\", \"Data\": {\"placeName\": \"四川宜宾\", \"originTime\": \"2099-01-01 "
            "12:00:00\", \"magnitude\": 4.5, \"depth\": 10, \"x\": "
                + nested(47812) + "}}",
            kNerithCea, { QStringLiteral("cea"), QStringLiteral("cea") } },
        { "p2pquake, any code", velmora::P2PQUAKE_WSS_URL, {},
            "{\"code\": 9999, \"x\": " + nested(88000) + "}", fixture_line("p2pquake_552.json"),
            { QStringLiteral("p2pquake_tsunami") } },
        { "p2pquake history", velmora::P2PQUAKE_HISTORY_AGGREGATE_URL, {},
            "[{\"code\": 552, \"x\": " + nested(47812) + "}]", "[" + fixture_line("p2pquake_552.json") + "]",
            { QStringLiteral("p2pquake_tsunami") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProbeRun run = velmora::test::run_probe(QStringLiteral("frames"),
            QStringList { QStringLiteral("--url"), c.url } + c.extra, c.hostile + "\n" + c.next + "\n");
        // A dropped frame does not count as a failed run, so the exit code has to stay 0.
        ASSERT_EQ(run.exit_code, 0) << run.errors.toStdString();
        // The exact list fails in both directions: when the good frame is lost and when the
        // hostile one delivers something.
        EXPECT_EQ(sources_of(run), c.sources);
    }
}

// A key flood used to take minutes to decode before its type was even read;
// a heartbeat of 320,000 keys is a heartbeat, and the frame after it arrives.
TEST(ProbeHostileFrames, aKeyFloodIsReadInOnePassAndTheLinkMovesOn)
{
    // Builds {"type":"heartbeat","k0":0, ... ,"k319999":0}. The keys all differ, so none can be
    // merged away as a duplicate.
    QByteArray flood = "{\"type\":\"heartbeat\"";
    for (int i = 0; i < 320000; ++i)
        flood += ",\"k" + QByteArray::number(i) + "\":0";
    flood += "}";
    const ProbeRun run = velmora::test::run_probe(QStringLiteral("frames"),
        { QStringLiteral("--url"), velmora::WOLFX_ALL_EEW_URL, QStringLiteral("--now"),
            QStringLiteral("2024-01-01 15:10:30") },
        flood + "\n" + fixture_line("wolfx_jma_eew.json") + "\n");
    ASSERT_EQ(run.exit_code, 0) << run.errors.toStdString();
    EXPECT_EQ(sources_of(run), QStringList { QStringLiteral("wolfx_jma_eew") });
    // Without this check, a flood thrown out as unreadable would look the same as one read as a
    // heartbeat, for neither gives a line.
    EXPECT_FALSE(run.errors.contains(QStringLiteral("JSON解析失败")));
}

// NaN and the infinities, which the services' Python peers write, used to
// cost the whole warning; each now reads as an unreadable number only.
TEST(ProbeHostileFrames, nonFiniteNumbersCostOnlyTheirOwnValue)
{
    const QByteArray jma = fixture_line("wolfx_jma_eew.json");
    // A null in missing skips that check, as for the infinite magnitude, where only the survival
    // of the depth is demanded. The kept key is looked up in every row, so it must be filled in.
    struct Case
    {
        const char* what;
        QByteArray frame;
        const char* missing; // the record key the bad value no longer gives
        const char* kept;
    };
    // QByteArray::replace changes the array it is called on, so each row works on its own copy and
    // jma stays as the reference for the comparison below.
    const QList<Case> cases = {
        { "NaN depth", QByteArray(jma).replace("\"Depth\":10", "\"Depth\":NaN"), "depth", "magnitude" },
        { "infinite magnitude", QByteArray(jma).replace("\"Magunitude\":7.4", "\"Magunitude\":Infinity"),
            nullptr, "depth" },
        { "minus infinite depth", QByteArray(jma).replace("\"Depth\":10", "\"Depth\":-Infinity"), "depth",
            "magnitude" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // If the sample no longer held the searched text, replace would change nothing and the row
        // would test an ordinary frame. This stops such a row.
        ASSERT_NE(c.frame, jma);
        const ProbeRun run = velmora::test::run_probe(QStringLiteral("frames"),
            { QStringLiteral("--url"), velmora::WOLFX_ALL_EEW_URL, QStringLiteral("--now"),
                QStringLiteral("2024-01-01 15:10:30") },
            c.frame + "\n");
        ASSERT_EQ(run.exit_code, 0) << run.errors.toStdString();
        ASSERT_EQ(run.lines.size(), 1) << run.errors.toStdString();
        EXPECT_FALSE(run.errors.contains(QStringLiteral("JSON解析失败")));
        const QJsonObject record = record_of(run.lines.first());
        // The identifier ties the line to the sample warning, which shows that the rest of the
        // record outlived the bad number.
        EXPECT_EQ(record.value(QStringLiteral("event_id")).toString(), QStringLiteral("20240101161010"));
        if (c.missing)
            EXPECT_FALSE(record.contains(QLatin1String(c.missing)));
        EXPECT_TRUE(record.contains(QLatin1String(c.kept)));
    }
}

// Every input kept from fuzzing a link still passes through it cleanly.
TEST(ProbeHostileFrames, keptFuzzRegressionsReplayThroughTheirLinks)
{
    // The URL decides how a frame is read, so each folder of inputs is tied to the link it is
    // replayed through.
    const QList<QPair<QString, QString>> links = {
        { QStringLiteral("frames_wolfx"), velmora::WOLFX_ALL_EEW_URL },
        { QStringLiteral("frames_nerith"), QStringLiteral("wss://api.nerith.invalid/all") },
        { QStringLiteral("frames_p2pquake"), velmora::P2PQUAKE_WSS_URL },
        { QStringLiteral("frames_p2pquake_history"), velmora::P2PQUAKE_HISTORY_AGGREGATE_URL },
    };
    int replayed = 0;
    for (const auto& [folder, url] : links) {
        const QDir dir(QStringLiteral(VELMORA_FUZZ_REGRESSIONS_DIR "/") + folder);
        for (const QString& name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE((folder + QLatin1Char('/') + name).toStdString());
            // The file is named as an argument instead of being piped in, so the probe reads the
            // stored bytes itself.
            const ProbeRun run = velmora::test::run_probe(QStringLiteral("frames"),
                { QStringLiteral("--url"), url, QStringLiteral("--now"),
                    QStringLiteral("2024-01-01 15:10:30"), dir.filePath(name) });
            // Only the exit code is judged, as kept inputs need not deliver a record. EXPECT lets
            // the remaining files run after one fails.
            EXPECT_EQ(run.exit_code, 0) << run.errors.toStdString();
            ++replayed;
        }
    }
    // A missing or empty folder gives an empty listing, and the loops would then pass without
    // replaying anything. The lower bound turns that into a failure.
    EXPECT_GE(replayed, 6);
}
