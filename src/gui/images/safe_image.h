#pragma once

// Decoding of pictures that come from the user or the network. The encoded
// size is checked before anything is decoded, and a picture with a longer
// edge than the cap is decoded directly at a reduced size, so one picture
// never needs more than an 8192-pixel edge in memory.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace velmora {

inline constexpr qint64 MAX_IMAGE_BYTES = 41943040; // 40 MiB
inline constexpr int MAX_IMAGE_EDGE_PX = 8192;
// Largest stored size, in pixels, that is decoded at all. Some decoders (PNG)
// cannot decode at a reduced size and hold the whole picture first, and a
// file of a few hundred bytes can declare any size; past this the picture is
// refused before decoding.
inline constexpr qint64 MAX_IMAGE_PIXELS = 134217728; // 8192 x 16384

// Safe from any thread. Absent for a missing, oversized or undecodable file.
std::optional<QImage> load_qimage_capped(
    const QString& path, int max_edge = MAX_IMAGE_EDGE_PX, qint64 max_bytes = MAX_IMAGE_BYTES);

// The same for encoded bytes in memory (downloaded icons).
std::optional<QImage> load_qimage_from_bytes_capped(
    const QByteArray& data, int max_edge = MAX_IMAGE_EDGE_PX, qint64 max_bytes = MAX_IMAGE_BYTES);

// The size a picture of `stored` size is decoded at under the edge cap.
QSize capped_decode_size(const QSize& stored, int max_edge);

} // namespace velmora
