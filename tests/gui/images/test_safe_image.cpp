// Capped decoding of user and downloaded pictures: size test before
// decoding, reduced decode of long edges, EXIF orientation.

#include "gui/images/safe_image.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "support/settings_files.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray be32(quint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, reinterpret_cast<uchar*>(out.data()));
    return out;
}

// A small PNG whose header claims `w` x `h` pixels (a decompression bomb).
QByteArray png_claiming(quint32 w, quint32 h)
{
    QByteArray png = encoded(QImage(4, 4, QImage::Format_RGB32), "PNG");
    // The IHDR chunk follows the 8-byte signature: length, type, 13 bytes of data, CRC.
    QByteArray ihdr = "IHDR" + be32(w) + be32(h) + png.mid(8 + 8 + 8, 5);
    return png.left(8) + be32(13) + ihdr + be32(crc32(ihdr)) + png.mid(8 + 25);
}

// A JPEG with an EXIF block saying "rotate 90 degrees clockwise to view".
QByteArray jpeg_stored_sideways(const QImage& image)
{
    const QByteArray jpeg = encoded(image, "JPEG");
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2); // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12); // Orientation = 6
    tiff += QByteArray(4, '\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char((payload.size() + 2) >> 8);
    app1 += char((payload.size() + 2) & 0xFF);
    return jpeg.left(2) + app1 + payload + jpeg.mid(2);
}

QImage two_colour(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

} // namespace

TEST(SafeImage, longEdgeIsCappedBeforeDecoding)
{
    struct Case
    {
        QSize stored;
        QSize expected;
    };
    for (const Case& c : { Case { { 9000, 3000 }, { 8192, 2730 } }, Case { { 12000, 9000 }, { 8192, 6144 } },
             Case { { 8192, 100 }, { 8192, 100 } }, Case { { 3000, 9000 }, { 2730, 8192 } },
             Case { { 100000, 5 }, { 8192, 1 } } })
        EXPECT_EQ(capped_decode_size(c.stored, MAX_IMAGE_EDGE_PX), c.expected) << c.stored.width();

    // The reader decodes at the reduced size itself (a small cap keeps the fixture small).
    const QString dir = test::make_temp_dir();
    for (const char* format : { "PNG", "JPEG" }) {
        const QString path = dir + QStringLiteral("/wide.") + QString::fromLatin1(format).toLower();
        test::write_file(path, encoded(two_colour(900, 300), format));
        const auto image = load_qimage_capped(path, 819);
        ASSERT_TRUE(image) << format;
        EXPECT_EQ(image->size(), QSize(819, 273)) << format;
        const auto from_bytes = load_qimage_from_bytes_capped(encoded(two_colour(900, 300), format), 819);
        ASSERT_TRUE(from_bytes) << format;
        EXPECT_EQ(from_bytes->size(), QSize(819, 273)) << format;
    }
}

TEST(SafeImage, encodedSizeCapIsTestedFirst)
{
    const QString dir = test::make_temp_dir();
    // Trailing bytes after the PNG's end are ignored by the decoder, so a
    // small picture can be padded to any file size.
    const QByteArray png = encoded(two_colour(20, 10), "PNG");
    QByteArray exact = png;
    exact.append(QByteArray(int(MAX_IMAGE_BYTES - png.size()), '\0'));
    test::write_file(dir + QStringLiteral("/exact.png"), exact);
    test::write_file(dir + QStringLiteral("/over.png"), exact + '\0');

    test::LogCapture log;
    EXPECT_TRUE(load_qimage_capped(dir + QStringLiteral("/exact.png")));
    EXPECT_FALSE(load_qimage_capped(dir + QStringLiteral("/over.png")));
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("图片过大已跳过 (40.0MB > 40MB): ")))
        << log.lines().join('\n').toStdString();

    EXPECT_TRUE(load_qimage_from_bytes_capped(exact));
    EXPECT_FALSE(load_qimage_from_bytes_capped(exact + '\0'));
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("图片数据过大已跳过 (40.0MB > 40MB)")));
}

TEST(SafeImage, hugeDeclaredPictureIsRefusedBeforeDecoding)
{
    const QString path = test::make_temp_dir() + QStringLiteral("/bomb.png");
    const QByteArray bomb = png_claiming(30000, 30000);
    test::write_file(path, bomb);
    test::LogCapture log;
    EXPECT_FALSE(load_qimage_capped(path));
    EXPECT_FALSE(load_qimage_from_bytes_capped(bomb));
    EXPECT_EQ(
        log.messages(LogLevel::Warning).filter(QStringLiteral("图片尺寸过大已跳过 (30000x30000)")).size(), 2)
        << log.lines().join('\n').toStdString();
    // Refused by its size, not by a failed decode.
    EXPECT_FALSE(log.contains(QStringLiteral("图片解码失败")));
}

TEST(SafeImage, sidewaysPhotoComesBackUpright)
{
    const QString path = test::make_temp_dir() + QStringLiteral("/sideways.jpg");
    test::write_file(path, jpeg_stored_sideways(two_colour(40, 20)));
    const auto image = load_qimage_capped(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(20, 40));
    // Turned clockwise: the red left half is now on top.
    const QRgb top = image->pixel(10, 5);
    const QRgb bottom = image->pixel(10, 35);
    EXPECT_GT(qRed(top), 200);
    EXPECT_LT(qGreen(top), 80);
    EXPECT_GT(qGreen(bottom), 200);
}

TEST(SafeImage, missingOrUndecodableGivesNothing)
{
    const QString dir = test::make_temp_dir();
    test::write_file(dir + QStringLiteral("/text.png"), "not a picture");
    test::LogCapture log;
    EXPECT_FALSE(load_qimage_capped(dir + QStringLiteral("/absent.png")));
    EXPECT_FALSE(load_qimage_capped(dir)); // a folder
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(load_qimage_capped(dir + QStringLiteral("/text.png")));
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("图片解码失败: ")));
    EXPECT_FALSE(load_qimage_from_bytes_capped(QByteArray()));
    EXPECT_FALSE(load_qimage_from_bytes_capped("not a picture"));
}
