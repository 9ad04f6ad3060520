/*
 * Keeps the list of subcommands, filled by static Registration objects before main looks it up,
 * and the output helpers they share.
 */
#include "probe_command.h"

#include <cstdio>

namespace velmora::probe {

namespace {

std::vector<Command>& registry()
{
    // Created on first use, so a Registration in another file can add to it whatever the static
    // initialisation order.
    static std::vector<Command> list;
    return list;
}

}

const std::vector<Command>& commands()
{
    return registry();
}

Registration::Registration(Command command)
{
    registry().push_back(std::move(command));
}

void print_error(const QString& message)
{
    std::fprintf(stderr, "velmora-probe: %s\n", message.toUtf8().constData());
    std::fflush(stderr);
}

void print_line(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}
