#pragma once

// A stand-in for a service adapter in end-to-end runs: every frame carries the
// record itself ({"record": {...}}) or, as an aggregate snapshot, a list of
// them ({"type": "all", "items": [...]}). Header-only so that benchmarks can
// use it too.

#include "adapters/base_adapter.h"

namespace velmora::test {

class RecordEchoAdapter : public BaseAdapter, public ParseAllSourcesCapable
{
public:
    using BaseAdapter::BaseAdapter;

    QVariant parse(const Json& raw) override
    {
        if (!raw.is_object() || !raw.contains("record"))
            return {};
        return json_to_variant(raw["record"]);
    }
    ParsedDataList parse_all_sources(const Json& raw) override
    {
        ParsedDataList out;
        const Json* items
            = raw.is_array() ? &raw : (raw.is_object() && raw.contains("items") ? &raw["items"] : nullptr);
        if (!items)
            return out;
        for (const Json& item : *items)
            out << json_to_variant(item).toMap();
        return out;
    }
    QString get_message_type(const ParsedData& r) const override
    {
        return r.value(QStringLiteral("type")).toString();
    }

    static void install(const char* class_name)
    {
        register_adapter_class(QString::fromLatin1(class_name), [](const QString& name, const QString& url) {
            return std::make_unique<RecordEchoAdapter>(name, url);
        });
    }
};

}
