#pragma once

// Adapter of the Nerith aggregate channel "/all": 52 sub-sources (early
// warnings, earthquake reports, Chinese weather warnings, tsunami and volcano
// bulletins) arrive as snapshots, list responses, single pushes and arrays of
// those. The sub-source switches are read again whenever the settings change.

#include "adapters/base_adapter.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>

namespace velmora {

class Config;

const QSet<QString>& NERITH_WARNING_INTERNAL();
const QSet<QString>& NERITH_TSUNAMI_INTERNAL();
const QSet<QString>& NERITH_VOLCANO_INTERNAL();
const QSet<QString>& NERITH_UTC9_SOURCES();

class NerithProjectAdapter : public BaseAdapter, public ParseAllSourcesCapable, public DeferredBulkCapable
{
public:
    // `config` null: the process-wide configuration.
    NerithProjectAdapter(const QString& source_name, const QString& source_url, Config* config = nullptr);

    QVariant parse(const Json& raw) override;
    ParsedDataList parse_all_sources(const Json& raw) override;
    // Earthquake reports of list responses wait as heads; every other record is whole.
    std::optional<DeferredRecords> parse_all_sources_deferred(const Json& raw) override;
    QString get_message_type(const ParsedData& record) const override;

    // The display time of a record's origin for an internal source type.
    static QString parse_origin_time(const Json& record, const QString& internal_type);
    // The internal source type of a short name, empty when it names no sub-source.
    static QString resolve_short_name(const QString& short_name);

private:
    struct Context;
    struct Collector;
    // What a report is known by, read before the rest of it; nothing when the
    // item makes no report. The time is read only `with_time` or where the
    // rest needs it.
    struct ReportIdentity
    {
        QString place;
        QString time;
        QString event_id;
    };
    Context make_context() const;
    ParsedDataList parse_frame_list(const Json& frame, bool* handled);
    void collect_frame_list(const Json& frame, const Context& ctx, Collector& out, bool* handled);
    std::optional<ParsedData> one_frame(const Json& frame, const Context& ctx);
    ParsedDataList list_response(const Json& frame, const Context& ctx);
    void collect_list_response(const Json& frame, const Context& ctx, Collector& out);
    ParsedDataList snapshot(const Json& frame, const Context& ctx);
    std::optional<ParsedData> build(const Json& record, const QString& internal, const Context& ctx);
    std::optional<ParsedData> build_record(const Json& record, const QString& internal, const Context& ctx);
    std::optional<ParsedData> warning_record(const Json& d, const QString& type, const Context& ctx);
    std::optional<ParsedData> report_record(const Json& d, const QString& type, const Context& ctx);
    static std::optional<ReportIdentity> report_identity(const Json& d, const QString& type, bool with_time);
    // The head of a report: the keys its status copy and the bulk limit read.
    static std::optional<ParsedData> report_head(const Json& d, const QString& type);
    std::optional<ParsedData> weather_record(const Json& d, const Context& ctx);
    std::optional<ParsedData> tsunami_record(const Json& d, const QString& type, const Context& ctx);
    std::optional<ParsedData> volcano_record(const Json& d, const QString& type);
    QString fix_place(const QString& name, double lat, double lon, const QString& type, bool warning,
        const Context& ctx) const;
    QString kma_zh_name(double lat, double lon, const Context& ctx) const;

    Config* m_config;
    // The switches of the last frame, kept while the settings stay unchanged.
    mutable std::shared_ptr<const Context> m_context;
    mutable const Config* m_context_config = nullptr;
    mutable std::uint64_t m_context_revision = 0;
};

}
