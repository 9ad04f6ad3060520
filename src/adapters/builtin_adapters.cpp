/*
 * Fills the adapter registry with the concrete adapter classes, so that create_adapter can build
 * one from its class name. Each entry pairs a name with a factory that constructs the class from a
 * source name and URL. The registry runs the list once, on its first use, before any other
 * registration is stored, so a later one under the same name replaces the built-in.
 */
#include "adapters/base_adapter.h"
#include "adapters/custom_adapter.h"
#include "adapters/eqsc_adapter.h"
#include "adapters/krel_adapter.h"
#include "adapters/nerith_adapter.h"
#include "adapters/nerith_typhoon_http_adapter.h"
#include "adapters/nowquake_cencint_adapter.h"
#include "adapters/openquake_api_adapter.h"
#include "adapters/p2pquake_adapter.h"
#include "adapters/p2pquake_tsunami_adapter.h"
#include "adapters/p2pquake_ws_adapter.h"
#include "adapters/vedad_adapter.h"
#include "adapters/wolfx_adapter.h"

namespace velmora {

void register_adapter_class_unlocked(const QString& class_name, AdapterFactory factory);

namespace {
template <class Adapter> [[maybe_unused]] void add(const char* class_name)
{
    // The registry mutex is already held during seeding and is not recursive, so the locking
    // register_adapter_class would deadlock here.
    register_adapter_class_unlocked(QString::fromLatin1(class_name),
        [](const QString& name, const QString& url) -> std::unique_ptr<BaseAdapter> {
            return std::make_unique<Adapter>(name, url);
        });
}
}

// The adapter classes this build offers, one line each:
//     add<WolfxAdapter>("WolfxAdapter");
void register_builtin_adapters()
{
    add<NerithProjectAdapter>("NerithProjectAdapter");
    add<WolfxAdapter>("WolfxAdapter");
    add<P2PQuakeAdapter>("P2PQuakeAdapter");
    add<P2PQuakeTsunamiAdapter>("P2PQuakeTsunamiAdapter");
    add<P2PQuakeWebSocketAdapter>("P2PQuakeWebSocketAdapter");
    add<KrelAdapter>("KrelAdapter");
    add<NowquakeCencintAdapter>("NowquakeCencintAdapter");
    add<NerithTyphoonHttpAdapter>("NerithTyphoonHttpAdapter");
    add<OpenQuakeApiAdapter>("OpenQuakeApiAdapter");
    add<EqscAdapter>("EqscAdapter");
    add<CustomAdapter>("CustomAdapter");
    add<VedadAdapter>("VedadAdapter");
}

}
