#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora {

// Most bytes any decompression may produce; past it the input counts as
// unreadable, so a small hostile frame cannot expand into gigabytes.
inline constexpr qint64 kDecompressedCapBytes = 32LL * 1024 * 1024;

// The content of exactly one Zstandard frame, or nothing with `error` set
// (not a frame, truncated, trailing bytes, or larger than `cap`).
std::optional<QByteArray> zstd_decompress_frame(
    const QByteArray& input, QString* error, qint64 cap = kDecompressedCapBytes);

}
