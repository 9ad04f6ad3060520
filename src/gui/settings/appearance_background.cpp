/*
 * Stores the user's background picture in the backgrounds folder and finds its source again for
 * later crops. The folder can hold two things: an untouched copy of the picked file, and the
 * cropped PNG whose name is returned for use. Resolving a source prefers the untouched copy, so a
 * new crop starts from the full picture, not from an earlier crop. The dialogs sit behind
 * replaceable functions that share one instance.
 */
#include "gui/settings/appearance_background.h"

#include "gui/images/builtin_backgrounds.h"
#include "gui/settings/colour_picker.h"
#include "gui/settings/crop_dialog.h"

#include "base/user_data_dir.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace velmora::settings {

namespace {

const QString KEPT_SOURCE_STEM = QStringLiteral("custom_bg_source");

QStringList kept_sources(const QDir& dir)
{
    // Sorting by name makes the choice of the first entry repeatable if several copies exist.
    return dir.entryList({ KEPT_SOURCE_STEM + QStringLiteral(".*") }, QDir::Files | QDir::Hidden, QDir::Name);
}

}

QString resolve_custom_background_source(const QString& field, const QString& configured)
{
    const QDir dir(user_backgrounds_dir());
    const QStringList kept = kept_sources(dir);
    if (!kept.isEmpty())
        return dir.filePath(kept.first());
    return resolve_background_image_file(field.trimmed().isEmpty() ? configured : field);
}

// Only the name is normalised, the bytes are not converted: "Photo.JPEG" gives ".jpeg", while
// "scan.tiff" or a name without a suffix gives ".png".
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
    QDir dir(user_backgrounds_dir());
    if (!dir.mkpath(QStringLiteral("."))) {
        out.error = QStringLiteral("无法创建文件夹 %1").arg(dir.path());
        return out;
    }
    const QFileInfo source(src_path);
    if (!src_path.isEmpty() && !keep_source && source.isFile()) {
        // Old copies go first because QFile::copy refuses to overwrite, and a leftover .jpg would
        // sort ahead of a new .png. Pass keep_source when src_path is itself the kept copy.
        for (const QString& old : kept_sources(dir))
            QFile::remove(dir.filePath(old));
        const QString kept = dir.filePath(KEPT_SOURCE_STEM + kept_source_extension(src_path));
        if (!QFile::copy(src_path, kept)) {
            out.error = QStringLiteral("无法复制原图 %1").arg(source.fileName());
            return out;
        }
        QFile copy(kept);
        // Setting file times needs an open file; ReadWrite opens it without truncating the
        // picture.
        if (copy.open(QIODevice::ReadWrite)) {
            copy.setFileTime(source.lastModified(), QFileDevice::FileModificationTime);
            copy.setFileTime(source.lastRead(), QFileDevice::FileAccessTime);
        }
    }
    for (const QString& other :
        dir.entryList({ QStringLiteral("custom_bg.*") }, QDir::Files | QDir::Hidden)) {
        // The glob also matches "custom_bg.old.png", whose complete base name is "custom_bg.old",
        // so this test spares it.
        if (other != CUSTOM_BACKGROUND_NAME
            && QFileInfo(other).completeBaseName() == QLatin1String("custom_bg"))
            QFile::remove(dir.filePath(other));
    }
    // QSaveFile replaces the target only on commit, so a failed encode leaves the previous PNG
    // intact.
    QSaveFile file(dir.filePath(CUSTOM_BACKGROUND_NAME));
    if (image.isNull() || !file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        out.png_write_failed = true;
        return out;
    }
    out.name = CUSTOM_BACKGROUND_NAME;
    return out;
}

// The first size of at least 50x20 wins: fields 40x300 with bar 1200x60 gives 1200x60. The clamp
// also covers an unusable configured size, so 0x0 becomes 50x20.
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
    d.crop_file = [](QWidget* parent, const QString& path, int w, int h) {
        return ImageCropDialog::crop_file(parent, path, w, h);
    };
    d.pick_color = [](QWidget* parent, const QString& initial,
                       const QString& default_color) -> std::optional<QString> {
        Color48Picker picker(
            initial, default_color.isEmpty() ? std::nullopt : std::optional<QString>(default_color), parent);
        if (picker.exec() != QDialog::Accepted)
            return std::nullopt;
        return picker.get_color();
    };
    return d;
}

// Returns a mutable reference, so a replaced function stays in effect for later callers.
AppearanceDialogs& appearance_dialogs()
{
    static AppearanceDialogs dialogs = default_appearance_dialogs();
    return dialogs;
}

} // namespace velmora::settings
