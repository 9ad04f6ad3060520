/*
 * Reduces a free-form mode text to one of five canonical names, falling back to medium for
 * whatever it does not recognise.
 */
#include "config/performance_mode.h"

namespace velmora {

QString normalize_performance_mode(const QString& mode)
{
    const QString m = mode.trimmed().toLower();
    if (m == QLatin1String("standard"))
        return QStringLiteral("medium");
    for (const char* known : { "low", "medium", "high", "extreme", "custom" }) {
        if (m == QLatin1String(known))
            return m;
    }
    return QStringLiteral("medium");
}

}
