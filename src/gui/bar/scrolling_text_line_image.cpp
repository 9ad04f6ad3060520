// The software bar's line cache: the laid-out line is drawn into an image
// once, and each frame blits the visible slice of it. Placing glyphs with
// gamma-corrected blending every frame was most of the bar's CPU time.

#include "gui/bar/scrolling_text_core.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace velmora {

namespace {

// Wider lines are drawn glyph by glyph: their images would cost more memory
// than the frames they save.
constexpr int kMaxLineImageWidth = 16384;

} // namespace

void ScrollingTextCore::set_line_image_cache(bool enabled)
{
    m_line_image_cache = enabled;
    if (!enabled)
        invalidate_line_image();
    m_host->update();
}

void ScrollingTextCore::invalidate_line_image()
{
    for (QImage& image : m_line_images)
        image = QImage();
    // Room for glyphs that reach past their advance or the line height.
    m_line_pad_x = static_cast<int>(std::ceil(m_text_height / 4.0)) + 1;
    m_line_pad_y = static_cast<int>(std::ceil(m_text_height / 8.0)) + 1;
    m_line_ink_top = 0;
    m_line_ink_bottom = -1;
}

std::pair<double, double> ScrollingTextCore::line_origins(double start) const
{
    if (m_current_image.isNull())
        return { start, start };
    if (m_image_after_text)
        return { start, start + m_cached_text_width + 10 };
    return { start + m_cached_image_width, start };
}

void ScrollingTextCore::note_ink_rows(const QImage& image, QRgb background)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (std::any_of(row, row + image.width(), [background](QRgb px) { return px != background; })) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    if (first < 0)
        return;
    const qreal ratio = image.devicePixelRatio();
    const int top = static_cast<int>(std::floor(first / ratio));
    const int bottom = static_cast<int>(std::ceil((last + 1) / ratio)) - 1;
    const bool known = m_line_ink_top <= m_line_ink_bottom;
    m_line_ink_top = known ? std::min(m_line_ink_top, top) : top;
    m_line_ink_bottom = known ? std::max(m_line_ink_bottom, bottom) : bottom;
}

QRect ScrollingTextCore::line_rect() const
{
    if (m_current_text.isEmpty())
        return {};
    const int h = m_host->height();
    const auto [text_x, image_x] = line_origins(m_x_position + badge_width());
    const double top = (h - m_text_height) / 2.0;
    const int band_top = static_cast<int>(std::floor(top)) - m_line_pad_y;
    int y_from = band_top;
    int y_to = static_cast<int>(std::ceil(top + m_text_height)) + m_line_pad_y;
    if (m_line_ink_top <= m_line_ink_bottom) {
        y_from = band_top + m_line_ink_top;
        y_to = band_top + m_line_ink_bottom + 1;
    }
    QRect r(QPoint(static_cast<int>(std::floor(text_x)) - m_line_pad_x, y_from),
        QPoint(static_cast<int>(std::ceil(text_x + m_cached_text_width)) + m_line_pad_x, y_to));
    if (!m_current_image.isNull()) {
        const double image_top = h / 2.0 - m_current_image.height() / 2.0;
        r |= QRect(static_cast<int>(std::floor(image_x)), static_cast<int>(std::floor(image_top)),
            m_current_image.width() + 2, m_current_image.height() + 2);
    }
    return r & m_host->rect();
}

const QImage& ScrollingTextCore::line_image(int phase, double top_fraction, const QColor& fill)
{
    const bool opaque = fill.isValid();
    const QRgb fill_rgb = opaque ? fill.rgb() : 0;
    const qreal ratio = m_host->devicePixelRatioF();
    if (opaque != m_line_image_opaque || fill_rgb != m_line_image_fill
        || top_fraction != m_line_image_top_fraction || ratio != m_line_image_ratio) {
        invalidate_line_image();
        m_line_image_opaque = opaque;
        m_line_image_fill = fill_rgb;
        m_line_image_top_fraction = top_fraction;
        m_line_image_ratio = ratio;
    }
    QImage& image = m_line_images[phase];
    if (!image.isNull())
        return image;
    const int width = static_cast<int>(std::ceil(m_cached_text_width)) + 2 * m_line_pad_x + 1;
    const int height = static_cast<int>(std::ceil(m_text_height + top_fraction)) + 2 * m_line_pad_y;
    if (width * ratio > kMaxLineImageWidth || height <= 0)
        return image;
    // On a plain background the colour is baked in, so a frame copies rows
    // instead of blending them.
    image = QImage(
        QSize(width, height) * ratio, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(opaque ? fill : QColor(Qt::transparent));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(m_render_font);
    const QPointF origin(m_line_pad_x + (phase + 0.5) / kLinePhases, m_line_pad_y + top_fraction);
    if (m_pieced) {
        double x = 0.0;
        for (const Piece& piece : m_pieces) {
            p.setPen(piece.color);
            p.drawStaticText(origin + QPointF(x, 0), piece.layout);
            x += piece.advance;
        }
    } else {
        p.setPen(m_current_color);
        p.drawStaticText(origin, m_line_layout);
    }
    p.end();
    note_ink_rows(image, opaque ? fill.rgb() : 0);
    ++m_line_image_builds;
    return image;
}

std::optional<ScrollingTextCore::LineSlice> ScrollingTextCore::cached_line_slice(
    double text_x, double top, int clip_left, const QColor& fill)
{
    // Each phase is drawn at the middle of its quarter: an eighth of a pixel
    // off at most, and on the same whole pixel wherever glyphs are snapped.
    const double left = std::floor(text_x);
    const int phase = std::clamp(static_cast<int>((text_x - left) * kLinePhases), 0, kLinePhases - 1);
    const double top_px = std::floor(top);
    const QImage& image = line_image(phase, top - top_px, fill);
    if (image.isNull())
        return std::nullopt;
    const int x0 = static_cast<int>(left) - m_line_pad_x;
    const int y0 = static_cast<int>(top_px) - m_line_pad_y;
    const qreal ratio = image.devicePixelRatio();
    const int logical_width = static_cast<int>(image.width() / ratio);
    const int logical_height = static_cast<int>(image.height() / ratio);
    // Only the slice inside the bar (and right of the badge) is copied.
    const int from = std::clamp(clip_left - x0, 0, logical_width);
    const int to = std::clamp(m_host->width() - x0, 0, logical_width);
    LineSlice slice;
    slice.image = &image;
    slice.opaque = fill.isValid();
    const int ink_top = std::max(0, m_line_ink_top);
    const int ink_bottom = std::min(logical_height - 1, m_line_ink_bottom);
    if (to > from && ink_bottom >= ink_top) {
        // Rows without ink are plain background, filled with the rest of the bar.
        slice.target = QRect(x0 + from, y0 + ink_top, to - from, ink_bottom - ink_top + 1);
        slice.source = QRect(static_cast<int>(from * ratio), static_cast<int>(ink_top * ratio),
            static_cast<int>((to - from) * ratio), static_cast<int>((ink_bottom - ink_top + 1) * ratio));
    }
    return slice;
}

} // namespace velmora
