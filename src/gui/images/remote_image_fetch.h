#pragma once

// Download of a bar icon from a web address, for the worker threads only (it
// runs a private event loop on the calling thread and sleeps between tries).

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora {

struct RemoteFetchTimings
{
    // For the answer to begin, and then between pieces of the body.
    double timeout_seconds = 12.0;
    int attempts = 3;
    double retry_gap_seconds = 2.0;
};

inline constexpr qint64 kRemoteImageChunkBytes = 262144;

// The body of an http or https address, or absent. Certificates and host
// names are always verified; redirects are followed a few hops but never
// from https to http. A body past `max_bytes` ends the fetch at once, with no
// further try.
std::optional<QByteArray> fetch_remote_image(
    const QString& url, const RemoteFetchTimings& timings = {}, qint64 max_bytes = 41943040);

} // namespace velmora
