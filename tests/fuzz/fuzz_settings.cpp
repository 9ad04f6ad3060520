// The settings file as the program reads it at start and merges it at a save.

#include "fuzz_support.h"

#include "config/config.h"

#include <QDir>

using namespace velmora;

namespace {

MachineInfo machine()
{
    return { [] { return qint64(8192); }, [] { return 4; } };
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString dir = QDir(fuzz::home()).filePath(QStringLiteral("settings"));
    fuzz::write_file(dir + QStringLiteral("/settings.json"), fuzz::bytes_of(data, size));
    // The load writes back what is missing; the save then merges into the
    // file as the load left it.
    Config config(dir, machine());
    config.ws_urls();
    config.save_config();
    return 0;
}
