#pragma once

// Short names of feed endpoints and the organisation labels of sources.

#include <QPair>
#include <QString>
#include <QVector>

namespace velmora {

// The short name of an endpoint URL ("wolfx_all_eew", "nerith", "custom" ...);
// a URL no rule names comes back unchanged. `custom_data_source_url` is the
// configured custom feed (empty for none).
QString get_source_name(const QString& url, const QString& custom_data_source_url = QString());

// The organisation label of a source name or internal source type; a name
// the table lacks comes back unchanged.
QString get_organization_name(const QString& source_name);

// The organisation labels of the source-type table in its order (117 rows).
const QVector<QPair<QString, QString>>& organization_names();

}
