#pragma once

// Settings for runs that dial the Nerith link alone. Header-only so that
// benchmarks can use it too.

#include "config/catalogue.h"
#include "config/config.h"

namespace velmora::test {

// Leaves the Nerith aggregate feed as the only one dialled, with a token the
// loopback server takes and no start-up stagger.
inline void use_nerith_feed_only(ConfigState& st)
{
    st.data_provider = DATA_PROVIDER_NERITH;
    st.enabled_sources.set(NERITH_MASTER_KEY, true);
    st.enabled_sources.set(AUX_SOURCES_MASTER_KEY, false);
    st.enabled_sources.set(KREL_MASTER_KEY, false);
    st.enabled_sources.set(KREL_ALL_URL.get(), false);
    st.enabled_sources.set(NOWQUAKE_CENCINT_WSS_URL.get(), false);
    st.ws_config.nerith_login_token = QStringLiteral("lk_loopback");
    st.ws_config.startup_stagger_seconds = 0;
}

}
