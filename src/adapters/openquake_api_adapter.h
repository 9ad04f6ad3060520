#pragma once

#include "adapters/base_adapter.h"

#include <QStringList>

namespace velmora {

// The PancakesAPI aggregate socket: GlobalQuake early warnings, NMEFC
// tsunami, wave and storm-surge alerts and CMA weather warnings, one record
// per frame at most. Station, status and cluster traffic is dropped. It keeps
// no state between frames: every frame that passes yields a record.
class OpenQuakeApiAdapter : public BaseAdapter
{
public:
    using BaseAdapter::BaseAdapter;

    QVariant parse(const Json& raw) override;
    QString get_message_type(const ParsedData& record) const override;
};

namespace openquake {

// The source types this feed files under their own name.
const QStringList& direct_source_types();

// Tags removed, white space runs made one blank, trimmed.
QString html_to_text(const QString& text);

}

}
