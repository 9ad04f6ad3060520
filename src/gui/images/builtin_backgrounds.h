#pragma once

// The background pictures that come with the program, and the resolution of
// the background setting into a readable file.

#include <QPair>
#include <QString>
#include <QVector>

namespace velmora {

inline const QString BUILTIN_BACKGROUND_PREFIX = QStringLiteral("builtin:");

// (file name, label) in the order the appearance tab offers them.
const QVector<QPair<QString, QString>>& builtin_backgrounds();

bool is_builtin_background(const QString& raw);
QString builtin_id_from_path(const QString& raw);
QString make_builtin_path(const QString& filename);
QString builtin_display_name(const QString& raw);

// The folder where the appearance tab keeps chosen and cropped pictures.
QString user_backgrounds_dir();

// The readable file a background setting names: a shipped picture, a file
// path, or a file of the per-user backgrounds folder; empty for none.
QString resolve_background_image_file(const QString& raw);

} // namespace velmora
