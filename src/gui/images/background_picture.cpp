/*
 * Builds a blurred picture that covers a given size, and decides when such a build runs and
 * whether its result may still be used. A frame asks picture_for_frame, which returns the finished
 * picture or schedules a build; the debounce timer leads to start_pending, which hands the key to
 * the starter, and commit takes the result back. While a key is loading no further build starts,
 * and a pending key waits for the commit. The scheduler has no lock, so its calls belong on the
 * thread that owns its timer; the build functions use QImage, not QPixmap, and can run on a
 * worker.
 */
#include "gui/images/background_picture.h"

#include "base/logger.h"
#include "gui/images/safe_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace velmora {

namespace {

// Box widths whose three passes approximate a Gaussian of `sigma`.
std::array<int, 3> box_sizes(double sigma)
{
    // Widths must be odd so that a box has a centre pixel. For sigma 12, ideal is 24.02, so wl
    // drops from 24 to 23 and wu is 25; m_ideal is 1.5, which rounds to 2, giving 23, 23, 25.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double m_ideal = (12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
    const int m = static_cast<int>(std::nearbyint(m_ideal));
    std::array<int, 3> sizes {};
    for (int i = 0; i < 3; ++i)
        sizes[static_cast<size_t>(i)] = i < m ? wl : wu;
    return sizes;
}

// One box pass of half width r along lines of `length` pixels, `count` of
// them, `stride` apart in memory, pixels `step` apart within a line.
void box_pass(const std::vector<quint32>& src, std::vector<quint32>& dst, int length, int count, int stride,
    int step, int r)
{
    // A box one pixel wide changes nothing, but the result must still reach dst for the next pass.
    // Radius 1 gives sizes 1, 1, 3, so its first two rounds only copy.
    if (r <= 0) {
        dst = src;
        return;
    }
    const int window = 2 * r + 1;
    for (int line = 0; line < count; ++line) {
        const size_t base = static_cast<size_t>(line) * static_cast<size_t>(stride);
        // Positions outside the line repeat its edge pixel, so the window always holds 2 * r + 1
        // values and the edges do not darken. src and dst must be different buffers, because
        // pixels behind i are read again after their output is written.
        const auto at = [&](int i) {
            return src[base + static_cast<size_t>(std::clamp(i, 0, length - 1)) * static_cast<size_t>(step)];
        };
        std::array<int, 4> sum {};
        for (int i = -r; i <= r; ++i) {
            const quint32 p = at(i);
            for (int c = 0; c < 4; ++c)
                sum[static_cast<size_t>(c)] += (p >> (8 * c)) & 0xFF;
        }
        for (int i = 0; i < length; ++i) {
            quint32 out = 0;
            // Adding half the window rounds to nearest: with a window of 5, a sum of 12 gives 2
            // and a sum of 13 gives 3.
            for (int c = 0; c < 4; ++c)
                out |= quint32((sum[static_cast<size_t>(c)] + window / 2) / window) << (8 * c);
            dst[base + static_cast<size_t>(i) * static_cast<size_t>(step)] = out;
            const quint32 add = at(i + r + 1);
            const quint32 drop = at(i - r);
            for (int c = 0; c < 4; ++c)
                sum[static_cast<size_t>(c)] += int((add >> (8 * c)) & 0xFF) - int((drop >> (8 * c)) & 0xFF);
        }
    }
}

} // namespace

bool backgrounds_compatible(const std::optional<BackgroundKey>& a, const std::optional<BackgroundKey>& b)
{
    if (!a || !b)
        return false;
    if (a->path != b->path || a->blur != b->blur)
        return false;
    // A key without a ratio matches one with any ratio. The size test below is not transitive:
    // 1000 fits 1008 and 1008 fits 1016, but 1000 does not fit 1016.
    if (a->ratio && b->ratio && *a->ratio != *b->ratio)
        return false;
    return std::abs(a->width - b->width) <= 8 && std::abs(a->height - b->height) <= 8;
}

QImage gaussian_blur(const QImage& image, int radius)
{
    if (image.isNull() || radius <= 0)
        return image;
    // Premultiplied channels can be averaged independently; otherwise the hidden colour of
    // transparent pixels would bleed into their neighbours.
    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = src.width();
    const int h = src.height();
    std::vector<quint32> a(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const quint32*>(src.constScanLine(y));
        std::copy(line, line + w, a.begin() + static_cast<std::ptrdiff_t>(y) * w);
    }
    std::vector<quint32> b(a.size());
    // Each round blurs rows from a into b, then columns from b back into a, so the result is in a
    // whatever the number of rounds. For columns, stride and step swap roles.
    for (int size : box_sizes(std::max(1, radius))) {
        const int r = (size - 1) / 2;
        box_pass(a, b, w, h, w, 1, r);
        box_pass(b, a, h, w, 1, w, r);
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        std::copy(a.begin() + static_cast<std::ptrdiff_t>(y) * w,
            a.begin() + static_cast<std::ptrdiff_t>(y + 1) * w, reinterpret_cast<quint32*>(out.scanLine(y)));
    return out;
}

QImage build_background_image(const QString& path, int w, int h, int blur)
{
    try {
        if (path.isEmpty() || w <= 0 || h <= 0)
            return QImage();
        const std::optional<QImage> loaded = load_qimage_capped(path);
        if (!loaded)
            return QImage();
        // Expanding makes both sides reach the target, and the crop removes the surplus. A 400x300
        // picture for 1000x100 becomes 1000x750 and is cut from top 325.
        QImage picture = loaded->scaled(w, h, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        if (picture.width() > w || picture.height() > h) {
            const int left = std::max(0, (picture.width() - w) / 2);
            const int top = std::max(0, (picture.height() - h) / 2);
            picture = picture.copy(left, top, w, h);
        }
        if (blur > 0) {
            const QImage blurred = gaussian_blur(picture, std::max(1, blur));
            if (blurred.isNull())
                log_debug(QStringLiteral("背景模糊失败，使用原图: 模糊结果为空"));
            else
                picture = blurred;
        }
        return picture;
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("加载背景图失败: %1").arg(QString::fromUtf8(e.what())));
        return QImage();
    }
}

// ---------------------------------------------------------------- scheduling

BackgroundScheduler::BackgroundScheduler(
    Starter starter, CurrentKey current, Repaint repaint, QObject* parent)
    : QObject(parent)
    , m_starter(std::move(starter))
    , m_current(std::move(current))
    , m_repaint(std::move(repaint))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &BackgroundScheduler::start_pending);
}

void BackgroundScheduler::schedule(const BackgroundKey& key)
{
    if (m_loading == key)
        return;
    // A repeated request leaves the running timer alone; otherwise steady repaints with the same
    // key would postpone the build for ever. A different key restarts the wait.
    if (m_pending == key && m_timer.isActive())
        return;
    m_pending = key;
    m_timer.start(kDebounceMs);
}

void BackgroundScheduler::start_pending()
{
    if (!m_pending)
        return;
    if (m_finished_key == m_pending) {
        m_pending.reset();
        return;
    }
    if (m_loading) // the same key, or another build that the pending key waits for
        return;
    if (!m_pending->buildable()) {
        m_pending.reset();
        return;
    }
    // The key is copied before m_pending is cleared, and m_loading is set before the starter runs,
    // so that commit finds it.
    const BackgroundKey key = *m_pending;
    m_pending.reset();
    m_loading = key;
    log_debug(QStringLiteral("异步加载背景图: %1, %2x%3, blur=%4, dpr_q=%5")
                  .arg(key.path)
                  .arg(key.width)
                  .arg(key.height)
                  .arg(key.blur)
                  .arg(key.ratio ? QString::number(*key.ratio) : QStringLiteral("None")));
    m_starter(m_generation, key);
}

void BackgroundScheduler::start_if_idle()
{
    if (m_pending && !m_loading)
        start_pending();
}

void BackgroundScheduler::commit(int generation, const BackgroundKey& key, const QImage& picture)
{
    // The result belongs to a generation that invalidate ended, so the picture is dropped, but a
    // key still waiting gets its turn.
    if (generation != m_generation) {
        if (m_loading == key)
            m_loading.reset();
        start_if_idle();
        return;
    }
    if (m_loading == key)
        m_loading.reset();
    const std::optional<BackgroundKey> current = m_current();
    // The needed size or file changed during the build. A waiting key starts at once; without one,
    // the current key goes through the debounce.
    if (current != key && !backgrounds_compatible(current, key)) {
        if (!m_pending) {
            if (current)
                schedule(*current);
        } else {
            start_pending();
        }
        return;
    }
    if (picture.isNull()) {
        if (m_pending)
            start_pending();
        return;
    }
    const QPixmap pixmap = QPixmap::fromImage(picture);
    if (pixmap.isNull()) {
        log_warning(QStringLiteral("提交背景图到主线程失败: 无法生成位图"));
        return;
    }
    m_finished = pixmap;
    // Recording the key needed now, not the one built, makes the next frame match exactly even if
    // the sizes differ by a few pixels.
    m_finished_key = current ? current : key;
    m_repaint();
    log_debug(
        QStringLiteral("背景图异步就绪: %1, %2x%3").arg(key.path).arg(picture.width()).arg(picture.height()));
    start_if_idle();
}

void BackgroundScheduler::invalidate(bool keep_finished)
{
    // Running builds cannot be cancelled here; the new number makes commit ignore their pictures.
    ++m_generation;
    m_pending.reset();
    m_loading.reset();
    m_timer.stop();
    if (!keep_finished) {
        m_finished = QPixmap();
        m_finished_key.reset();
    }
}

void BackgroundScheduler::prefetch(const BackgroundKey& key)
{
    m_pending = key;
    start_pending();
}

std::optional<QPixmap> BackgroundScheduler::picture_for_frame(const QString& resolved_path)
{
    if (resolved_path.isEmpty()) {
        if (!m_finished.isNull() || m_finished_key)
            invalidate(false);
        return std::nullopt;
    }
    const std::optional<BackgroundKey> current = m_current();
    if (!current) {
        if (m_finished.isNull())
            return std::nullopt;
        return m_finished;
    }
    if (m_finished_key == current || backgrounds_compatible(m_finished_key, current)) {
        if (m_finished.isNull())
            return std::nullopt;
        return m_finished;
    }
    schedule(*current);
    if (m_finished_key && m_finished_key->path == current->path && !m_finished.isNull())
        return m_finished;
    return std::nullopt;
}

} // namespace velmora
