#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velmora::test {

// What one velmora-probe run gave back.
struct ProbeRun
{
    int exit_code = -1;
    QStringList lines; // non-empty standard output lines
    QString errors; // standard error
};

// Runs `velmora-probe <command> <args>` from the build's bin folder with
// `input` on standard input and waits for it to finish.
ProbeRun run_probe(const QString& command, const QStringList& args, const QByteArray& input = QByteArray());

}
