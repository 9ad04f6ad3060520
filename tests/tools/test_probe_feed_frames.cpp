// velmora-probe frames on the Krel, Nowquake and typhoon links: the real
// adapters, good input around truncated and wrong-typed input.

#include "config/catalogue.h"
#include "support/env.h"
#include "support/probe_run.h"
#include "support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using velmora::test::ProbeRun;

// The parts of a result line the test compares, cut down so that a case can be written as short
// strings.
struct Shown
{
    QString source;
    QString event_id;
    // True only when "text" is a JSON string; a null text counts as false.
    bool has_text;
};

// Reduces the probe's output to displayable records, keeping their order.
QList<Shown> shown_of(const ProbeRun& run)
{
    QList<Shown> out;
    for (const QString& line : run.lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        const QJsonObject record = o.value(QStringLiteral("record")).toObject();
        // These records only carry parse marks and have no line to display, so counting them would
        // break both the expected lists and the text check.
        if (record.contains(QStringLiteral("_parse_status_only")))
            continue;
        out << Shown { o.value(QStringLiteral("source")).toString(),
            record.value(QStringLiteral("event_id")).toString(), o.value(QStringLiteral("text")).isString() };
    }
    return out;
}

}

TEST(ProbeFeedFrames, badFramesCostOnlyThemselvesOnEachLink)
{
    // One link with its whole input; every line of the input is one frame or one polled body.
    struct Case
    {
        const char* link;
        QString url;
        QByteArray input;
        QStringList shown; // "source event_id" of each shown record
    };
    // Good input follows bad in each case, so an adapter that stopped at the first error would
    // miss a record. On the nowquake link E1 comes twice and is shown once, while E4 survives its
    // unreadable forecast. On the typhoon link the entry with isactive 0 is dropped, and the id of
    // the other joins 2502 with the updateTime of its point.
    const QList<Case> cases = {
        { "krel", velmora::KREL_ALL_URL,
            R"({"type": "krel", "Data": {"id": "k1", "placeName": "四川宜宾", "shockTime": "2024-05-01 10:00:00", "magnitude": 4.6}})"
            "\n"
            R"({"type": "krel", "Data": {"id": "k9", "placeN)"
            "\n"
            R"({"type": "krellist_response", "Data": {"id": "k8"}})"
            "\n"
            R"({"type": "krel-cmt", "Data": "text"})"
            "\n"
            R"({"type": "cmtlist_response", "Data": [{"id": "c1", "placeName": "日本本州", "shockTime": "2024-05-01 09:00:00", "allMagnitudes": {"Mww": 6.1}, "nodalPlane1": "10/20/30"}]})"
            "\n",
            { "krel k1", "krel-cmt c1" } },
        { "nowquake", velmora::NOWQUAKE_CENCINT_WSS_URL,
            R"({"type": "data", "eq_id": "E1", "hypocenter": "四川泸定", "happen_time": "2026-06-29 12:00:00", "magnitude": 5.5, "stations": [{"int": 5.1}]})"
            "\n"
            R"({"type": "data", "eq_id": "E2", "hypoc)"
            "\n"
            R"(["E3"])"
            "\n"
            R"({"type": "data", "eq_id": "E1", "hypocenter": "四川泸定", "happen_time": "2026-06-29 12:00:00", "magnitude": 5.5, "stations": [{"int": 5.1}]})"
            "\n"
            R"({"type": "data", "eq_id": "E4", "hypocenter": "云南", "happen_time": "2026-06-29 13:00:00", "magnitude": 4.0, "forecast": "%%%"})"
            "\n",
            { "cenc-ir E1", "cenc-ir E4" } },
        { "typhoon", velmora::NERITH_TYPHOON_HTTP,
            R"({"msg": "当前无台风"})"
            "\n"
            R"(<html>bad gateway</html>)"
            "\n"
            R"([{"id": 2501, "name": "蝴蝶", "isactive": 0}, {"id": 2502, "name": "丹娜丝", "isactive": 1, "points": [{"updateTime": "2025-07-06 14:00:00", "Power": 12}]}])"
            "\n"
            R"({"Data": 5})"
            "\n",
            { "nerith_typhoon nerith_typhoon:2502:2025-07-06 14:00:00" } },
    };
    for (const Case& c : cases) {
        // Adds the link's name to any failure inside the loop, since the three cases share the
        // same checks.
        SCOPED_TRACE(c.link);
        const ProbeRun run
            = velmora::test::run_probe(QStringLiteral("frames"), { QStringLiteral("--url"), c.url }, c.input);
        // Bad frames must not change the exit code either; the probe's error output is printed if
        // they do.
        ASSERT_EQ(run.exit_code, 0) << run.errors.toStdString();
        QStringList shown;
        for (const Shown& s : shown_of(run)) {
            shown << s.source + QLatin1Char(' ') + s.event_id;
            // Each record is one the display can write a line for.
            EXPECT_TRUE(s.has_text) << s.event_id.toStdString();
        }
        // Compares the whole list, so a missing, extra or reordered record fails.
        EXPECT_EQ(shown, c.shown);
    }
}
