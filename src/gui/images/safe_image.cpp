/*
 * Loads pictures from a file or from memory as a QImage under limits on encoded bytes, stored
 * pixels and edge length. Both loaders take the same path: check the byte size, open a
 * QImageReader, let apply_edge_cap read the stored size and set a reduced one, then decode. A
 * refusal or failure gives an absent result, so callers need no exception handling for standard
 * exceptions.
 */
#include "gui/images/safe_image.h"

#include "base/logger.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

QString mib_one_decimal(qint64 bytes)
{
    return QString::asprintf("%.1f", bytes / (1024.0 * 1024.0));
}

// Tells the reader the reduced size before it decodes anything; the decoder
// then produces the small picture itself. False when the stored size is too
// large to decode at all.
bool apply_edge_cap(QImageReader& reader, int max_edge, const QString& what)
{
    // The size comes from the picture's header without decoding. If the format does not tell it,
    // the size is invalid, the pixel limit is not applied and no scaled size is set. The product
    // is formed in 64 bits because 65536 x 65536 would overflow an int.
    const QSize stored = reader.size();
    if (stored.isValid() && qint64(stored.width()) * stored.height() > MAX_IMAGE_PIXELS) {
        log_warning(QStringLiteral("图片尺寸过大已跳过 (%1x%2): %3")
                        .arg(stored.width())
                        .arg(stored.height())
                        .arg(what));
        return false;
    }
    const QSize target = capped_decode_size(stored, max_edge);
    if (target != stored)
        reader.setScaledSize(target);
    return true;
}

} // namespace

// Scales both edges by the same factor: 16384 x 4096 with a cap of 8192 has scale 0.5 and gives
// 8192 x 2048. Rounding down keeps the result within the cap, and the minimum of 1 keeps a thin
// strip such as 20000 x 1 from losing its height. A cap of 0 or less means no limit.
QSize capped_decode_size(const QSize& stored, int max_edge)
{
    if (!stored.isValid() || stored.width() <= 0 || stored.height() <= 0)
        return stored;
    const int longest = std::max(stored.width(), stored.height());
    if (max_edge <= 0 || longest <= max_edge)
        return stored;
    const double scale = double(max_edge) / longest;
    return QSize(std::max(1, int(std::floor(stored.width() * scale))),
        std::max(1, int(std::floor(stored.height() * scale))));
}

std::optional<QImage> load_qimage_capped(const QString& path, int max_edge, qint64 max_bytes)
{
    try {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists() || !info.isFile())
            return std::nullopt;
        // A file of exactly max_bytes is still accepted; a larger one is refused before the reader
        // opens it.
        if (info.size() > max_bytes) {
            log_warning(QStringLiteral("图片过大已跳过 (%1MB > %2MB): %3")
                            .arg(mib_one_decimal(info.size()))
                            .arg(max_bytes / (1024 * 1024))
                            .arg(path));
            return std::nullopt;
        }
        QImageReader reader(path);
        // The orientation stored in the picture is applied during read, after the scaling. The cap
        // treats both edges alike, so a quarter turn does not break it.
        reader.setAutoTransform(true);
        if (!apply_edge_cap(reader, max_edge, path))
            return std::nullopt;
        QImage image = reader.read();
        if (image.isNull()) {
            log_debug(QStringLiteral("图片解码失败: %1 %2").arg(path, reader.errorString()));
            return std::nullopt;
        }
        return image;
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("加载图片失败: %1: %2").arg(path, QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

std::optional<QImage> load_qimage_from_bytes_capped(const QByteArray& data, int max_edge, qint64 max_bytes)
{
    try {
        if (data.isEmpty())
            return std::nullopt;
        if (data.size() > max_bytes) {
            log_warning(QStringLiteral("图片数据过大已跳过 (%1MB > %2MB)")
                            .arg(mib_one_decimal(data.size()))
                            .arg(max_bytes / (1024 * 1024)));
            return std::nullopt;
        }
        // The reader keeps a pointer to this buffer, so the buffer is declared first and is
        // destroyed after it.
        QBuffer buffer;
        buffer.setData(data);
        if (!buffer.open(QIODevice::ReadOnly))
            return std::nullopt;
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        if (!apply_edge_cap(reader, max_edge, QStringLiteral("内存图片")))
            return std::nullopt;
        QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        return image;
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("从内存解码图片失败: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

} // namespace velmora
