#pragma once

// The background picture choice of the appearance page: the shipped
// backgrounds it offers, the per-user folder where a cropped picture and its
// kept source live, and the dialogs it runs (file choice, crop, colour),
// which tests and the window replace through appearance_dialogs().

#include <QImage>
#include <QPair>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

class QWidget;

namespace velmora::settings {

inline const QString CUSTOM_BACKGROUND_NAME = QStringLiteral("custom_bg.png");

// The kept source for a re-crop: the first "custom_bg_source.*" in name
// order, else the file `field` resolves to, else that of `configured`.
QString resolve_custom_background_source(const QString& field, const QString& configured);
// The extension the kept source gets for a picked file (".png" for others).
QString kept_source_extension(const QString& picked_path);

struct StoredBackground
{
    QString name; // "custom_bg.png" on success
    bool png_write_failed = false;
    QString error; // other failures
};
// Writes `image` as custom_bg.png; with `src_path` and !keep_source the
// picked file becomes the new kept source, bytes and times unchanged.
StoredBackground store_background_image(const QString& src_path, const QImage& image, bool keep_source);

// The crop size: the unsaved window size fields, else the bar's current
// size, else the configured size, clamped to 50..20000 x 20..5000.
QSize background_crop_size(QSize fields, QSize bar, QSize configured);

// The modal steps the page runs. Each member may be replaced; an empty one
// counts as cancelled.
struct AppearanceDialogs
{
    // The picture file the user picked, or empty.
    std::function<QString(QWidget* parent)> choose_picture;
    // The cropped part of the picture at `path` in the aspect w:h; nothing
    // when cancelled or when the file cannot be decoded.
    std::function<std::optional<QImage>(QWidget* parent, const QString& path, int w, int h)> crop_file;
    // The colour chosen starting from `initial`, offering `default_color`
    // as the reset; nothing when cancelled.
    std::function<std::optional<QString>(
        QWidget* parent, const QString& initial, const QString& default_color)>
        pick_color;
};
AppearanceDialogs& appearance_dialogs();
AppearanceDialogs default_appearance_dialogs();

} // namespace velmora::settings
