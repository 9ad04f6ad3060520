#pragma once

// Subcommands of velmora-probe. Each lives in its own file and registers
// itself with a static `Registration`, so adding one touches no other file.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace velmora::probe {

struct Command
{
    QString name;
    QString usage; // one line, after "velmora-probe "
    // Arguments after the subcommand name; returns the exit code.
    std::function<int(const QStringList& args)> run;
    // Drawing commands need fonts, so they run under a GUI application
    // (offscreen unless a platform is set).
    bool needs_gui = false;
};

const std::vector<Command>& commands();

struct Registration
{
    explicit Registration(Command command);
};

// Prints "velmora-probe: <message>" to standard error.
void print_error(const QString& message);

// Writes one line (UTF-8, "\n") to standard output and flushes it, so a
// reader on a pipe sees every result as soon as it is made.
void print_line(const QString& line);

}
