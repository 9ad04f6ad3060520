#pragma once

// The bar's watermark: colour, font and corner placement, the pre-drawn
// diagonal pattern, and the layer that rebuilds that pattern once per change.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QPainter;

namespace velmora {

struct WatermarkSettings
{
    QString text;
    QString position = QStringLiteral("diagonal");
    QString font_family;
    int font_size = 0;
    int bar_font_size = 40;
    QString bg_color = QStringLiteral("black");
};

// White on dark base colours, black on light ones (luminance above 180);
// alpha 80. It follows the colour setting, not the picture.
QColor watermark_color(const QString& bg_color);
QFont watermark_font(const QFont& bar_font, const WatermarkSettings& s);
// Where a corner watermark is drawn (text centred inside); absent for the
// diagonal pattern or an unknown position.
std::optional<QRectF> watermark_corner_rect(
    const QString& position, int width, int height, double text_width, double text_height);
// The repeated text turned by 45 degrees over a transparent w x h pixmap.
QPixmap draw_diagonal_watermark(int w, int h, const QString& text, const QFont& font, const QColor& color);

class WatermarkLayer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDebounceMs = 120;

    explicit WatermarkLayer(std::function<void()> repaint, QObject* parent = nullptr);

    // Draws the watermark over a bar of `width` x `height`; the diagonal
    // pattern comes from the pre-drawn pixmap, rebuilt 120 ms after a change.
    void paint(QPainter& painter, int width, int height, int ratio, const QFont& bar_font,
        const WatermarkSettings& s);
    void invalidate();
    void rebuild();

    const QPixmap& pixmap() const { return m_pixmap; }
    bool rebuild_pending() const { return m_pending_key.has_value(); }

private:
    struct Request
    {
        QString text;
        QFont font;
        QColor color;
        int width = 0;
        int height = 0;
    };
    std::function<void()> m_repaint;
    QPixmap m_pixmap;
    QString m_key;
    std::optional<QString> m_pending_key;
    std::optional<Request> m_pending_build;
    QTimer m_timer;
};

} // namespace velmora
