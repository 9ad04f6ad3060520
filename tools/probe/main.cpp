/*
 * Entry point that picks a subcommand from the registered list and returns its exit code. The list
 * is consulted twice: first on the raw arguments, to decide which kind of Qt application to
 * create, then on Qt's own argument list to run the command.
 */
#include "probe_command.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <memory>

using velmora::probe::Command;
using velmora::probe::commands;

namespace {

void print_usage()
{
    std::fprintf(stderr, "usage:\n");
    // A copy is sorted because the registry is read-only here and its order depends on static
    // initialisation across files.
    std::vector<Command> sorted = commands();
    std::sort(
        sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    for (const Command& c : sorted)
        std::fprintf(stderr, "  velmora-probe %s\n", c.usage.toUtf8().constData());
}

}

int main(int argc, char** argv)
{
    const Command* gui_command = nullptr;
    for (const Command& c : commands()) {
        if (argc > 1 && c.needs_gui && c.name == QString::fromLocal8Bit(argv[1]))
            gui_command = &c;
    }
    // The platform is read while QGuiApplication is constructed, so it has to be set before that.
    if (gui_command && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(
        gui_command ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QStringLiteral("--help") || args.first() == QStringLiteral("-h")) {
        print_usage();
        return args.isEmpty() ? 2 : 0;
    }
    const QString name = args.takeFirst();
    for (const Command& c : commands()) {
        if (c.name == name)
            return c.run(args);
    }
    velmora::probe::print_error(QStringLiteral("unknown subcommand: %1").arg(name));
    print_usage();
    return 2;
}
