// velmora-probe frames: WebSocket frames or polled HTTP bodies in (one per
// line), the records the program would hand to the display out, made by the
// adapter the program picks for the URL and its own frame processing, with
// the given settings.

#include "probe_command.h"
#include "probe_support.h"

#include "adapters/base_adapter.h"
#include "base/bounded_json.h"
#include "base/clock.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/frame_processing.h"
#include "data_sources/http_polling_manager.h"
#include "data_sources/startup_history.h"
#include "data_sources/ws_config_access.h"
#include "data_sources/ws_url_rules.h"
#include "record/record_keys.h"
#include "utils/text/message_processor.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

namespace velmora::probe {

namespace {

using ordered_json = nlohmann::ordered_json;

struct FramesOptions : CommonOptions
{
    QString url;
    QString provider;
};

bool parse_options(const QStringList& args, FramesOptions& options)
{
    if (!parse_common_options(args, options,
            { { QStringLiteral("--url"), &options.url },
                { QStringLiteral("--provider"), &options.provider } }))
        return false;
    if (options.url.isEmpty()) {
        print_error(QStringLiteral("--url is required"));
        return false;
    }
    if (!options.provider.isEmpty() && options.provider != QLatin1String("nerith")
        && options.provider != QLatin1String("vedad")) {
        print_error(QStringLiteral("--provider is nerith or vedad"));
        return false;
    }
    return true;
}

// JSON text with Python's default separators (", " and ": "), non-ASCII kept.
std::string dumps(const ordered_json& value)
{
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            out += first ? "" : ", ";
            first = false;
            out += ordered_json(it.key()).dump(-1, ' ', false) + ": " + dumps(it.value());
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (size_t i = 0; i < value.size(); ++i)
            out += (i ? ", " : "") + dumps(value[i]);
        return out + "]";
    }
    return value.dump(-1, ' ', false);
}

bool is_control_copy(const ParsedData& record)
{
    return record.contains(control_keys::kParseStatusOnly) || record.contains(control_keys::kWsExpired)
        || record.contains(control_keys::kOrderGate);
}

int run_frames(const QStringList& args)
{
    FramesOptions options;
    if (!parse_options(args, options))
        return 2;

    // The configuration reads the user's folder; the probe gives it a private
    // one so the user's own settings stay untouched.
    ProbeHome home;
    if (!home.ok()) {
        print_error(QStringLiteral("cannot create a temporary settings folder"));
        return 1;
    }
    std::optional<ordered_json> settings = load_settings(options);
    if (!settings)
        return 2;
    if (!options.provider.isEmpty())
        (*settings)["DATA_PROVIDER"] = options.provider.toStdString();
    // The DuDav link is off until its master switch is on; asking for the
    // provider means wanting its frames, unless the settings say otherwise.
    if (options.provider == QLatin1String("vedad")) {
        ordered_json& switches = (*settings)["ENABLED_SOURCES"];
        if (!switches.is_object())
            switches = ordered_json::object();
        if (!switches.contains(VEDAD_MASTER_KEY.toStdString()))
            switches[VEDAD_MASTER_KEY.toStdString()] = true;
    }
    if (!home.write_settings(*settings)) {
        print_error(QStringLiteral("cannot write the settings"));
        return 1;
    }
    quiet_console_logging();
    // Adapters read their switches from the process configuration, so the
    // probe uses that one instance (it loads from the private HOME above).
    Config& config = Config::instance();
    set_display_zone_source([&config]() { return config.gui_config().timezone; });

    if (!apply_now(options.now))
        return 2;

    // The P2PQuake history URL is fetched once at start-up, not dialled: each
    // input line is one history reply.
    const bool history
        = ws_rules::normalize(options.url) == ws_rules::normalize(P2PQUAKE_HISTORY_AGGREGATE_URL);
    // A polled HTTP document (the typhoon document): each input line is one body.
    const HttpAdapterChoice http_choice
        = history ? HttpAdapterChoice {} : http_adapter_choice(config, options.url);
    const bool polled = !http_choice.class_name.isEmpty();
    std::unique_ptr<BaseAdapter> adapter;
    if (polled)
        adapter = create_adapter(http_choice.class_name, http_choice.source_name, options.url);
    else if (!history)
        adapter = ws_rules::create_ws_adapter(options.url, config.custom_data_source_url());
    if (!adapter && !history) {
        print_error(QStringLiteral("no adapter for this URL: %1").arg(options.url));
        return 2;
    }

    QFile input;
    if (!open_input(input, options.input_file))
        return 2;

    TranslationService::Options translation;
    translation.cache_file
        = QDir(home.path()).filePath(QStringLiteral(".config/velmora/translation_cache.json"));
    MessageProcessor processor(
        MessageProcessor::ConfigSource { [&config]() { return config.message_config(); },
            [&config]() { return config.translation_config(); } },
        translation);

    const WsConfigAccess access(config);
    const QString name = access.source_name(options.url);
    const FrameServices services = FrameServices::defaults(config);
    const MessageCallback print_record = [&processor](const QString& key, const ParsedData& record) {
        ordered_json out = ordered_json::object();
        out["source"] = key.toStdString();
        out["record"] = variant_to_json(record);
        out["text"] = nullptr;
        out["color"] = nullptr;
        if (!is_control_copy(record)) {
            if (const std::optional<FormattedRecord> formatted = format_record(processor, record)) {
                out["text"] = formatted->text.toStdString();
                out["color"] = formatted->colour.toStdString();
            }
        }
        print_line(QString::fromStdString(dumps(out)));
    };

    while (!input.atEnd()) {
        QByteArray line = input.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        if (history) {
            const std::optional<ordered_json> reply = bounded_json::parse<ordered_json>(
                std::string_view(line.constData(), std::size_t(line.size())), bounded_json::peer_options());
            if (reply && reply->is_array())
                deliver_p2p_history(*reply, config, print_record);
            else
                print_error(QStringLiteral("a history reply is a JSON array"));
            continue;
        }
        if (polled) {
            for (const auto& [key, record] :
                http_body_records(*adapter, decode_http_body(line), http_choice.source_name))
                print_record(key, record);
            continue;
        }
        const FrameContext ctx = access.frame_context(options.url, name, adapter->manager_source_type());
        const FrameResult result
            = process_frame(FeedFrame::from_text(QString::fromUtf8(line)), *adapter, ctx, services);
        deliver_frame_result(result, name, print_record, services);
    }
    if (processor.translator())
        processor.translator()->wait_for_saves();
    clock::clear_override();
    return 0;
}

const Registration registration { Command {
    QStringLiteral("frames"),
    QStringLiteral("frames --url URL [--settings FILE] [--provider nerith|vedad] [--tz ZONE] "
                   "[--now \"YYYY-MM-DD HH:MM:SS\"] [FILE]"),
    run_frames,
} };

}

}
