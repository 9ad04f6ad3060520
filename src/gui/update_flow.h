#pragma once

// The update check with its dialogs: manifest, offer, download under a modal
// progress dialog, digest and signature checks, staging beside the
// installation and the hand-off after the program ends.

#include "utils/update/update_handoff.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QApplication;
class QWidget;

namespace velmora {

class Config;

// Everything the flow shows the user; the real one uses the themed boxes
// and a progress dialog, tests answer from a script.
class UpdatePrompter
{
public:
    virtual ~UpdatePrompter() = default;
    virtual void info(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void critical(const QString& title, const QString& text) = 0;
    // True only for Yes.
    virtual bool ask_yes(const QString& title, const QString& text) = 0;
    virtual void progress_begin() = 0;
    // Shows the value and serves pending events; false once cancelled.
    virtual bool progress_update(int percent) = 0;
    virtual void progress_end() = 0;
};

std::unique_ptr<UpdatePrompter> themed_update_prompter(QWidget* parent);

struct UpdateEnvironment
{
    bool packaged_build = false;
    QString executable_path; // the running program
    QString temp_dir; // where the package is downloaded
    QByteArray public_key; // the maker's Ed25519 key (32 bytes), empty when not supplied
    std::function<std::unique_ptr<UpdatePrompter>(QWidget* parent)> make_prompter;
    // Starts the hand-off step for a staged package; false with `error`.
    std::function<bool(const StagedUpdate& staged, QString* error)> start_handoff;
};

// The environment of this build: the running executable, the system
// temporary folder, the key of installation.json, the themed dialogs, and the
// hand-off run by this executable once this process has ended.
UpdateEnvironment default_update_environment(bool packaged_build);

// True when the hand-off has started and the caller must end the process at once.
bool run_update_flow(
    Config& config, QWidget* parent, bool force_prompt_if_newer, const UpdateEnvironment& env);

// The "检查更新" button of the settings window's display tab: true means the
// hand-off has started and the process must end at once with exit code 0.
// Errors escape to the caller, which logs "检查更新失败: {e}" and shows them.
bool run_interactive_update_check(QWidget* parent, Config& config);
bool run_interactive_update_check(QWidget* parent, Config& config, const UpdateEnvironment& env);

// The start-up check: false at once unless packaged with the setting on.
bool run_startup_update_check(Config& config, const UpdateEnvironment& env);

}
