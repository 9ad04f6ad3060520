#pragma once

// When a warning on the bar or in the warning buffer has expired: no update
// for too long, its origin-time window passed (with a grace once shown), or
// shown for the minimum display time without an origin time at all.

#include "ticker/message_manager.h"

namespace velmora {

struct MessageConfig;

// Reads the shared clock. Unreadable items count as still valid.
bool warning_still_valid(const MessageItem& item, const MessageConfig& message_config);

}
