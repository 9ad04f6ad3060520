// The bar core's motion: frame timer, screen tracking, lead badge and
// whole-bar flash, and the painting of a frame.

#include "gui/bar/scrolling_text_core.h"

#include "base/logger.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

namespace velmora {

namespace {

const QColor kWhite(0xFF, 0xFF, 0xFF);

// Zero stands for the default of 400 ms. Other values are held to 50..2000, so -5 becomes 50 and
// 5000 becomes 2000.
int clamp_flash_interval(int interval_ms)
{
    return std::clamp(interval_ms == 0 ? 400 : interval_ms, 50, 2000);
}

} // namespace

// The slower of the wanted rate and the screen's rate sets the interval, since frames beyond the
// refresh rate are not seen. A target of 30 on a 144 Hz screen gives 1000 / 30 = 33 ms; a target
// of 60 on a 50 Hz screen gives 20 ms. A rate below 20, including the 0.0 that
// screen_refresh_rate() returns when it finds none, is ignored.
int compute_timer_interval(int target_fps, double refresh_hz)
{
    const int f = std::max(1, target_fps == 0 ? 30 : target_fps);
    int e = f;
    if (refresh_hz >= 20.0)
        e = std::min(f, static_cast<int>(std::nearbyint(refresh_hz)));
    e = std::max(1, e);
    // The floor of 16 ms holds whatever the target: 120 fps on a 144 Hz screen would give 8 and is
    // raised to 16.
    return std::max(16, 1000 / e);
}

// ------------------------------------------------------------------- motion

double ScrollingTextCore::content_width() const
{
    // m_cached_image_width already includes a 10 px gap, see show_line_image(). A text of 300 and
    // a pixmap of 100 give 110 + 300 = 410 with the image first, and 300 + 10 + 110 = 420 with it
    // last.
    const bool has_image = !m_current_image.isNull() && m_cached_image_width > 0;
    if (m_image_after_text && has_image && m_cached_text_width > 0)
        return m_cached_text_width + 10 + m_cached_image_width;
    return (has_image ? m_cached_image_width : 0) + m_cached_text_width;
}

void ScrollingTextCore::scroll_tick()
{
    // A hidden bar only pauses: position and m_is_scrolling stay as they are, so on_show() or
    // ensure_timer_running() carries on with the same line.
    if (!m_host->isVisible()) {
        m_timer.stop();
        log_debug(QStringLiteral("定时器已暂停（无内容或不可见）"));
        return;
    }
    // With no text there is no line to finish, so the flag is cleared and the timer stopped
    // without scroll_completed().
    if (m_current_text.isEmpty()) {
        {
            QMutexLocker lock(&m_scrolling_lock);
            m_is_scrolling = false;
        }
        m_timer.stop();
        return;
    }
    const double now = m_env.monotonic_seconds();
    // Movement follows elapsed time, not the number of ticks, so a late tick does not slow the
    // line. At a text_speed of 2, a tick of 0.033 s moves it 2 * 60 * 0.033, about 4 px.
    const double dt = std::clamp(now - m_last_tick, 0.0, 0.1);
    m_last_tick = now;
    // Kept for the paint that repaint() triggers below; paint_content() takes it over and clears
    // it.
    m_frame_settings = settings();
    // Must be taken before m_x_position changes, or the pixels the line leaves behind would not be
    // repainted.
    const QRect before = line_rect();
    m_x_position -= m_frame_settings->text_speed * 60.0 * dt;

    const double cw = content_width();
    // The line starts right of the badge, so its right end is at position + badge + width. With a
    // badge of 120 and a width of 410 it has left the bar once the position falls below -530. A
    // line without width completes at once.
    if (cw <= 0 || m_x_position + badge_width() + cw < 0) {
        {
            QMutexLocker lock(&m_scrolling_lock);
            m_is_scrolling = false;
        }
        Q_EMIT scroll_completed();
        return;
    }
    // Only the line moved: repaint where it was and where it is now. At once
    // rather than by a posted update request, which would wake the event loop
    // a second time for every frame.
    m_host->repaint(before | line_rect());
}

void ScrollingTextCore::start_timer()
{
    // The first tick after a pause moves by at most 0.1 s worth, so the
    // clock may keep its old origin.
    m_timer.start(m_timer_interval);
}

void ScrollingTextCore::ensure_timer_running()
{
    // A running timer is left alone, because starting it again would restart its countdown and
    // delay the next frame.
    if (!m_current_text.isEmpty() && m_host->isVisible() && !m_timer.isActive()) {
        start_timer();
        log_debug(QStringLiteral("定时器已恢复运行"));
    }
}

double ScrollingTextCore::screen_refresh_rate() const
{
    // Candidates go from most to least specific: the window's own screen, the one under the bar's
    // centre, the primary one, then the rest. Entries may be null, for instance when the centre
    // lies outside every screen, so the loop tests each before use.
    QList<QScreen*> candidates;
    if (QWidget* top = m_host->window()) {
        if (QWindow* handle = top->windowHandle())
            candidates << handle->screen();
    }
    candidates << QGuiApplication::screenAt(m_host->mapToGlobal(m_host->rect().center()));
    candidates << QGuiApplication::primaryScreen();
    candidates << QGuiApplication::screens();
    for (QScreen* screen : candidates) {
        if (screen && screen->refreshRate() >= 20.0)
            return screen->refreshRate();
    }
    return 0.0;
}

void ScrollingTextCore::sync_timer_to_screen(bool log)
{
    const BarSettings s = settings();
    const double hz = screen_refresh_rate();
    const int interval = compute_timer_interval(s.target_fps, hz);
    const bool changed = interval != m_timer_interval;
    // Stored even while the timer is stopped, because start_timer() reads it at the next start.
    m_timer_interval = interval;
    // Setting the interval of a running timer restarts its period, so it is done only when the
    // value differs.
    if (m_timer.isActive() && m_timer.interval() != interval)
        m_timer.setInterval(interval);
    if (log || changed) {
        log_info(QStringLiteral("滚动定时器已按当前屏同步: interval=%1ms (target_fps=%2, screen_hz≈%3)")
                     .arg(interval)
                     .arg(std::max(1, s.target_fps == 0 ? 30 : s.target_fps))
                     .arg(hz, 0, 'f', 1));
    }
}

void ScrollingTextCore::bind_screen_change_handler()
{
    QWidget* top = m_host->window();
    QWindow* handle = top ? top->windowHandle() : nullptr;
    // The native window may not exist yet. The lookup is then repeated every 200 ms until it does,
    // and the pending flag keeps calls made meanwhile from queueing further retries.
    if (!handle) {
        if (!m_bind_retry_pending) {
            m_bind_retry_pending = true;
            QTimer::singleShot(200, this, [this] {
                m_bind_retry_pending = false;
                bind_screen_change_handler();
            });
        }
        return;
    }
    // The same window is not connected twice, or each screen change would be handled twice.
    if (m_bound_window == handle)
        return;
    // The old window's signal must be cut first, or its moves would still retime this bar.
    if (m_screen_connection)
        disconnect(m_screen_connection);
    m_bound_window = handle;
    m_screen_connection = connect(
        handle, &QWindow::screenChanged, this, [this](QScreen* screen) { on_window_screen_changed(screen); });
    // The signal reports only later changes, so the current screen is handled here by hand.
    on_window_screen_changed(handle->screen());
}

void ScrollingTextCore::on_window_screen_changed(QScreen* screen)
{
    if (!screen) {
        log_debug(QStringLiteral("处理 screenChanged 失败: no screen"));
        return;
    }
    const QString name = screen->name();
    double hz = screen->refreshRate();
    if (hz < 20.0)
        hz = screen_refresh_rate();
    const double ratio = m_host->devicePixelRatioF();
    // The scale is kept in whole hundredths so that it can be compared exactly: 1.5 becomes 150. A
    // ratio that is not positive counts as 100.
    const int dpr_q = ratio > 0 ? std::clamp(static_cast<int>(std::nearbyint(ratio * 100.0)), 50, 400) : 100;
    // Refresh rates less than 0.5 Hz apart count as the same, so a reading of 59.94 after 60 does
    // not drop the images.
    const bool changed = !m_has_last_screen || name != m_last_screen_name
        || std::abs(hz - m_last_screen_hz) >= 0.5 || dpr_q != m_last_dpr_q;
    m_has_last_screen = true;
    m_last_screen_name = name;
    m_last_screen_hz = hz;
    m_last_dpr_q = dpr_q;
    // Runs even when the screen is unchanged, since target_fps may have changed; the flag only
    // decides whether it must log.
    sync_timer_to_screen(changed);
    if (changed) {
        log_info(QStringLiteral("窗口已切换显示器: name=%1, refresh≈%2Hz, dpr=%3")
                     .arg(name.isEmpty() ? QStringLiteral("?") : name)
                     .arg(hz, 0, 'f', 1)
                     .arg(dpr_q / 100.0, 0, 'f', 2));
        on_screen_images_invalidated();
        m_host->update();
    }
}

void ScrollingTextCore::on_show()
{
    bind_screen_change_handler();
    // bind_screen_change_handler() returns early for a window already bound, so the interval is
    // brought up to date here, before start_timer() uses it.
    sync_timer_to_screen(false);
    m_host->update();
    if (!m_current_text.isEmpty() && !m_timer.isActive())
        start_timer();
}

void ScrollingTextCore::on_hide()
{
    // Only the frame timer stops; the position is kept for on_show(), and the badge and flash
    // timers are not touched.
    m_timer.stop();
}

// ----------------------------------------------------------- badge and flash

int ScrollingTextCore::badge_width() const
{
    // Zero lets callers add the badge width to positions without asking whether there is a badge.
    if (!m_lead_badge_enabled)
        return 0;
    QFont bold = m_font;
    bold.setBold(true);
    const double advance = QFontMetricsF(bold).horizontalAdvance(kLeadBadgeText);
    // Written as a negation so that a NaN advance also takes the fallback width.
    if (!(advance > 0))
        return 120;
    // The text gets 28 px of padding in all and the badge is at least 88 wide: an advance of 75.6
    // gives 103, one of 50 gives 88. The bold font must match the one in paint_lead_badge().
    return std::max(static_cast<int>(advance) + 28, 88);
}

void ScrollingTextCore::set_lead_earthquake_badge_flashing(
    bool enabled, int interval_ms, const QString& flash_color)
{
    // Switching off leaves the whole-bar flash alone, which lets set_alert_flashing() call this
    // before it starts its own.
    if (!enabled) {
        const bool was = m_lead_badge_enabled;
        m_lead_badge_enabled = false;
        m_lead_badge_on = false;
        m_lead_badge_timer.stop();
        if (was)
            m_host->update();
        return;
    }
    const QColor c(flash_color);
    m_lead_badge_flash_color = (flash_color.isEmpty() || !c.isValid()) ? QColor(0xFF, 0x00, 0x00) : c;
    // Any transparency in the given colour is dropped, so the badge fully covers the background
    // under it.
    m_lead_badge_flash_color.setAlpha(255);
    m_lead_badge_dim_color = QColor(0x12, 0x00, 0x00);
    // Badge and whole-bar flash exclude each other: the one switched on last ends the other.
    if (m_alert_flash_enabled || m_alert_flash_timer.isActive()) {
        m_alert_flash_enabled = false;
        m_alert_flash_on = false;
        m_alert_flash_timer.stop();
    }
    m_lead_badge_enabled = true;
    m_lead_badge_on = true;
    m_lead_badge_timer.start(clamp_flash_interval(interval_ms));
    // The whole bar is repainted, not just the badge, because the text's origin moves right by the
    // badge width.
    m_host->update();
}

void ScrollingTextCore::on_lead_badge_tick()
{
    if (!m_lead_badge_enabled)
        return;
    m_lead_badge_on = !m_lead_badge_on;
    m_host->update(0, 0, badge_width(), m_host->height());
}

void ScrollingTextCore::set_alert_flashing(bool enabled, const QString& color, int interval_ms)
{
    if (enabled)
        set_lead_earthquake_badge_flashing(false);
    if (!enabled) {
        m_alert_flash_enabled = false;
        m_alert_flash_on = false;
        m_alert_flash_timer.stop();
        m_host->update();
        return;
    }
    const QColor c(color);
    m_alert_flash_color = c.isValid() ? c : QColor(0xFF, 0x00, 0x00);
    m_alert_flash_enabled = true;
    const int interval = clamp_flash_interval(interval_ms);
    // A flash already running keeps its phase and only takes the new colour and interval.
    // Restarting it on repeated calls would hold it in the lit half.
    if (!m_alert_flash_timer.isActive()) {
        m_alert_flash_on = true;
        m_alert_flash_timer.start(interval);
    } else if (m_alert_flash_timer.interval() != interval) {
        m_alert_flash_timer.setInterval(interval);
    }
    m_host->update();
}

void ScrollingTextCore::on_alert_flash_tick()
{
    if (!m_alert_flash_enabled)
        return;
    m_alert_flash_on = !m_alert_flash_on;
    m_host->update();
}

// ------------------------------------------------------------------ painting

QColor ScrollingTextCore::plain_background(const BarSettings& s) const
{
    // The flash colour replaces the background only in the lit half; in the other half the
    // configured colour shows.
    if (m_alert_flash_enabled && m_alert_flash_on)
        return m_alert_flash_color.isValid() ? m_alert_flash_color : QColor(Qt::black);
    // Parsed once per colour name rather than every frame.
    if (s.bg_color != m_plain_background_name || !m_plain_background.isValid()) {
        const QColor parsed(s.bg_color);
        m_plain_background_name = s.bg_color;
        m_plain_background = parsed.isValid() ? parsed : QColor(Qt::black);
    }
    return m_plain_background;
}

void ScrollingTextCore::paint_lead_badge(QPainter& painter, int width)
{
    const QRectF rect(0, 0, width, m_host->height());
    painter.fillRect(rect, m_lead_badge_on ? m_lead_badge_flash_color : m_lead_badge_dim_color);
    QFont bold = m_font;
    bold.setBold(true);
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(bold);
    painter.setPen(kWhite);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, kLeadBadgeText);
    painter.restore();
}

// Paints from back to front: background, badge, watermark, then the line and its image, clipped to
// the right of the badge.
void ScrollingTextCore::paint_content(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    // One settings read per frame: the tick's when this paint follows one.
    const BarSettings s = m_frame_settings ? std::move(*m_frame_settings) : settings();
    m_frame_settings.reset();
    // image_settings() reads through this pointer while the picture and watermark are painted. It
    // points to a local, so it must be null again before this method returns.
    m_paint_settings = &s;
    const int badge = badge_width();
    const int w = m_host->width();
    const int h = m_host->height();
    const QRect bar(0, 0, w, h);
    const auto [text_x, image_x] = line_origins(m_x_position + badge);
    // Left aligned and centred vertically in the bar, at fractional positions.
    const double top = (h - m_text_height) / 2.0;

    const bool picture = paint_background_picture(painter);
    const bool watermark = !s.images.watermark_text.trimmed().isEmpty();
    const QColor plain = picture ? QColor() : plain_background(s);
    std::optional<LineSlice> slice;
    if (m_line_image_cache && !m_current_text.isEmpty())
        slice = cached_line_slice(text_x, top, badge, watermark ? QColor() : plain);
    if (!picture) {
        if (slice && slice->opaque) {
            // The opaque slice brings its own background: fill only around it.
            for (const QRect& r : QRegion(bar).subtracted(slice->target))
                painter.fillRect(r, plain);
        } else {
            painter.fillRect(bar, plain);
        }
    }
    if (badge > 0)
        paint_lead_badge(painter, badge);
    if (watermark)
        paint_watermark(painter);
    m_paint_settings = nullptr;
    if (m_current_text.isEmpty())
        return;

    if (badge > 0)
        painter.setClipRect(QRectF(badge, 0, std::max(1, w - badge), h));
    // A slice with an empty target means that nothing of the line is in view. It still counts as
    // handled, so the glyph branches below are skipped.
    if (slice) {
        if (!slice->target.isEmpty())
            painter.drawImage(slice->target, *slice->image, slice->source);
    } else if (m_pieced) {
        painter.setFont(m_render_font);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        double x = text_x;
        for (const Piece& piece : m_pieces) {
            // Pieces outside the bar are not drawn, but their advance still counts, or the pieces
            // after them would shift left.
            if (x + piece.advance > 0 && x < w) {
                painter.setPen(piece.color);
                painter.drawStaticText(QPointF(x, top), piece.layout);
            }
            x += piece.advance;
        }
    } else if (text_x + m_cached_text_width > 0 && text_x < w) {
        painter.setFont(m_render_font);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setPen(m_current_color);
        painter.drawStaticText(QPointF(text_x, top), m_line_layout);
    }
    if (!m_current_image.isNull())
        painter.drawPixmap(QPointF(image_x, h / 2.0 - m_current_image.height() / 2.0), m_current_image);
}

} // namespace velmora
