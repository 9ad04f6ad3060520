#pragma once

// Small readers for URLs and host names, shared by the catalogue, the feed
// managers and the blocking request, so that every "is this that host" test
// answers the same way.

#include <QString>

namespace velmora::url {

// "localhost", 127.0.0.0/8 and ::1 (bracketed or not).
bool is_loopback_host(const QString& host);

}
