/*
 * Lists the bundled background pictures and turns a background setting into an existing file. A
 * setting is either a prefixed built-in name, a path, or a name in the user's backgrounds folder.
 * An empty result means that there is no usable picture.
 */
#include "gui/images/builtin_backgrounds.h"

#include "base/resource_path.h"
#include "base/user_data_dir.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {

namespace {

bool is_existing_file(const QString& path)
{
    // A directory exists too, so isFile is needed to refuse it.
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

} // namespace

const QVector<QPair<QString, QString>>& builtin_backgrounds()
{
    // Pairs of file name and label, built on the first call; returned references stay valid until
    // the program ends.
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

bool is_builtin_background(const QString& raw)
{
    return raw.trimmed().startsWith(BUILTIN_BACKGROUND_PREFIX);
}

// Empty both for a setting without the prefix and for a prefix with nothing after it.
QString builtin_id_from_path(const QString& raw)
{
    const QString t = raw.trimmed();
    if (!t.startsWith(BUILTIN_BACKGROUND_PREFIX))
        return QString();
    return t.mid(BUILTIN_BACKGROUND_PREFIX.size()).trimmed();
}

QString make_builtin_path(const QString& filename)
{
    return BUILTIN_BACKGROUND_PREFIX + filename;
}

QString builtin_display_name(const QString& raw)
{
    const QString name = builtin_id_from_path(raw);
    for (const auto& [file, label] : builtin_backgrounds()) {
        if (file == name)
            return label;
    }
    // A name missing from the list is its own label.
    return name.isEmpty() ? QStringLiteral("内置背景") : name;
}

QString user_backgrounds_dir()
{
    return QDir(get_user_data_dir()).filePath(QStringLiteral("backgrounds"));
}

QString resolve_background_image_file(const QString& raw)
{
    const QString value = raw.trimmed();
    if (value.isEmpty())
        return QString();
    if (is_builtin_background(value)) {
        const QString name = builtin_id_from_path(value);
        // Only a bare file name of the shipped folder; the setting must not
        // reach out of it.
        if (name.isEmpty() || name.contains(QLatin1String("..")) || name.contains(QLatin1Char('/'))
            || name.contains(QLatin1Char('\\')))
            return QString();
        const QString path = get_resource_path(QStringLiteral("media/backgrounds/") + name);
        return is_existing_file(path) ? path : QString();
    }
    // A relative value is tried against the working directory first, then in the user's folder.
    // QDir::filePath returns an absolute path unchanged, so a missing absolute file fails the
    // second test too and gives an empty result.
    if (is_existing_file(value))
        return value;
    const QString own = QDir(user_backgrounds_dir()).filePath(value);
    return is_existing_file(own) ? own : QString();
}

} // namespace velmora
