/*
 * Binds the two replaceable frame rules to the memory policy and the warning validity function;
 * `config` is captured by reference, so it must outlive the returned services.
 */
#include "data_sources/frame_processing.h"

#include "config/config.h"
#include "config/memory_policy.h"
#include "utils/scales/warning_validity.h"

namespace velmora {

FrameServices FrameServices::defaults(Config& config)
{
    FrameServices s;
    s.limit_bulk = [](const ParsedDataList& records, const QString& mode) {
        return bulk_dispatch_indices(records, mode);
    };
    s.validity_remaining = [&config](const ParsedData& record) {
        return warning_shock_validity_remaining_seconds(record, config.message_config());
    };
    return s;
}

}
