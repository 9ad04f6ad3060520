/*
 * Builds two Windows batch scripts as GBK bytes and writes them to new temporary files. Paths are
 * first normalised, then escaped for the place they are put in, then joined with the fixed lines
 * and encoded; the write_* functions pass the result of the *_bytes functions to write_script.
 * Escaping has to come after normalising and exactly once, since a second pass would double the
 * percent signs again. Text that cannot be represented raises ScriptTextError before any file is
 * created.
 */
#include "utils/update/update_scripts.h"

#include "utils/update/update_manifest.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextCodec>

namespace velmora {

namespace {

QTextCodec* gbk()
{
    QTextCodec* codec = QTextCodec::codecForName("GBK");
    if (!codec)
        throw ScriptTextError("GBK codec unavailable");
    return codec;
}

// The scripts put paths between double quotes, so a quote in a path would end the argument early,
// and a line break would start a new command.
void refuse_unsafe(const QString& text)
{
    for (QChar c : text)
        if (c == QLatin1Char('"') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw ScriptTextError(
                QStringLiteral("路径含有无法写入更新脚本的字符: %1").arg(text).toUtf8().toStdString());
}

// Inside a batch file a literal percent sign is written twice.
QString batch_text(const QString& text)
{
    refuse_unsafe(text);
    QString out = text;
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return out;
}

// A PowerShell single-quoted literal doubles its quotes.
QString powershell_literal(const QString& text)
{
    // Batch escaping applies as well, because the PowerShell command itself sits on a batch line:
    // "it's 5%" becomes "it''s 5%%".
    QString out = batch_text(text);
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return out;
}

QByteArray encode_lines(const QStringList& lines)
{
    const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    QTextCodec* codec = gbk();
    // Tested beforehand, because fromUnicode would replace unknown characters silently and leave a
    // script with a wrong path.
    if (!codec->canEncode(text))
        throw ScriptTextError("更新脚本中有 GBK 无法编码的字符");
    return codec->fromUnicode(text);
}

// Failures here are plain std::runtime_error, the base of ScriptTextError, so a caller telling
// them apart must catch ScriptTextError first.
QString write_script(const QByteArray& bytes, const QString& prefix, const QString& folder)
{
    const QString dir = folder.isEmpty() ? QDir::tempPath() : folder;
    QTemporaryFile file(dir + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX.bat"));
    // The script has to survive this object to be run later, so the failed write below must delete
    // it explicitly.
    file.setAutoRemove(false);
    if (!file.open())
        throw std::runtime_error(
            QStringLiteral("无法创建更新脚本: %1").arg(file.errorString()).toUtf8().toStdString());
    // A short write counts as failure, and the flush makes buffered errors appear before the name
    // is handed out.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.remove();
        throw std::runtime_error(
            QStringLiteral("无法写入更新脚本: %1").arg(file.errorString()).toUtf8().toStdString());
    }
    return file.fileName();
}

QString trim_trailing_separators(QString name)
{
    while (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')))
        name.chop(1);
    return name;
}

}

// Works on text alone and never touches the disk, so Windows paths can be handled on another
// platform. "C:/a//./b/../c" becomes "C:\a\c".
QString normalize_windows_path(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Remembered here because splitting drops the empty part before a leading separator.
    const bool rooted = p.startsWith(QLatin1Char('\\'));
    QStringList parts;
    for (const QString& part : p.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Never climb above the drive.
            if (!parts.isEmpty() && !parts.last().endsWith(QLatin1Char(':')))
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    QString out = parts.join(QLatin1Char('\\'));
    if (rooted)
        out.prepend(QLatin1Char('\\'));
    // "C:" alone would mean the current folder of that drive; the backslash makes it the drive's
    // root.
    if (parts.size() == 1 && out.endsWith(QLatin1Char(':')))
        out += QLatin1Char('\\');
    return out;
}

QByteArray installer_bat_bytes(const QString& setup_exe_abs, const QString& ui_mode)
{
    const QString setup = batch_text(normalize_windows_path(setup_exe_abs));
    // SETUP is set once and expanded later, so the path is escaped in a single place. The
    // installer's own line blocks the script until it returns; then the first existing install
    // location is started, and the jump to :done prevents a second start. "%~f0" is the script's
    // own path, so deleting it must stay last.
    return encode_lines({
        QStringLiteral("@echo off"),
        QStringLiteral("setlocal"),
        QStringLiteral("title 正在自动更新中，请稍候......"),
        QStringLiteral("set \"SETUP=%1\"").arg(setup),
        QStringLiteral("echo."),
        QStringLiteral("echo   正在自动更新中，请稍候......"),
        QStringLiteral("echo."),
        QStringLiteral("echo   请勿关闭本窗口；安装完成后本窗口将自动关闭。"),
        QStringLiteral("echo   请勿在安装未完成前再次启动本软件，以免更新失败。"),
        QStringLiteral("echo."),
        QStringLiteral("timeout /t 3 /nobreak >nul"),
        QStringLiteral("if not exist \"%SETUP%\" goto :eof"),
        QStringLiteral("\"%SETUP%\" ") + installer_inno_flags(ui_mode),
        QStringLiteral("set \"L1=%ProgramFiles(x86)%\\Velmora\\Velmora.exe\""),
        QStringLiteral("set \"L2=%ProgramFiles%\\Velmora\\Velmora.exe\""),
        QStringLiteral("set \"L3=%LocalAppData%\\Programs\\Velmora\\Velmora.exe\""),
        QStringLiteral("if exist \"%L1%\" (start \"\" \"%L1%\" & goto :done)"),
        QStringLiteral("if exist \"%L2%\" (start \"\" \"%L2%\" & goto :done)"),
        QStringLiteral("if exist \"%L3%\" (start \"\" \"%L3%\" & goto :done)"),
        QStringLiteral(":done"),
        QStringLiteral("del \"%~f0\""),
    });
}

QByteArray zip_bat_bytes(const QString& zip_abs, const QString& extract_root, const QString& inner_folder,
    const QString& dest_parent, const QString& launch_exe_abs)
{
    // Trailing separators go first, so that the name joins cleanly onto both the extraction and
    // the destination folder.
    const QString inner = trim_trailing_separators(inner_folder);
    const QString zip = normalize_windows_path(zip_abs);
    const QString root = normalize_windows_path(extract_root);
    const QString src = normalize_windows_path(extract_root + QLatin1Char('\\') + inner);
    const QString dest = normalize_windows_path(dest_parent + QLatin1Char('\\') + inner);
    const QString exe = normalize_windows_path(launch_exe_abs);
    // Expand-Archive unpacks to the extraction folder, then robocopy copies the inner folder over
    // the destination: /E takes subfolders along, /IS and /IT also overwrite files that look the
    // same or differ in attributes. Nothing is purged, so extra files in the destination stay. The
    // two-value arg() fills both places in one pass, so a marker-like text in the first path is
    // not replaced by the second.
    return encode_lines({
        QStringLiteral("@echo off"),
        QStringLiteral("setlocal"),
        QStringLiteral("title 正在自动更新中，请稍候......"),
        QStringLiteral("echo."),
        QStringLiteral("echo   正在自动更新中，请稍候......"),
        QStringLiteral("echo   正在解压并更新便携版文件，请勿关闭本窗口。"),
        QStringLiteral("echo."),
        QStringLiteral("timeout /t 3 /nobreak >nul"),
        QStringLiteral("powershell -NoProfile -ExecutionPolicy Bypass -Command \"Expand-Archive -LiteralPath "
                       "'%1' -DestinationPath '%2' -Force\"")
            .arg(powershell_literal(zip), powershell_literal(root)),
        QStringLiteral("if exist \"%1\" robocopy \"%1\" \"%2\" /E /NFL /NDL /NJH /NJS /IS /IT")
            .arg(batch_text(src), batch_text(dest)),
        QStringLiteral("if exist \"%1\" start \"\" \"%1\"").arg(batch_text(exe)),
        QStringLiteral("del \"%~f0\""),
    });
}

QString write_installer_bat(const QString& setup_exe_abs, const QString& ui_mode, const QString& folder)
{
    return write_script(installer_bat_bytes(setup_exe_abs, ui_mode), QStringLiteral("velmora_upd_"), folder);
}

QString write_zip_bat(const QString& zip_abs, const QString& extract_root, const QString& inner_folder,
    const QString& dest_parent, const QString& launch_exe_abs, const QString& folder)
{
    return write_script(zip_bat_bytes(zip_abs, extract_root, inner_folder, dest_parent, launch_exe_abs),
        QStringLiteral("velmora_upd_zip_"), folder);
}

}
