/*
 * Unpacks a portable update beside the installation, then has a second process swap it in once the
 * old one has ended. stage_zip_update fills a StagedUpdate, start_update_handoff flattens it into
 * arguments for a detached process, and run_update_handoff rebuilds it there, polls the old
 * process and calls swap_in_update before launching the new executable. The argument list carries
 * the state between the two processes, so the order in update_handoff_arguments and the indexes in
 * run_update_handoff must change together.
 */
#include "utils/update/update_handoff.h"

#include "base/startup_log.h"
#include "utils/update/zip_extract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace velmora {

namespace {

// How long the hand-off waits for the old process before it gives up and
// leaves the installation as it is.
constexpr int kWaitForExitMs = 120000;
constexpr int kPollMs = 100;

bool process_alive(qint64 pid)
{
    // To kill(), zero or a negative number means a process group, not one process, so such a pid
    // counts as ended.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and just tests for existence. ESRCH means no such process; another
    // error, such as EPERM for a foreign user's process, still means it is running.
    if (::kill(pid_t(pid), 0) != 0)
        return errno != ESRCH;
    // An ended process its parent has not yet collected counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or ')', so the last
        // ')' is the reliable anchor. In "812 (a) b) Z 1" the state letter sits two characters
        // after it.
        const int close = line.lastIndexOf(')');
        if (close > 0 && close + 2 < line.size() && line.at(close + 2) == 'Z')
            return false;
    }
    return true;
}

// Compares text after cleaning "." and ".." parts; links are not resolved. The added '/' keeps
// "/opt/app2" from counting as inside "/opt/app".
bool inside(const QString& child, const QString& parent)
{
    const QString c = QDir::cleanPath(child);
    const QString p = QDir::cleanPath(parent);
    return c.startsWith(p + QLatin1Char('/')) && c.size() > p.size() + 1;
}

void log_line(const QString& line)
{
    append_startup_log(QStringLiteral("更新交接: ") + line);
}

}

std::optional<StagedUpdate> stage_zip_update(const QString& zip_path, const QString& install_parent,
    const QString& inner_folder, const QString& exe_name, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QTemporaryDir stage(QDir(install_parent).filePath(QStringLiteral(".velmora_upd_stage_XXXXXX")));
    if (!stage.isValid())
        return fail(QStringLiteral("无法在安装目录旁创建暂存文件夹: %1").arg(stage.errorString()));
    const ZipExtractResult unpacked = extract_zip_safely(zip_path, stage.path());
    if (!unpacked.ok)
        return fail(unpacked.error);
    StagedUpdate staged;
    staged.stage_dir = stage.path();
    staged.staged_inner = QDir(stage.path()).filePath(inner_folder);
    staged.target_dir = QDir(install_parent).filePath(inner_folder);
    staged.launch_exe = QDir(staged.target_dir).filePath(exe_name);
    const QFileInfo inner(staged.staged_inner);
    const QFileInfo exe(QDir(staged.staged_inner).filePath(exe_name));
    if (!inner.isDir() || inner.isSymLink())
        return fail(QStringLiteral("更新包中缺少文件夹: %1").arg(inner_folder));
    if (!exe.isFile() || exe.isSymLink() || !exe.isExecutable())
        return fail(QStringLiteral("更新包中缺少可执行文件: %1/%2").arg(inner_folder, exe_name));
    // Until here each early return lets QTemporaryDir delete the folder. Now it must outlive this
    // process, and swap_in_update removes it.
    stage.setAutoRemove(false);
    return staged;
}

QStringList update_handoff_arguments(qint64 wait_pid, const StagedUpdate& staged)
{
    return { QString::fromLatin1(kUpdateHandoffFlag), QString::number(wait_pid), staged.stage_dir,
        staged.staged_inner, staged.target_dir, staged.launch_exe };
}

bool start_update_handoff(const QString& program, qint64 wait_pid, const StagedUpdate& staged, QString* error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(update_handoff_arguments(wait_pid, staged));
    // The folder holding the stage is used, because the stage itself is deleted during the swap.
    process.setWorkingDirectory(QFileInfo(staged.stage_dir).path());
    if (!process.startDetached()) {
        if (error)
            *error = process.errorString();
        return false;
    }
    return true;
}

bool swap_in_update(const StagedUpdate& staged, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // The paths arrive from a command line, so their relations are checked again before anything
    // moves. Stage and target need the same parent for both renames to stay beside each other.
    if (!inside(staged.staged_inner, staged.stage_dir)
        || QFileInfo(staged.stage_dir).path() != QFileInfo(staged.target_dir).path()
        || !inside(staged.launch_exe, staged.target_dir))
        return fail(QStringLiteral("交接参数不一致"));
    QDir parent(QFileInfo(staged.target_dir).path());
    // The old folder is parked inside the stage: a rename brings it back on failure, and removing
    // the stage deletes it on success.
    const QString previous = QDir(staged.stage_dir).filePath(QStringLiteral(".previous"));
    // exists() follows links and is false for a dangling one, which would still block the rename,
    // hence the second test.
    const bool had_target = QFileInfo::exists(staged.target_dir) || QFileInfo(staged.target_dir).isSymLink();
    if (had_target && !parent.rename(staged.target_dir, previous))
        return fail(QStringLiteral("无法移开旧文件夹: %1").arg(staged.target_dir));
    if (!parent.rename(staged.staged_inner, staged.target_dir)) {
        if (had_target)
            parent.rename(previous, staged.target_dir);
        return fail(QStringLiteral("无法放入新文件夹: %1").arg(staged.target_dir));
    }
    QDir(staged.stage_dir).removeRecursively();
    return true;
}

// Exit codes: 2 for bad arguments, 3 when the old process outlives the wait, 4 when the swap
// fails, 5 when the new version does not start, 0 on success.
int run_update_handoff(const QStringList& args)
{
    if (args.size() != 6 || args.at(0) != QLatin1String(kUpdateHandoffFlag)) {
        log_line(QStringLiteral("参数无效"));
        return 2;
    }
    bool ok = false;
    const qint64 pid = args.at(1).toLongLong(&ok);
    StagedUpdate staged { args.at(2), args.at(3), args.at(4), args.at(5) };
    if (!ok) {
        log_line(QStringLiteral("参数无效"));
        return 2;
    }
    int waited = 0;
    while (process_alive(pid)) {
        // Counts sleeps rather than clock time: 1200 polls of 100 ms reach the limit of 120000.
        if (waited >= kWaitForExitMs) {
            log_line(QStringLiteral("旧进程未退出，已放弃更新，安装保持不变"));
            return 3;
        }
        QThread::msleep(kPollMs);
        waited += kPollMs;
    }
    QString error;
    if (!swap_in_update(staged, &error)) {
        log_line(QStringLiteral("替换失败: %1").arg(error));
        return 4;
    }
    if (!QProcess::startDetached(staged.launch_exe, {}, staged.target_dir)) {
        log_line(QStringLiteral("无法启动新版本: %1").arg(staged.launch_exe));
        return 5;
    }
    log_line(QStringLiteral("已更新并启动新版本: %1").arg(staged.launch_exe));
    return 0;
}

}
