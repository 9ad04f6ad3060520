/*
 * Compares hosts in lower case, with host_of as the shared parser behind the URL tests.
 */
#include "base/url_utils.h"

#include <QHostAddress>
#include <QUrl>

namespace velmora::url {

bool is_loopback_host(const QString& host)
{
    QString h = host.trimmed().toLower();
    if (h == QLatin1String("localhost"))
        return true;
    // QHostAddress takes IPv6 text without brackets, so [::1] is reduced to ::1 first.
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    QHostAddress addr;
    return addr.setAddress(h) && addr.isLoopback();
}

QString host_of(const QString& url)
{
    return QUrl(url.trimmed()).host().toLower();
}

bool on_host(const QString& url, const QString& host)
{
    const QString h = host_of(url);
    return !h.isEmpty() && !host.isEmpty() && h == host.toLower();
}

bool on_domain(const QString& url, const QString& domain)
{
    const QString h = host_of(url);
    const QString d = domain.toLower();
    // The added dot keeps notexample.com from matching example.com, while api.example.com does
    // match.
    return !h.isEmpty() && !d.isEmpty() && (h == d || h.endsWith(QLatin1Char('.') + d));
}

QString without_trailing_slash(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

}
