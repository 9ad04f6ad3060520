#pragma once

// The bar's background picture: its key, the worker-side build (cover crop
// and blur), and the GUI-side scheduling that folds bursts of size changes
// into one build and recognises stale builds by a generation counter.

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace velmora {

struct BackgroundKey
{
    QString path;
    int width = 0;
    int height = 0;
    int blur = 0;
    std::optional<int> ratio;

    bool operator==(const BackgroundKey& o) const
    {
        return path == o.path && width == o.width && height == o.height && blur == o.blur && ratio == o.ratio;
    }
    bool operator!=(const BackgroundKey& o) const { return !(*this == o); }
    // Buildable: a path and a positive size.
    bool buildable() const { return !path.isEmpty() && width > 0 && height > 0; }
};

// A picture built for `a` may be drawn stretched for `b`: same file and blur,
// the same ratio when both carry one, and each side within 8 pixels.
bool backgrounds_compatible(const std::optional<BackgroundKey>& a, const std::optional<BackgroundKey>& b);

// Worker side: the picture covering w x h (centre crop), blurred by `blur`.
// Null when there is no picture.
QImage build_background_image(const QString& path, int w, int h, int blur);

// Gaussian blur of radius `radius` (the standard deviation, in pixels) on
// premultiplied RGBA pixels; three box passes per axis approximate it.
QImage gaussian_blur(const QImage& image, int radius);

class BackgroundScheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDebounceMs = 150;

    // Starts the build of `key` for `generation` somewhere; its result comes
    // back through commit().
    using Starter = std::function<void(int generation, const BackgroundKey& key)>;
    // The key the bar needs now (absent when there is none).
    using CurrentKey = std::function<std::optional<BackgroundKey>()>;
    using Repaint = std::function<void()>;

    BackgroundScheduler(Starter starter, CurrentKey current, Repaint repaint, QObject* parent = nullptr);

    void schedule(const BackgroundKey& key);
    void start_pending();
    void commit(int generation, const BackgroundKey& key, const QImage& picture);
    void invalidate(bool keep_finished);
    // Builds at once, without the debounce wait.
    void prefetch(const BackgroundKey& key);

    // The picture for a frame, given the resolved file (empty for none):
    // never builds here, at most schedules.
    std::optional<QPixmap> picture_for_frame(const QString& resolved_path);

    const QPixmap& finished() const { return m_finished; }
    const std::optional<BackgroundKey>& finished_key() const { return m_finished_key; }
    const std::optional<BackgroundKey>& pending_key() const { return m_pending; }
    const std::optional<BackgroundKey>& loading_key() const { return m_loading; }
    int generation() const { return m_generation; }
    bool debounce_active() const { return m_timer.isActive(); }

private:
    void start_if_idle();

    Starter m_starter;
    CurrentKey m_current;
    Repaint m_repaint;
    QPixmap m_finished;
    std::optional<BackgroundKey> m_finished_key;
    std::optional<BackgroundKey> m_pending;
    std::optional<BackgroundKey> m_loading;
    int m_generation = 0;
    QTimer m_timer;
};

} // namespace velmora
