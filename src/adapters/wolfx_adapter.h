#pragma once

#include "adapters/base_adapter.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

namespace velmora {

// Early warnings and earthquake lists of the Wolfx relay: the all_eew link
// (JMA, Sichuan, Fujian, Chongqing, CENC and the two lists) and the cwa_eew
// link (Taiwan). Lists give only their newest entry, once per change.
class WolfxAdapter : public BaseAdapter
{
public:
    using BaseAdapter::BaseAdapter;

    QVariant parse(const Json& raw) override;
    QString get_message_type(const ParsedData& record) const override;

private:
    std::optional<ParsedData> parse_report(const Json& frame, const QString& source_type);
    ParsedData parse_warning(const Json& frame, const QString& source_type);

    // Report source type -> fingerprint of the last list entry delivered.
    QMap<QString, QString> m_last_list_fp;
};

namespace wolfx {

// Early-warning source type -> its parse switch in MESSAGE_CONFIG. The names
// are the switches' historical ones and do not follow the Wolfx type names.
const QVector<QPair<QString, QString>>& parse_flags();
// Source types of the two earthquake lists.
const QStringList& report_types();

// Number reading of the feed: "10km", " 4.5 ", 6 all read; nothing usable
// gives `fallback`.
double to_float(const Json* value, double fallback);

// The JMA forecast-area rows of a `WarnArea` member (one map or a list).
QVariantList extract_warn_areas(const Json& warn_area);

}

}
