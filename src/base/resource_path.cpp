/*
 * Builds paths from two starting points: the location of the running executable and a data root to
 * which relative paths are joined. An override held in a global string wins over the built-in
 * root, and a mutex guards it because it can be set at run time. Nothing is cached here, so a
 * changed override takes effect at the next lookup.
 */
#include "base/resource_path.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace velmora {

namespace {
QMutex g_mutex;
QString g_resource_override;
}

QString get_executable_path()
{
    const QString exe = platform::running_executable_path();
    if (!exe.isEmpty())
        return exe;
    const QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty() && !args.first().isEmpty())
        return QFileInfo(args.first()).absoluteFilePath();
    return QDir::currentPath();
}

QString get_executable_dir()
{
    const QString exe = get_executable_path();
    const QFileInfo info(exe);
    // The current-folder fallback is already a folder; taking its parent as for an executable
    // would land one level too high.
    if (info.isDir())
        return info.absoluteFilePath();
    return info.absolutePath();
}

void set_resource_root_override(const QString& folder)
{
    QMutexLocker lock(&g_mutex);
    g_resource_override = folder;
}

QString get_resource_root()
{
    {
        QMutexLocker lock(&g_mutex);
        if (!g_resource_override.isEmpty())
            return g_resource_override;
    }
#ifdef VELMORA_PACKAGED_BUILD
    // The package lays the data folders out beside the executable.
    return get_executable_dir() + QStringLiteral("/resources");
#else
    return QStringLiteral(VELMORA_SOURCE_RESOURCES);
#endif
}

QString get_resource_path(const QString& relative_path)
{
    // QDir::filePath() returns an absolute argument unchanged, without the root.
    return QDir(get_resource_root()).filePath(relative_path);
}

QString get_cmt_weather_cache_root()
{
    const QString path = get_executable_dir() + QStringLiteral("/cmt-weather");
    if (!QDir().mkpath(path))
        return QString();
    return path;
}

}
