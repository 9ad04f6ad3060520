#pragma once

// Adapter of the DuDav aggregate link "/ws/all": about sixty agencies' early
// warnings, reports, moment tensors, intensity reports, tsunami, weather and
// volcano notices, one business frame per message ({"Data": {...}, "source":
// "cenc", "md5": ...}) after a first-connect array of them. Stateless; the
// user's switches are read at every frame.

#include "adapters/base_adapter.h"

#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace velmora {

class Config;

// The service's source names and the internal source type each gives, in
// the service's order ("cea-pr" and "cea_pr" both give `cea-pr`).
const QVector<QPair<QString, QString>>& VEDAD_SOURCE_TO_INTERNAL();
// The internal types whose records are early warnings.
const QSet<QString>& VEDAD_WARNING_INTERNAL();
const QSet<QString>& VEDAD_CMT_INTERNAL();
const QSet<QString>& VEDAD_FLAT_TSUNAMI_INTERNAL();
// Warnings whose times are Japan time.
const QSet<QString>& VEDAD_UTC9_WARNING();
// Retired sub-sources, ignored whatever the switches say.
const QSet<QString>& VEDAD_SKIP_SOURCES();

// Any value to its trimmed, lower-case text (empty for nothing).
QString normalize_vedad_source(const Json& value);
// The internal type of a source name (letter case, "-" and "_" ignored);
// empty for an empty or unknown name.
QString resolve_vedad_internal_source(const QString& short_name);

// The remarks of a tsunami bulletin's web page; empty when there are none or
// the page cannot be had. Blocking (worker threads only); only http and
// https URLs are fetched.
QString fetch_tsunami_remarks(const QString& url);
// The remarks within a page's text nodes.
QString tsunami_remarks_from_text(const QStringList& text_nodes);

class VedadAdapter : public BaseAdapter, public ParseAllSourcesCapable
{
public:
    // `config` null: the process-wide configuration.
    VedadAdapter(const QString& source_name, const QString& source_url, Config* config = nullptr);

    QVariant parse(const Json& raw) override;
    ParsedDataList parse_all_sources(const Json& raw) override;
    QString get_message_type(const ParsedData& record) const override;

    // Last path segment of the link, lower case; "all" when it has none.
    const QString& endpoint() const { return m_endpoint; }

    struct Context;

private:
    Context make_context() const;
    std::optional<ParsedData> one_frame(const Json& frame, const Context& ctx) const;
    std::optional<ParsedData> build(const Json& data, const QString& internal, const Context& ctx) const;

    Config* m_config;
    QString m_endpoint;
};

}
