#pragma once

// Start-up fetches of two WebSocket feeds that only push what happens after
// the link opens: the P2PQuake history before its link starts, and the
// latest Nowquake report after every open. Both deliver backlog records
// (`_suppress_tts`): shown, but without sound or speech.

#include "adapters/base_adapter.h"
#include "data_sources/frame_processing.h"

namespace velmora {

class Config;

// GETs the P2PQuake history (blocking; worker threads only) and delivers
// its 551/552 items under the two parse switches. Never throws.
void fetch_p2p_initial_http(Config& config, const MessageCallback& callback, double timeout_seconds = 10.0);

// Delivers the items of an already decoded history reply. Returns the
// numbers of earthquake and tsunami records delivered.
QPair<int, int> deliver_p2p_history(const Json& reply, Config& config, const MessageCallback& callback);

// The latest report of the Nowquake adapter (blocking), marked as backlog;
// empty when the adapter has none or cannot fetch. Never throws.
ParsedDataList nowquake_bootstrap_latest(BaseAdapter& adapter, const QString& source_name);

}
