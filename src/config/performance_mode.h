#pragma once

#include <QString>

namespace velmora {

// The stored performance mode in canonical form: trimmed, lower case;
// "standard" (older files) is "medium"; unknown and empty values are "medium".
QString normalize_performance_mode(const QString& mode);

}
