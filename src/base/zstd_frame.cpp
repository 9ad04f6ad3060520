/*
 * Decompresses a buffer that must hold exactly one zstd frame. The frame's extent and declared
 * size are checked first, then a streaming decoder fills a reused chunk that is appended to the
 * result. A failure at any step returns no value, not partial output.
 */
#include "base/zstd_frame.h"

#include <zstd.h>

#include <memory>

namespace velmora {

namespace {

struct DStreamFree
{
    void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
};

// Lets a caller report and leave in one statement; error may be null.
std::optional<QByteArray> fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

}

std::optional<QByteArray> zstd_decompress_frame(const QByteArray& input, QString* error, qint64 cap)
{
    if (input.isEmpty())
        return fail(error, QStringLiteral("empty input"));
    const std::size_t frame_size = ZSTD_findFrameCompressedSize(input.constData(), std::size_t(input.size()));
    if (ZSTD_isError(frame_size))
        return fail(error, QString::fromUtf8(ZSTD_getErrorName(frame_size)));
    // A second frame counts as trailing data too.
    if (frame_size != std::size_t(input.size()))
        return fail(error, QStringLiteral("trailing data after the frame"));
    // A declared size past the cap is refused before any byte is produced.
    const unsigned long long declared
        = ZSTD_getFrameContentSize(input.constData(), std::size_t(input.size()));
    // A frame may omit its size, so an unknown size passes here and the loop enforces the cap as
    // output arrives.
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR
        && declared > static_cast<unsigned long long>(cap))
        return fail(error, QStringLiteral("decompressed size above the limit"));

    std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
    if (!stream)
        return fail(error, QStringLiteral("out of memory"));
    ZSTD_initDStream(stream.get());
    QByteArray out;
    ZSTD_inBuffer in { input.constData(), std::size_t(input.size()), 0 };
    QByteArray chunk(int(ZSTD_DStreamOutSize()), Qt::Uninitialized);
    std::size_t last = 1;
    // Input can be used up while zstd still holds output, so the loop also runs until last is 0,
    // its mark for a frame fully decoded and flushed.
    while (in.pos < in.size || last != 0) {
        ZSTD_outBuffer o { chunk.data(), std::size_t(chunk.size()), 0 };
        last = ZSTD_decompressStream(stream.get(), &o, &in);
        if (ZSTD_isError(last))
            return fail(error, QString::fromUtf8(ZSTD_getErrorName(last)));
        // Checked before appending, so out never grows beyond cap.
        if (qint64(out.size()) + qint64(o.pos) > cap)
            return fail(error, QStringLiteral("decompressed size above the limit"));
        out.append(chunk.constData(), int(o.pos));
        // All input used and no output this round: the frame is cut short.
        if (in.pos == in.size && last != 0 && o.pos == 0)
            return fail(error, QStringLiteral("truncated frame"));
    }
    return out;
}

}
