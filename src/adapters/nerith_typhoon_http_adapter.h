#pragma once

#include "adapters/base_adapter.h"

#include <QString>

namespace velmora {

// The Nerith typhoon document, polled over HTTP: one typhoon report per
// document. Stateless; the poller skips bodies that did not change.
class NerithTyphoonHttpAdapter : public BaseAdapter
{
public:
    NerithTyphoonHttpAdapter(const QString& source_name, const QString& source_url);

    QVariant parse(const Json& raw) override;
    QString get_message_type(const ParsedData& record) const override;

    // "typhoon" for the typhoon document's URL; any other URL gives nothing.
    const QString& http_type() const { return m_http_type; }

private:
    QString m_http_type;
};

}
