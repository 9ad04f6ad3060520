#pragma once

#include "adapters/base_adapter.h"
#include "record/parsed_data.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora {

class Config;

// The one entry from the feed managers into the display: (source key, record).
// Called on the feed threads; it must hand the pair over and return at once.
using MessageCallback = std::function<void(const QString& source_key, const ParsedData& record)>;

// One received WebSocket frame.
struct FeedFrame
{
    bool binary = false;
    QString text; // text frames
    QByteArray bytes; // binary frames

    static FeedFrame from_text(const QString& t) { return FeedFrame { false, t, {} }; }
    static FeedFrame from_bytes(const QByteArray& b) { return FeedFrame { true, {}, b }; }
    // Length as the receive log reports it.
    int length() const { return binary ? bytes.size() : text.size(); }
};

// What frame processing needs to know about the link and the settings, read
// afresh at every frame.
struct FrameContext
{
    QString source_name; // the connection's SourceName
    QString url; // as configured (the key), never the dialled one
    QString manager_type; // the adapter's manager source type
    bool vedad_url = false;
    bool vedad_cea_endpoint = false;
    bool custom_url = false;
    bool url_enabled = true;
    QString performance_mode = QStringLiteral("standard");
};

// Replaceable shared rules the processing calls (the bulk limiter of the
// memory policy and the warning validity rule); defaults use the real ones.
struct FrameServices
{
    // Indices of the records passed on, in display order.
    std::function<QList<int>(const ParsedDataList&, const QString& mode)> limit_bulk;
    // Remaining validity in seconds of a warning; nothing when its origin
    // time is unusable.
    std::function<std::optional<double>(const ParsedData&)> validity_remaining;

    // The real rules, reading the message settings of `config` at each call.
    static FrameServices defaults(Config& config);
};

enum class HealthMark
{
    None,
    Heartbeat,
    Ping,
    Pong,
};

// One call of the message callback that processing decided on.
struct Delivery
{
    enum class Kind
    {
        StatusCopy, // straight to the callback
        Record, // through the expired-warning rule
        OrderGate, // marker; a failure is only a DEBUG line
    };
    Kind kind = Kind::Record;
    QString key;
    ParsedData record;
};

// The result of the off-thread part of processing one frame. The connection
// applies it on its own thread, in order: health mark, control frame,
// deliveries.
struct FrameResult
{
    HealthMark mark = HealthMark::None;
    bool vedad_control = false; // hand `control` to the DuDav control handler
    Json control;
    QList<Delivery> deliveries;
};

// Steps of frame processing that may run on a worker thread: control frames,
// JSON decoding with the sanitiser, the adapter call and the per-manager
// branches, source keys, marks and the bulk limit. Never throws; failures are
// logged and give an empty result.
FrameResult process_frame(
    const FeedFrame& frame, BaseAdapter& adapter, const FrameContext& context, const FrameServices& services);

// Delivers a result through the callback on the calling thread. A failing
// callback ends the frame's deliveries with the processing ERROR line.
void deliver_frame_result(const FrameResult& result, const QString& source_name,
    const MessageCallback& callback, const FrameServices& services);

// The expired-warning rule: an expired warning reaches the callback only as
// a copy marked `_ws_expired`. Throws what the callback throws.
void dispatch_parsed_message(const ParsedData& record, const QString& key, const MessageCallback& callback,
    const FrameServices& services);

// Removes control characters and leading zeros of "updates" members so that
// a frame some feeds send almost-JSON decodes.
QString sanitize_json_text(const QString& text);

// Decodes a frame text, sanitising once on failure; nothing when it stays
// unreadable.
std::optional<Json> decode_frame_json(const QString& text, bool allow_sanitize = true);

// The key under which the display files a record: source type, raw source,
// update source, organisation, else the connection's name.
QString source_key_of(const ParsedData& record, const QString& default_name);

// The bulk limiter with its log line: indices of the records passed on, every
// index when it fails.
QList<int> apply_bulk_dispatch_limit(
    const ParsedDataList& records, const QString& mode, const FrameServices& services);

// Wolfx query commands.
const QStringList& wolfx_all_eew_query_commands_base();
const QStringList& wolfx_cwa_eew_query_commands();
QStringList wolfx_all_eew_query_commands(const QVariantMap& enabled_sources);

// Whether a frame answers a Wolfx query command.
bool wolfx_frame_is_query_response(const QString& text, BaseAdapter& adapter);

// Python-style text of a JSON scalar (`str(value)`), used for the type tests.
QString json_scalar_text(const Json& value);

}
