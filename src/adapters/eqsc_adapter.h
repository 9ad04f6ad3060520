#pragma once

#include "adapters/base_adapter.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// One EQSC document, polled over HTTP with a Bearer access token. The newest
// entry of the document becomes at most one record of one of eleven source
// types; repeats are suppressed per source type by a fingerprint. An entry of
// the intensity-report list is resolved into the full report by a second
// request on the poller's thread. The service's framed socket messages are
// read too, but only ever arrive as HTTP bodies that carry a `type`.
class EqscAdapter : public BaseAdapter, public HeaderProvider
{
public:
    // The poller passes the document's scope as the source name; any other
    // name leaves the adapter without a scope of its own.
    explicit EqscAdapter(const QString& source_name = QStringLiteral("eqsc"),
        const QString& source_url = QString(), const QString& http_scope = QString());

    QVariant parse(const Json& raw) override;
    QString get_message_type(const ParsedData& record) const override;
    QMap<QByteArray, QByteArray> fetch_headers() override;

    // The full CENC intensity report of one event; blocking.
    std::optional<ParsedData> fetch_intensity_detail(
        const QString& event_id, const QString& login_key, double timeout_seconds = 12.0);

    const QString& http_scope() const { return m_http_scope; }

private:
    std::optional<ParsedData> route(const Json& body);
    std::optional<ParsedData> build_under_scope(const Json& payload, const QString& scope);
    std::optional<ParsedData> resolve_intensity_list(const Json& entry, const QString& fingerprint);
    // Delivers `fingerprint` once per slot.
    bool is_new(QMap<QString, QString>& slots, const QString& slot, const QString& fingerprint);

    QString m_http_scope;
    QMap<QString, QString> m_last_fingerprint;
    QMap<QString, QString> m_last_warning_identity;
};

namespace eqsc {

// Scope -> source type, or "" for an unknown scope (digits at the end of an
// unknown scope are dropped first: any "eqlistUSGS" plus digits is USGS).
QString source_type_of_scope(const QString& scope);
bool is_known_scope(const QString& scope);
// The eleven source types, filed under their own name.
const QStringList& direct_source_types();
// Source type -> its parse switch.
const QMap<QString, QString>& parse_flags();

// A boolean as it is, or a text such as "1", "yes" or "on" (any case).
bool flag(const Json* value);

// The scope a payload's shape points at, "" when none.
QString infer_scope(const Json& payload);
// The newest list entry of a document (No1, else the lowest numbered), or nullptr.
const Json* newest_entry(const Json& doc);
QString entry_fingerprint(const Json& entry);
// prefix + "_" + the first 16 hex digits of the fingerprint's SHA-256.
QString stable_event_id(const QString& prefix, const QString& fingerprint);

// What a builder made: the record and the text that identifies a repeat.
struct Built
{
    ParsedData record;
    QString fingerprint;
};
// The builder of one source type (not the intensity-report list).
std::optional<Built> build_record(const QString& source_type, const Json& payload);
// The text of a JMA tsunami area list.
QString tsunami_detail_text(const Json& areas);

}

}
