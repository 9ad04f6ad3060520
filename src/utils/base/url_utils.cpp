/*
 * Decides whether a host name means this machine, by literal name or address parsing alone,
 * without a DNS lookup.
 */
#include "utils/base/url_utils.h"

#include <QHostAddress>

namespace velmora::url {

bool is_loopback_host(const QString& host)
{
    QString h = host.trimmed().toLower();
    if (h == QLatin1String("localhost"))
        return true;
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    QHostAddress addr;
    return addr.setAddress(h) && addr.isLoopback();
}

}
