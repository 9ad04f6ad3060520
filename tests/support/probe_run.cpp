/*
 * Runs the probe program once, feeding its input and collecting its output after it ends.
 */
#include "support/probe_run.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace velmora::test {

ProbeRun run_probe(const QString& command, const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-probe"), QStringList { command } + args);
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(input);
    // Closing the channel gives the probe end of input.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    ProbeRun r;
    r.exit_code = p.exitCode();
    r.errors = QString::fromUtf8(p.readAllStandardError());
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        // Output ending in a newline splits into a last, empty piece.
        if (!line.isEmpty())
            r.lines.append(QString::fromUtf8(line));
    }
    return r;
}

}
