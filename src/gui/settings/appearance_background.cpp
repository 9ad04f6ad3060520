#include "gui/settings/appearance_background.h"

#include "base/resource_path.h"
#include "base/user_data_dir.h"

#include <QColor>
#include <QColorDialog>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

#include <algorithm>

namespace velmora::settings {

namespace {

constexpr qint64 MAX_PICTURE_BYTES = 41943040;
constexpr int MAX_PICTURE_EDGE = 8192;
const QString KEPT_SOURCE_STEM = QStringLiteral("custom_bg_source");

QString builtin_file_name(const QString& raw)
{
    const QString t = raw.trimmed();
    return t.startsWith(BACKGROUND_BUILTIN_PREFIX) ? t.mid(BACKGROUND_BUILTIN_PREFIX.size()).trimmed()
                                                   : QString();
}

QStringList kept_sources(const QDir& dir)
{
    return dir.entryList({ KEPT_SOURCE_STEM + QStringLiteral(".*") }, QDir::Files | QDir::Hidden, QDir::Name);
}

// A picture decoded within the caps of user images: a huge file is refused
// before decoding and a huge picture is decoded at a reduced size.
std::optional<QImage> load_capped(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > MAX_PICTURE_BYTES)
        return std::nullopt;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const int edge = std::max(stored.width(), stored.height());
    if (stored.width() > 0 && stored.height() > 0 && edge > MAX_PICTURE_EDGE) {
        const double scale = double(MAX_PICTURE_EDGE) / edge;
        reader.setScaledSize(
            QSize(std::max(1, int(stored.width() * scale)), std::max(1, int(stored.height() * scale))));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

// Without the interactive crop dialog: the largest centred part of the
// picture in the bar's aspect ratio.
std::optional<QImage> centred_crop(QWidget* parent, const QString& path, int w, int h)
{
    Q_UNUSED(parent);
    const std::optional<QImage> image = load_capped(path);
    if (!image || w <= 0 || h <= 0)
        return std::nullopt;
    const double aspect = double(w) / h;
    int cw = image->width();
    int ch = int(cw / aspect);
    if (ch > image->height()) {
        ch = image->height();
        cw = std::max(1, int(ch * aspect));
    }
    ch = std::max(1, ch);
    return image->copy((image->width() - cw) / 2, (image->height() - ch) / 2, cw, ch);
}

}

const QVector<QPair<QString, QString>>& builtin_background_choices()
{
    static const QVector<QPair<QString, QString>> list {
        { QStringLiteral("city_night_bokeh.jpg"), QStringLiteral("夜市灯火") },
        { QStringLiteral("blue_street_bokeh.jpg"), QStringLiteral("街灯虚影") },
        { QStringLiteral("warm_fairy_lights.jpg"), QStringLiteral("暖金灯串") },
        { QStringLiteral("green_nature_bokeh.jpg"), QStringLiteral("林间光斑") },
        { QStringLiteral("blue_marble.jpg"), QStringLiteral("蓝白石纹") },
        { QStringLiteral("soft_clouds.jpg"), QStringLiteral("云海远景") },
        { QStringLiteral("warm_light_flare.jpg"), QStringLiteral("胶片暖光") },
    };
    return list;
}

bool is_builtin_background_value(const QString& raw)
{
    return raw.trimmed().startsWith(BACKGROUND_BUILTIN_PREFIX);
}

QString builtin_background_label(const QString& raw)
{
    const QString name = builtin_file_name(raw);
    for (const auto& [file, label] : builtin_background_choices()) {
        if (file == name)
            return label;
    }
    return name.isEmpty() ? QStringLiteral("内置背景") : name;
}

QString resolve_background_file(const QString& raw)
{
    const QString value = raw.trimmed();
    if (value.isEmpty())
        return {};
    if (is_builtin_background_value(value)) {
        const QString name = builtin_file_name(value);
        if (name.isEmpty() || name.contains(QStringLiteral("..")) || name.contains(QLatin1Char('/'))
            || name.contains(QLatin1Char('\\')))
            return {};
        const QString path = get_resource_path(QStringLiteral("media/backgrounds/") + name);
        return QFileInfo(path).isFile() ? path : QString();
    }
    if (QFileInfo(value).isFile())
        return value;
    const QString in_folder = QDir(backgrounds_dir()).filePath(value);
    return QFileInfo(in_folder).isFile() ? in_folder : QString();
}

QString backgrounds_dir()
{
    return QDir(get_user_data_dir()).filePath(QStringLiteral("backgrounds"));
}

QString resolve_custom_background_source(const QString& field, const QString& configured)
{
    const QDir dir(backgrounds_dir());
    const QStringList kept = kept_sources(dir);
    if (!kept.isEmpty())
        return dir.filePath(kept.first());
    return resolve_background_file(field.trimmed().isEmpty() ? configured : field);
}

QString kept_source_extension(const QString& picked_path)
{
    const QString suffix = QStringLiteral(".") + QFileInfo(picked_path).suffix().toLower();
    static const QStringList known { QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
        QStringLiteral(".bmp"), QStringLiteral(".webp") };
    return known.contains(suffix) ? suffix : QStringLiteral(".png");
}

StoredBackground store_background_image(const QString& src_path, const QImage& image, bool keep_source)
{
    StoredBackground out;
    QDir dir(backgrounds_dir());
    if (!dir.mkpath(QStringLiteral("."))) {
        out.error = QStringLiteral("无法创建文件夹 %1").arg(dir.path());
        return out;
    }
    const QFileInfo source(src_path);
    if (!src_path.isEmpty() && !keep_source && source.isFile()) {
        for (const QString& old : kept_sources(dir))
            QFile::remove(dir.filePath(old));
        const QString kept = dir.filePath(KEPT_SOURCE_STEM + kept_source_extension(src_path));
        if (!QFile::copy(src_path, kept)) {
            out.error = QStringLiteral("无法复制原图 %1").arg(source.fileName());
            return out;
        }
        QFile copy(kept);
        if (copy.open(QIODevice::ReadWrite)) {
            copy.setFileTime(source.lastModified(), QFileDevice::FileModificationTime);
            copy.setFileTime(source.lastRead(), QFileDevice::FileAccessTime);
        }
    }
    for (const QString& other :
        dir.entryList({ QStringLiteral("custom_bg.*") }, QDir::Files | QDir::Hidden)) {
        if (other != CUSTOM_BACKGROUND_NAME
            && QFileInfo(other).completeBaseName() == QLatin1String("custom_bg"))
            QFile::remove(dir.filePath(other));
    }
    QSaveFile file(dir.filePath(CUSTOM_BACKGROUND_NAME));
    if (image.isNull() || !file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        out.png_write_failed = true;
        return out;
    }
    out.name = CUSTOM_BACKGROUND_NAME;
    return out;
}

QSize background_crop_size(QSize fields, QSize bar, QSize configured)
{
    QSize s = fields;
    const auto too_small = [](const QSize& z) { return z.width() < 50 || z.height() < 20; };
    if (too_small(s) && !too_small(bar))
        s = bar;
    if (too_small(s))
        s = configured;
    return { std::clamp(s.width(), 50, 20000), std::clamp(s.height(), 20, 5000) };
}

AppearanceDialogs default_appearance_dialogs()
{
    AppearanceDialogs d;
    d.choose_picture = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("选择背景图片"), QString(),
            QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.bmp *.webp);;所有文件 (*.*)"));
    };
    d.crop_file = centred_crop;
    d.pick_color = [](QWidget* parent, const QString& initial, const QString&) -> std::optional<QString> {
        const QColor c = QColorDialog::getColor(QColor(initial), parent);
        if (!c.isValid())
            return std::nullopt;
        return c.name().toUpper();
    };
    return d;
}

AppearanceDialogs& appearance_dialogs()
{
    static AppearanceDialogs dialogs = default_appearance_dialogs();
    return dialogs;
}

} // namespace velmora::settings
