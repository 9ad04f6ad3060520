/*
 * Draws the bar's watermark either as one text in a corner or as a repeated diagonal pattern. A
 * corner text is drawn directly at each paint. The pattern is costly, so paint compares a key of
 * everything that shapes it with m_key, stores a request when they differ and starts a timer;
 * rebuild then draws the pixmap and asks for a repaint. Until that happens, paint goes on showing
 * the previous pixmap, stretched to the bar.
 */
#include "gui/images/watermark.h"

#include "base/logger.h"
#include "gui/images/icon_cache.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

QColor watermark_color(const QString& bg_color)
{
    QColor bg(bg_color.trimmed());
    if (!bg.isValid())
        bg = Qt::black;
    // Green weighs most and blue least: yellow gives about 226 and so black text, pure blue about
    // 29 and so white text. An unreadable colour was replaced by black above and also gets white.
    const double luminance = 0.299 * bg.red() + 0.587 * bg.green() + 0.114 * bg.blue();
    QColor c = luminance > 180 ? QColor(0, 0, 0) : QColor(255, 255, 255);
    c.setAlpha(80);
    return c;
}

QFont watermark_font(const QFont& bar_font, const WatermarkSettings& s)
{
    // An explicit size wins; otherwise it is 70 percent of the bar's font size, cut to a whole
    // number and at least 8. A bar size of 45 gives 31, and 10 gives 8.
    const int size = s.font_size > 0 ? s.font_size : std::max(8, static_cast<int>(s.bar_font_size * 0.7));
    if (!s.font_family.trimmed().isEmpty()) {
        QFont font(s.font_family.trimmed());
        font.setPointSize(size);
        return font;
    }
    QFont font = bar_font;
    font.setPointSize(size);
    return font;
}

std::optional<QRectF> watermark_corner_rect(
    const QString& position, int width, int height, double tw, double th)
{
    // The margin is 2 percent of the shorter side but at least 8: a bar 100 high gets 8, one whose
    // shorter side is 600 gets 12.
    const double m = std::max(8, static_cast<int>(std::min(width, height) * 0.02));
    double x = 0;
    double y = 0;
    if (position == QLatin1String("top_left")) {
        x = m;
        y = m;
    } else if (position == QLatin1String("top_right")) {
        // The rectangle is 4 wider than the text, so 4 is taken off here as well and its right
        // edge lands exactly at width - m. The bottom positions do the same with the height.
        x = width - tw - m - 4;
        y = m;
    } else if (position == QLatin1String("bottom_left")) {
        x = m;
        y = height - th - m - 4;
    } else if (position == QLatin1String("bottom_right")) {
        x = width - tw - m - 4;
        y = height - th - m - 4;
    } else {
        return std::nullopt;
    }
    return QRectF(x, y, tw + 4, th + 4);
}

QPixmap draw_diagonal_watermark(int w, int h, const QString& text, const QFont& font, const QColor& color)
{
    if (w <= 0 || h <= 0 || text.isEmpty()) {
        QPixmap empty(1, 1);
        empty.fill(Qt::transparent);
        return empty;
    }
    QPixmap pixmap(w, h);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(font);
    p.setPen(color);
    // With the origin in the middle, the turned grid spreads evenly to both sides, which is why i
    // and j run from -n to n.
    p.translate(w / 2.0, h / 2.0);
    p.rotate(-45);
    const QFontMetricsF fm(font);
    const double diag = std::sqrt(double(w) * w + double(h) * h);
    const double tw = fm.horizontalAdvance(text);
    const double th = fm.height();
    const double step_x = std::max(tw + 80, 120.0);
    const double step_y = std::max(double(static_cast<int>(th * 2.2)), 60.0);
    // The diagonal is the longest line in the area, so n steps each way cover it at any angle. For
    // 800 x 100 with text 100 x 20, the diagonal is about 806, the steps are 180 and 60, and n is
    // 13 + 2 = 15.
    const int n = static_cast<int>(diag / std::min(step_x, step_y)) + 2;
    for (int i = -n; i <= n; ++i) {
        for (int j = -n; j <= n; ++j) {
            p.drawText(QRectF(i * step_x - tw / 2 - 20, j * step_y - th / 2, tw + 40, th + 4),
                Qt::AlignCenter | Qt::TextSingleLine, text);
        }
    }
    return pixmap;
}

WatermarkLayer::WatermarkLayer(std::function<void()> repaint, QObject* parent)
    : QObject(parent)
    , m_repaint(std::move(repaint))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &WatermarkLayer::rebuild);
}

void WatermarkLayer::invalidate()
{
    // An empty key matches no real one, so the next diagonal paint requests a new pattern; until
    // it is built, no pattern is shown.
    m_pixmap = QPixmap();
    m_key.clear();
}

void WatermarkLayer::rebuild()
{
    if (!m_pending_key || !m_pending_build)
        return;
    // r refers into m_pending_build, so the request may be reset only after the drawing.
    const Request& r = *m_pending_build;
    m_pixmap = draw_diagonal_watermark(r.width, r.height, r.text, r.font, r.color);
    m_key = *m_pending_key;
    m_pending_key.reset();
    m_pending_build.reset();
    // The repaint comes last: by then m_key holds the new key, so the paint it causes finds a
    // match and does not start the timer again.
    m_repaint();
}

void WatermarkLayer::paint(
    QPainter& painter, int width, int height, int ratio, const QFont& bar_font, const WatermarkSettings& s)
{
    const QString text = s.text.trimmed();
    if (text.isEmpty())
        return;
    const QColor color = watermark_color(s.bg_color);
    const QFont font = watermark_font(bar_font, s);
    painter.save();
    if (s.position == QLatin1String("diagonal") || s.position.isEmpty()) {
        // Sizes in steps of 8 keep small changes from forcing a rebuild: 1003 becomes 1000 and
        // 1004 becomes 1008.
        const int qw = quantize_dimension(width);
        const int qh = quantize_dimension(height);
        // The background enters through the resulting text colour, so a change from black to
        // another dark colour keeps the key. The alpha is left out because it is the same for both
        // text colours.
        const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                                .arg(qw)
                                .arg(qh)
                                .arg(text, color.name(QColor::HexRgb), font.family())
                                .arg(font.pointSize())
                                .arg(ratio);
        if (key != m_key) {
            m_pending_key = key;
            m_pending_build = Request { text, font, color, qw, qh };
            // A running timer is not restarted, so during a long resize the pattern is still
            // renewed about every 120 ms, with the latest request.
            if (!m_timer.isActive())
                m_timer.start(kDebounceMs);
        }
        if (!m_pixmap.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            if (m_pixmap.width() == width && m_pixmap.height() == height)
                painter.drawPixmap(0, 0, m_pixmap);
            else
                painter.drawPixmap(QRect(0, 0, width, height), m_pixmap);
        }
    } else {
        const QFontMetricsF fm(font);
        const std::optional<QRectF> rect
            = watermark_corner_rect(s.position, width, height, fm.horizontalAdvance(text), fm.height());
        // An unknown position gives no rectangle, and nothing is drawn.
        if (rect) {
            painter.setFont(font);
            painter.setPen(color);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            painter.drawText(*rect, Qt::AlignCenter | Qt::TextSingleLine, text);
        }
    }
    painter.restore();
}

} // namespace velmora
