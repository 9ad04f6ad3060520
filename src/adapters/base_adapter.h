#pragma once

#include "record/parsed_data.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// Wire frames keep member order and the integer/real distinction.
using Json = nlohmann::ordered_json;

// Turns one service's frames into the common record. Adapters are pure: bytes
// in, records out, no sockets. One instance serves one connection and is used
// by one thread at a time, so it needs no lock of its own.
class BaseAdapter
{
public:
    BaseAdapter(QString source_name, QString source_url);
    virtual ~BaseAdapter();

    BaseAdapter(const BaseAdapter&) = delete;
    BaseAdapter& operator=(const BaseAdapter&) = delete;

    // `raw` is the decoded frame (a map or a list), or a JSON string holding
    // the frame text. The result is an invalid QVariant for nothing, a
    // QVariantMap for one record, or a QVariantList of records (adapters whose
    // frames carry several records return the first from here instead and
    // offer parse_all / parse_all_sources).
    virtual QVariant parse(const Json& raw) = 0;

    // "warning", "report" or "weather" for a parsed record.
    virtual QString get_message_type(const ParsedData& record) const = 0;

    // Normalises a time text without zone conversion; unreadable text comes
    // back unchanged.
    static QString format_time(const QString& text, bool include_date = true);

    // The organisation label of source_name; the name itself when unknown.
    QString get_organization_name() const;

    // The record's `type`, or `fallback` when it has none.
    static QString type_or(const ParsedData& record, const QString& fallback);
    // The frame itself, or the frame a text holds (decoded with the bounds
    // of peers' JSON); text that is not JSON gives nothing and the DEBUG line
    // "<tag> JSON 解析失败: <why>".
    static std::optional<Json> decoded_frame(const Json& raw, const QString& tag);

    const QString& source_name() const { return m_source_name; }
    const QString& source_url() const { return m_source_url; }

    // Set by the WebSocket manager on the adapters it creates; it picks the
    // frame-processing branch. Empty on adapters of the HTTP poller.
    const QString& manager_source_type() const { return m_manager_source_type; }
    void set_manager_source_type(const QString& type) { m_manager_source_type = type; }

protected:
    QString m_source_name;
    QString m_source_url;

private:
    QString m_manager_source_type;
};

// Optional operations. A manager probes an adapter for one with offers<T>()
// and uses it only when present.

// Every valid record of a body (custom feed, P2PQuake 551 lists).
class ParseAllCapable
{
public:
    virtual ~ParseAllCapable() = default;
    virtual ParsedDataList parse_all(const Json& raw) = 0;
};

// Every valid record of a snapshot, list response or frame array; empty on failure.
class ParseAllSourcesCapable
{
public:
    virtual ~ParseAllSourcesCapable() = default;
    virtual ParsedDataList parse_all_sources(const Json& raw) = 0;
};

// The records of a bulk frame in two steps: a head for each record, holding
// what its status copy, its filing key and the bulk limit read, and the whole
// record only when asked. A first connect lists hundreds of records and passes
// on a few; the rest need no more than their heads.
struct DeferredRecords
{
    ParsedDataList heads;
    // The whole record that head `i` stands for; nothing when there is none.
    // Empty when the heads are the whole records.
    std::function<std::optional<ParsedData>(int i)> whole;
};

class DeferredBulkCapable
{
public:
    virtual ~DeferredBulkCapable() = default;
    // Nothing when this frame is not read in two steps; `raw` must outlive the result.
    virtual std::optional<DeferredRecords> parse_all_sources_deferred(const Json& raw) = 0;
};

// Text frames to send right after the connection opens, in order.
class OnOpenCommandsCapable
{
public:
    virtual ~OnOpenCommandsCapable() = default;
    virtual QStringList on_open_commands() = 0;
};

// One record fetched over HTTP after each connect; blocking, run on a worker.
class LatestEventFetcher
{
public:
    virtual ~LatestEventFetcher() = default;
    virtual std::optional<ParsedData> fetch_latest_event() = 0;
};

// One record of a start-up history list item.
class SingleItemParser
{
public:
    virtual ~SingleItemParser() = default;
    virtual std::optional<ParsedData> parse_single_item(const Json& item) = 0;
};

// Extra HTTP request headers for the next poll (an access token).
class HeaderProvider
{
public:
    virtual ~HeaderProvider() = default;
    virtual QMap<QByteArray, QByteArray> fetch_headers() = 0;
};

template <class Capability> Capability* offers(BaseAdapter* adapter)
{
    return dynamic_cast<Capability*>(adapter);
}

// Adapter classes by name. The WebSocket manager's URL table and the HTTP
// poller name the class; a class that is not registered gives no adapter, so
// a service whose adapter is not built simply gets no connection.
using AdapterFactory
    = std::function<std::unique_ptr<BaseAdapter>(const QString& source_name, const QString& source_url)>;

// Replaces any earlier factory of the same class (tests install fakes this way).
void register_adapter_class(const QString& class_name, AdapterFactory factory);
void unregister_adapter_class(const QString& class_name);
std::unique_ptr<BaseAdapter> create_adapter(
    const QString& class_name, const QString& source_name, const QString& source_url);
bool is_adapter_class_known(const QString& class_name);

// JSON <-> record values: objects become QVariantMap (member order is lost,
// which records do not need), integers qlonglong, reals double.
QVariant json_to_variant(const Json& value);
Json variant_to_json(const QVariant& value);

}
