// velmora-probe frames as a reviewer runs it: frames on standard input or in
// a file, one JSON line per delivered record.

#include "support/env.h"
#include "support/qt_printers.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct ProbeRun
{
    int exit_code = -1;
    QStringList lines;
    QString errors;
};

ProbeRun probe(const QStringList& args, const QByteArray& input = QByteArray())
{
    QProcess p;
    p.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-probe"), QStringList{QStringLiteral("frames")} + args);
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    ProbeRun r;
    r.exit_code = p.exitCode();
    r.errors = QString::fromUtf8(p.readAllStandardError());
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            r.lines.append(QString::fromUtf8(line));
    return r;
}

}

TEST(ProbeFrames, refusesWhatTheProgramWouldNotConnect)
{
    struct Case
    {
        QStringList args;
        QString error;
    };
    const QList<Case> cases = {
        {{}, QStringLiteral("--url is required")},
        {{QStringLiteral("--url"), QStringLiteral("ws://127.0.0.9:1/unknown")}, QStringLiteral("no adapter for this URL")},
        {{QStringLiteral("--url"), QStringLiteral("ws://127.0.0.9:1/x"), QStringLiteral("--provider"),
          QStringLiteral("orvane")},
         QStringLiteral("--provider is nerith or vedad")},
    };
    for (const Case& c : cases) {
        const ProbeRun run = probe(c.args, "heartbeat\n");
        EXPECT_EQ(run.exit_code, 2) << c.error.toStdString();
        EXPECT_TRUE(run.errors.contains(c.error)) << run.errors.toStdString();
        EXPECT_TRUE(run.lines.isEmpty());
    }
}
