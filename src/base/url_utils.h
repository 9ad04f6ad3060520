#pragma once

// Small readers for URLs and host names, shared by the catalogue, the feed
// managers and the blocking request, so that every "is this that host" test
// answers the same way.

#include <QString>

namespace velmora::url {

// "localhost", 127.0.0.0/8 and ::1 (bracketed or not).
bool is_loopback_host(const QString& host);

// The URL's host in lower case; "" when it has none.
QString host_of(const QString& url);
// The URL's host is `host` (case-insensitive); never true for an empty host.
bool on_host(const QString& url, const QString& host);
// The URL's host is `domain` or one of its subdomains; never true for an empty domain.
bool on_domain(const QString& url, const QString& domain);
// Every trailing "/" removed.
QString without_trailing_slash(QString text);

}
