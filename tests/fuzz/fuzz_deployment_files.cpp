// endpoints.json or installation.json (VELMORA_FUZZ_FILE) as read at start.

#include "fuzz_support.h"

#include "config/endpoints.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytes_of(data, size);
    // The macro is fixed at build time, so one binary exercises one parser; a name other than
    // installation.json selects the endpoint table. Parsed values are discarded, since only
    // surviving the input matters.
    if (QLatin1String(VELMORA_FUZZ_FILE) == QLatin1String("installation.json")) {
        (void)installation_values_from(bytes);
        return 0;
    }
    (void)endpoint_table_from(bytes);
    return 0;
}
