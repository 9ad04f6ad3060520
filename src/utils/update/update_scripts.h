#pragma once

// The Windows batch scripts that hand an update over to the installer or
// unpack the portable package. They are generated here as text in the
// Chinese ANSI code page (GBK) with CRLF line ends; this platform runs its
// own hand-off instead, but the texts stay byte-exact for the Windows build.

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace velmora {

// A path or name that cannot go into a script (GBK cannot encode it, or it
// holds a double quote or a control character).
class ScriptTextError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Backslash separators, no doubled separators, no "." or ".." parts.
QString normalize_windows_path(const QString& path);

QByteArray installer_bat_bytes(
    const QString& setup_exe_abs, const QString& ui_mode = QStringLiteral("progress"));
QByteArray zip_bat_bytes(const QString& zip_abs, const QString& extract_root, const QString& inner_folder,
    const QString& dest_parent, const QString& launch_exe_abs);

// The scripts written as new files "velmora_upd_*.bat" / "velmora_upd_zip_*.bat"
// in `folder` (the system temporary folder when empty); the path written.
QString write_installer_bat(const QString& setup_exe_abs, const QString& ui_mode = QStringLiteral("progress"),
    const QString& folder = {});
QString write_zip_bat(const QString& zip_abs, const QString& extract_root, const QString& inner_folder,
    const QString& dest_parent, const QString& launch_exe_abs, const QString& folder = {});

}
