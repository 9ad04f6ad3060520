/*
 * Picks the folder for report images, puts PNGs in place in one step and resamples images. The
 * folder override is shared between threads and is read and written under a mutex. Resampling
 * takes two passes: build_taps works out which source pixels count for each output column or row
 * and how much, and lanczos_resize applies that along the rows first, then down the columns.
 */
#include "gui/report_images/report_image_files.h"

#include "base/resource_path.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora {

namespace {

QMutex g_folder_lock;
QString g_folder_override;

constexpr double kLanczosA = 3.0;

double lanczos_kernel(double x)
{
    x = std::fabs(x);
    // The formula below is 0/0 at the centre, where its limit is 1.
    if (x < 1e-12)
        return 1.0;
    if (x >= kLanczosA)
        return 0.0;
    const double px = M_PI * x;
    // sinc(x) * sinc(x / 3): about 0.61 at 0.5, zero at 1 and 2, and negative between those two.
    return kLanczosA * std::sin(px) * std::sin(px / kLanczosA) / (px * px);
}

// Per output index: first source index and the normalised weights.
struct Taps
{
    int first = 0;
    std::vector<double> weights;
};

std::vector<Taps> build_taps(int in_size, int out_size)
{
    std::vector<Taps> taps(static_cast<size_t>(out_size));
    const double scale = static_cast<double>(in_size) / out_size;
    // When shrinking, the kernel widens so every source pixel contributes.
    const double support = kLanczosA * std::max(1.0, scale);
    const double stretch = std::max(1.0, scale);
    for (int o = 0; o < out_size; ++o) {
        // Pixel centres sit at half positions. From 128 to 200 pixels the scale is 0.64, so output
        // 0 lies at 0.32 and takes source pixels 0 to 4; the last two are beyond the kernel and
        // weigh 0.
        const double centre = (o + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int hi = std::min(in_size - 1, static_cast<int>(std::ceil(centre + support)));
        Taps& t = taps[static_cast<size_t>(o)];
        t.first = lo;
        double sum = 0.0;
        for (int i = lo; i <= hi; ++i) {
            const double w = lanczos_kernel((i + 0.5 - centre) / stretch);
            t.weights.push_back(w);
            sum += w;
        }
        // Weights that add up to 1 keep a flat area at its value, also at the borders, where part
        // of the kernel is cut off.
        if (sum != 0.0) {
            for (double& w : t.weights)
                w /= sum;
        }
    }
    return taps;
}

}

QString report_image_folder()
{
    {
        QMutexLocker lock(&g_folder_lock);
        // The override folder is created on demand at each call; if that fails, the default
        // applies as if none were set.
        if (!g_folder_override.isEmpty() && QDir().mkpath(g_folder_override))
            return QDir(g_folder_override).absolutePath();
    }
    const QString root = get_cmt_weather_cache_root();
    return root.isEmpty() ? QDir::tempPath() : root;
}

void set_report_image_folder_override(const QString& folder)
{
    QMutexLocker lock(&g_folder_lock);
    g_folder_override = folder;
}

bool save_png_atomically(const QImage& image, const QString& path, QString* error)
{
    // Nothing at `path` changes before commit(), so each failure return leaves an earlier picture
    // as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        if (error)
            *error = QStringLiteral("PNG 编码失败");
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QImage lanczos_resize(const QImage& image, int width, int height)
{
    if (image.isNull() || width <= 0 || height <= 0)
        return QImage();
    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int sw = src.width();
    const int sh = src.height();
    // Taps depend on the position along one axis only, so one table serves every row and the other
    // every column.
    const std::vector<Taps> xt = build_taps(sw, width);
    const std::vector<Taps> yt = build_taps(sh, height);

    // Horizontal pass into floats (4 channels), then vertical pass.
    std::vector<double> mid(static_cast<size_t>(width) * sh * 4, 0.0);
    // `mid` holds alpha, red, green and blue for width * sh pixels. The values stay unrounded and
    // may leave 0 to 255, because the kernel has negative parts; clamping waits for the second
    // pass.
    for (int y = 0; y < sh; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const Taps& t = xt[static_cast<size_t>(x)];
            double acc[4] = { 0, 0, 0, 0 };
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const QRgb p = row[t.first + static_cast<int>(k)];
                const double w = t.weights[k];
                acc[0] += w * qAlpha(p);
                acc[1] += w * qRed(p);
                acc[2] += w * qGreen(p);
                acc[3] += w * qBlue(p);
            }
            std::copy(acc, acc + 4, mid.begin() + (static_cast<size_t>(y) * width + x) * 4);
        }
    }
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        const Taps& t = yt[static_cast<size_t>(y)];
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            double acc[4] = { 0, 0, 0, 0 };
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const double* p = &mid[(static_cast<size_t>(t.first + static_cast<int>(k)) * width + x) * 4];
                const double w = t.weights[k];
                for (int c = 0; c < 4; ++c)
                    acc[c] += w * p[c];
            }
            const int a = std::clamp(static_cast<int>(std::lround(acc[0])), 0, 255);
            // A premultiplied colour must not exceed its alpha, or the conversion back to plain
            // ARGB would overflow. With a = 100, a red of 103.2 becomes 100.
            auto channel = [a](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, a); };
            row[x] = qRgba(channel(acc[1]), channel(acc[2]), channel(acc[3]), a);
        }
    }
    return out.convertToFormat(QImage::Format_ARGB32);
}

}
