#pragma once

// The hand-off of a portable update on this platform. The unpacked package
// waits in a staging folder beside the installation (same file system, so
// the swap is a rename); after the program has ended, a small hand-off step
// (the program's own executable started with `kUpdateHandoffFlag`) moves it
// into place and starts the new version. Every path is passed as a separate
// argument: no shell ever sees one.

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

inline constexpr const char* kUpdateHandoffFlag = "--velmora-update-handoff";

struct StagedUpdate
{
    QString stage_dir; // ".velmora_upd_stage_*" beside the installation
    QString staged_inner; // stage_dir + the package's top folder
    QString target_dir; // where that folder goes: install parent + the same name
    QString launch_exe; // target_dir + the new executable
};

// Unpacks the package into a new staging folder inside `install_parent` and
// checks that it holds `inner_folder` with the executable `exe_name` in it.
// On failure the staging folder is removed and `error` says why.
std::optional<StagedUpdate> stage_zip_update(const QString& zip_path, const QString& install_parent,
    const QString& inner_folder, const QString& exe_name, QString* error);

// The hand-off step's arguments (after the program path).
QStringList update_handoff_arguments(qint64 wait_pid, const StagedUpdate& staged);

// Starts `program` detached with the hand-off arguments; false with `error`
// when it cannot start.
bool start_update_handoff(
    const QString& program, qint64 wait_pid, const StagedUpdate& staged, QString* error);

// Moves the staged folder into place (an existing target is replaced as a
// whole, and put back when the move fails) and removes the staging folder.
bool swap_in_update(const StagedUpdate& staged, QString* error);

// The hand-off step: `args` as update_handoff_arguments gives them. Waits for
// the old process to end, swaps the folder in and starts the new version
// detached. The process exit code.
int run_update_handoff(const QStringList& args);

}
