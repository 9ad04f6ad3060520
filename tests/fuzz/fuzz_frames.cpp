// One link's frames through the program's own path: the adapter the program
// picks for the URL, frame processing, delivery, then the display formatter
// on every record. VELMORA_FUZZ_LINK names the link.

#include "fuzz_support.h"

#include "adapters/base_adapter.h"
#include "base/bounded_json.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/frame_processing.h"
#include "data_sources/startup_history.h"
#include "data_sources/ws_config_access.h"
#include "data_sources/ws_url_rules.h"
#include "record/record_keys.h"
#include "utils/text/message_processor.h"

#include <QDir>

#include <memory>

using namespace velmora;

namespace {

struct Link
{
    QString url;
    bool history = false; // one start-up history reply per input
    bool wolfx = false; // the link also asks whether a frame answers a query
};

// The last return is the fallback: a name that matches none of the tests selects the history URL,
// which needs no adapter.
Link link_of(const QString& name)
{
    if (name == QLatin1String("wolfx"))
        return { WOLFX_ALL_EEW_URL, false, true };
    if (name == QLatin1String("nerith"))
        return { NERITH_PROJECT_ALL_URL, false, false };
    if (name == QLatin1String("p2pquake"))
        return { P2PQUAKE_WSS_URL, false, false };
    return { P2PQUAKE_HISTORY_AGGREGATE_URL, true, false };
}

// State built once and shared by all inputs, so whatever the adapter or processor remembers from
// one input is still there for the next.
struct Rig
{
    Config& config = Config::instance();
    Link link;
    // Stays null for the history link, whose replies bypass frame processing.
    std::unique_ptr<BaseAdapter> adapter;
    std::unique_ptr<MessageProcessor> processor;
    std::unique_ptr<WsConfigAccess> access;
    FrameServices services;
    QString name;
    MessageCallback format;
};

// The static initializer runs on the first call only. The rig is never deleted, so the raw
// pointers and references held by its callbacks stay valid until the process ends.
Rig& rig()
{
    static Rig* r = [] {
        fuzz::init();
        auto* rig = new Rig;
        rig->link = link_of(QStringLiteral(VELMORA_FUZZ_LINK));
        Config& config = rig->config;
        // The timezone is read from the configuration at each call, not fixed here.
        set_display_zone_source([&config]() { return config.gui_config().timezone; });
        if (!rig->link.history)
            rig->adapter = ws_rules::create_ws_adapter(rig->link.url, config.custom_data_source_url());
        TranslationService::Options translation;
        translation.cache_file = QDir(fuzz::home()).filePath(QStringLiteral("translation_cache.json"));
        rig->processor = std::make_unique<MessageProcessor>(
            MessageProcessor::ConfigSource { [&config]() { return config.message_config(); },
                [&config]() { return config.translation_config(); } },
            translation);
        rig->access = std::make_unique<WsConfigAccess>(config);
        rig->services = FrameServices::defaults(config);
        // Needs the access object created above, so the order of these steps matters.
        rig->name = rig->access->source_name(rig->link.url);
        MessageProcessor* processor = rig->processor.get();
        rig->format = [processor](const QString&, const ParsedData& record) {
            // Control records are recognised by the mere presence of a key, whatever its value,
            // and are not meant for display.
            if (record.contains(control_keys::kParseStatusOnly) || record.contains(control_keys::kWsExpired)
                || record.contains(control_keys::kOrderGate))
                return;
            if (!processor->format_message(record))
                return;
            // A record without a type is coloured as "report".
            const QString type
                = record.contains(keys::type) ? py::str(record.value(keys::type)) : QStringLiteral("report");
            // Both forms are called, with and without the record, so that each lookup path runs;
            // the colours are dropped.
            processor->get_message_color(type, &record);
            processor->get_message_color(type, nullptr);
        };
        return rig;
    }();
    return *r;
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Builds the rig before the first input, keeping set-up out of the fuzzed calls.
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Rig& r = rig();
    const QByteArray bytes = fuzz::bytes_of(data, size);
    if (r.link.history) {
        // Input that fails to parse, or parses to something other than an array, ends here without
        // delivery.
        const std::optional<Json> reply = bounded_json::parse<Json>(
            std::string_view(bytes.constData(), std::size_t(bytes.size())), bounded_json::peer_options());
        if (reply && reply->is_array())
            deliver_p2p_history(*reply, r.config, r.format);
        return 0;
    }
    if (!r.adapter)
        return 0;
    // Built anew for each input through the config access, while the adapter is reused.
    const FrameContext ctx = r.access->frame_context(r.link.url, r.name, r.adapter->manager_source_type());
    const QString text = QString::fromUtf8(bytes);
    // Each input is processed twice, as a text frame and as a binary one. Decoding replaces
    // invalid UTF-8 in the text, so only the binary frame carries such bytes unchanged. The text
    // frame goes first through the same adapter, and its result is delivered before the binary
    // frame is processed.
    for (const FeedFrame& frame : { FeedFrame::from_text(text), FeedFrame::from_bytes(bytes) }) {
        const FrameResult result = process_frame(frame, *r.adapter, ctx, r.services);
        deliver_frame_result(result, r.name, r.format, r.services);
    }
    if (r.link.wolfx)
        wolfx_frame_is_query_response(text, *r.adapter);
    return 0;
}
