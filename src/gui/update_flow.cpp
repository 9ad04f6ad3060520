/*
 * Runs an update check from manifest to hand-off. The interactive and start-up entries first
 * decide whether a check may run, then both enter run_update_flow, which returns false at the
 * first step that fails or is declined. A null parent marks a start-up run: a missing manifest is
 * only logged, an up-to-date program gets no message, and a version refused earlier is not offered
 * again. Dialogs, key, download folder and hand-off come from UpdateEnvironment, so the flow can
 * run with substitutes. A package is unpacked only after its digest and signature have passed.
 */
#include "gui/update_flow.h"

#include "base/logger.h"
#include "base/resource_path.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "gui/qt_light_theme.h"
#include "utils/update/app_version.h"
#include "utils/update/package_check.h"
#include "utils/update/update_download.h"
#include "utils/update/update_manifest.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QTemporaryDir>

#include <algorithm>
#include <unistd.h>

namespace velmora {

namespace {

const QString kTitle = QStringLiteral("检查更新");

// Shows messages over m_parent and holds one progress dialog between progress_begin and
// progress_end. Calls must come in that order, with no second progress_begin in between, since it
// overwrites m_dialog. The QPointer turns null if the parent deletes the dialog first.
class ThemedUpdatePrompter : public UpdatePrompter
{
public:
    explicit ThemedUpdatePrompter(QWidget* parent)
        : m_parent(parent)
    {
    }
    // Removes a dialog still open when the flow is left by an exception during the download.
    ~ThemedUpdatePrompter() override { progress_end(); }

    void info(const QString& title, const QString& text) override { show_info(m_parent, title, text); }
    void warning(const QString& title, const QString& text) override { show_warning(m_parent, title, text); }
    void critical(const QString& title, const QString& text) override
    {
        show_critical(m_parent, title, text);
    }
    bool ask_yes(const QString& title, const QString& text) override
    {
        return show_question(m_parent, title, text) == QMessageBox::Yes;
    }
    void progress_begin() override
    {
        m_dialog
            = new QProgressDialog(QStringLiteral("正在下载更新…"), QStringLiteral("取消"), 0, 100, m_parent);
        m_dialog->setWindowTitle(QStringLiteral("更新"));
        m_dialog->setWindowModality(Qt::ApplicationModal);
        // Zero shows the dialog at once; by default Qt waits to see whether the work takes long
        // enough.
        m_dialog->setMinimumDuration(0);
        // With auto close and auto reset on, the dialog would reset and hide itself on reaching
        // 100; this way it stays until progress_end.
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        apply_light_palette(m_dialog);
        m_dialog->setStyleSheet(light_dialog_stylesheet());
        m_dialog->setValue(0);
        m_dialog->show();
        QCoreApplication::processEvents();
    }
    bool progress_update(int percent) override
    {
        // A dialog that no longer exists counts as cancelled.
        if (!m_dialog || m_dialog->wasCanceled())
            return false;
        m_dialog->setValue(percent);
        QCoreApplication::processEvents();
        // The events just served may include a click on the cancel button, so the flag is read
        // again.
        return !m_dialog->wasCanceled();
    }
    void progress_end() override
    {
        if (m_dialog) {
            m_dialog->close();
            // Deleting the dialog clears the QPointer, so a second call, such as the one from the
            // destructor, does nothing.
            delete m_dialog.data();
        }
    }

private:
    QWidget* m_parent;
    QPointer<QProgressDialog> m_dialog;
};

int timeout_seconds(const GUIConfig& gui)
{
    const int value = gui.auto_update_timeout_seconds;
    // A setting of 0 gives 15 seconds. Other values are held between 5 and 120: 2 becomes 5, 300
    // becomes 120 and -1 becomes 5.
    return std::clamp(value == 0 ? 15 : value, 5, 120);
}

QString ready_text(const QString& hint, const QString& closing)
{
    return QStringLiteral("安装包已下载并校验完成。\n\n请点击「确定」：本程序将立即退出，请勿在安装完成前再次"
                          "启动本程序，"
                          "以免文件被占用导致更新失败。\n\n")
        + hint + QLatin1Char('\n') + closing;
}

}

std::unique_ptr<UpdatePrompter> themed_update_prompter(QWidget* parent)
{
    return std::make_unique<ThemedUpdatePrompter>(parent);
}

UpdateEnvironment default_update_environment(bool packaged_build)
{
    UpdateEnvironment env;
    env.packaged_build = packaged_build;
    env.executable_path = get_executable_path();
    env.temp_dir = QDir::tempPath();
    env.public_key = update_public_key();
    env.make_prompter = themed_update_prompter;
    const QString program = env.executable_path;
    // The path is captured by copy because the function outlives this scope. The process id passed
    // along is that of the program being replaced.
    env.start_handoff = [program](const StagedUpdate& staged, QString* error) {
        return start_update_handoff(program, qint64(::getpid()), staged, error);
    };
    return env;
}

bool run_update_flow(
    Config& config, QWidget* parent, bool force_prompt_if_newer, const UpdateEnvironment& env)
{
    const bool startup = parent == nullptr;
    // This is a copy, so the whole run works with the settings as they were at its start.
    const GUIConfig gui = config.gui_config();
    std::unique_ptr<UpdatePrompter> ui = env.make_prompter(parent);

    // The configured address wins and a blank one falls back to the built-in default. If both are
    // blank the check ends without a message, even when interactive.
    QString manifest_url = gui.auto_update_manifest_url.trimmed();
    if (manifest_url.isEmpty())
        manifest_url = AUTO_UPDATE_MANIFEST_URL_DEFAULT->trimmed();
    if (manifest_url.isEmpty())
        return false;
    const int timeout = timeout_seconds(gui);

    const std::optional<UpdateManifest> manifest = fetch_manifest(manifest_url, timeout);
    if (!manifest) {
        if (startup)
            log_info(QStringLiteral("启动时检查更新：无法获取清单，跳过。"));
        else
            ui->warning(kTitle, QStringLiteral("无法获取更新清单，请检查网络或稍后再试。"));
        return false;
    }
    const QString remote_ver = manifest->latest_version();
    if (remote_ver.isEmpty()) {
        if (startup)
            log_info(QStringLiteral("启动时检查更新：清单缺少 latest_version，跳过。"));
        else
            ui->warning(kTitle, QStringLiteral("清单中缺少 latest_version 字段。"));
        return false;
    }
    if (!remote_newer(APP_VERSION, remote_ver, gui.auto_update_upgrade_only)) {
        if (!startup)
            ui->info(kTitle,
                QStringLiteral("当前版本 v%1 已是最新（或高于服务器版本）。\n服务器最新：v%2")
                    .arg(APP_VERSION, remote_ver));
        return false;
    }
    if (startup) {
        const QString dismissed = gui.last_dismissed_update_offer_version.trimmed();
        // The match is on exact text: with 1.2.0 refused, 1.2.1 is still offered. An interactive
        // check skips this test, so a refused version can still be installed by hand.
        if (!dismissed.isEmpty() && dismissed == remote_ver) {
            log_info(
                QStringLiteral("启动时检查更新：已记录跳过版本 v%1，与清单一致，不再弹窗。").arg(remote_ver));
            return false;
        }
    }
    // Only a start-up run with force_prompt_if_newer false goes on without asking; both entry
    // functions below lead to the question.
    if (force_prompt_if_newer || !startup) {
        const bool yes = ui->ask_yes(QStringLiteral("发现新版本"),
            QStringLiteral("发现新版本 v%1（当前 v%2）。\n是否下载并安装？\n\n安装完成后将自动启动新版本。")
                .arg(remote_ver, APP_VERSION));
        if (!yes) {
            // Only a refusal at start-up is remembered. Recording is best effort: a failed save or
            // an exception is logged and the refusal still stands.
            if (startup) {
                try {
                    config.update([&](ConfigState& st) {
                        st.gui_config.last_dismissed_update_offer_version = remote_ver;
                    });
                    if (!config.save_config())
                        log_debug(QStringLiteral("记录跳过更新版本失败(可忽略): 保存失败"));
                } catch (const std::exception& e) {
                    log_debug(
                        QStringLiteral("记录跳过更新版本失败(可忽略): %1").arg(QString::fromUtf8(e.what())));
                }
            }
            return false;
        }
    }

    // A Windows installer cannot run here: this platform always takes the
    // portable package.
    const UpdateAsset asset = pick_asset(*manifest, QStringLiteral("zip"));
    // Through either entry function the user has agreed by now, so failures from here on show a
    // dialog at start-up too.
    if (asset.url.isEmpty()) {
        ui->warning(kTitle,
            QStringLiteral("清单中未找到可用的 %1 下载地址（installer / zip）。").arg(asset.kind_label));
        return false;
    }
    // Key and signature are required before the download, so a package that could not be verified
    // is not fetched at all.
    if (env.public_key.isEmpty()) {
        log_warning(QStringLiteral("未配置更新签名公钥，拒绝下载更新"));
        ui->critical(kTitle, QStringLiteral("未配置更新签名公钥，无法校验安装包，已中止更新。"));
        return false;
    }
    if (asset.signature.isEmpty()) {
        log_warning(QStringLiteral("更新清单缺少安装包签名，拒绝下载更新"));
        ui->critical(kTitle, QStringLiteral("清单中缺少安装包签名，已中止更新。"));
        return false;
    }

    // The X characters are replaced to give each run its own folder. Failure to create it throws
    // instead of returning false, so callers must expect an exception.
    QTemporaryDir staging(QDir(env.temp_dir).filePath(QStringLiteral("velmora_upd_dl_XXXXXX")));
    if (!staging.isValid())
        throw std::runtime_error(
            QStringLiteral("无法创建下载文件夹: %1").arg(staging.errorString()).toUtf8().toStdString());
    // The folder and the package in it stay on disk when this function returns, whatever the
    // result.
    staging.setAutoRemove(false);
    const QString package = QDir(staging.path()).filePath(QStringLiteral("update.zip"));

    ui->progress_begin();
    // The callback's false carries a cancel to the downloader. A cancel and a failed transfer both
    // end in `downloaded` being false and share one message.
    const bool downloaded = download_file(
        asset.url, package, timeout, [&](int percent) { return ui->progress_update(percent); });
    ui->progress_end();
    if (!downloaded) {
        ui->info(kTitle, QStringLiteral("下载已取消或失败。"));
        return false;
    }
    // The digest comes from the manifest, so it shows only that the file is the one the manifest
    // describes. The signature check that follows ties the file to the key in `env`; both must
    // pass before unpacking.
    if (!verify_sha256(package, asset.sha256)) {
        log_warning(QStringLiteral("更新包 SHA256 校验失败，已中止更新"));
        ui->critical(kTitle, QStringLiteral("文件校验失败（SHA256 不一致），已中止更新。"));
        return false;
    }
    if (!verify_package_signature(package, asset.signature, env.public_key)) {
        log_warning(QStringLiteral("更新包签名校验失败，已中止更新"));
        ui->critical(kTitle, QStringLiteral("文件签名校验失败（签名无效或不是官方签名），已中止更新。"));
        return false;
    }

    // For a program at /opt/app/velmora, install_dir is /opt/app and install_parent is /opt, so
    // the new version is staged next to the current folder, not inside it.
    const QString install_dir = QFileInfo(env.executable_path).absolutePath();
    const QString install_parent = QFileInfo(install_dir).absolutePath();
    const QString inner = portable_dist_folder_name(remote_ver);
    QString stage_error;
    const std::optional<StagedUpdate> staged
        = stage_zip_update(package, install_parent, inner, inner, &stage_error);
    if (!staged) {
        log_warning(QStringLiteral("更新包解压失败: %1").arg(stage_error));
        ui->critical(kTitle, QStringLiteral("更新包解压失败，已中止更新。\n%1").arg(stage_error));
        return false;
    }

    // The notice comes before the hand-off because the caller ends the process once this function
    // returns true.
    ui->info(QStringLiteral("准备安装更新"),
        ready_text(QStringLiteral("随后将在后台完成文件替换，并自动启动新版本。"),
            QStringLiteral(
                "完成后请在新版本文件夹中运行主程序；若未自动启动，请手动打开新版本目录下的主程序。")));
    QCoreApplication::processEvents();
    QString start_error;
    if (!env.start_handoff(*staged, &start_error)) {
        log_error(QStringLiteral("启动更新脚本失败: %1").arg(start_error));
        // Without a hand-off nothing will use the staged files, so they are removed before the
        // error is shown.
        QDir(staged->stage_dir).removeRecursively();
        ui->critical(kTitle, QStringLiteral("无法启动安装脚本。"));
        return false;
    }
    return true;
}

bool run_interactive_update_check(QWidget* parent, Config& config, const UpdateEnvironment& env)
{
    if (!env.packaged_build) {
        env.make_prompter(parent)->info(kTitle,
            QStringLiteral("当前为源码/解释器运行模式，不支持自动下载安装。\n请使用打包后的 exe "
                           "或自行从发布页获取安装包。"));
        return false;
    }
    // The flow asks before downloading because `parent` is set. A null parent here would be taken
    // for a start-up run and, with false passed, would download without asking.
    return run_update_flow(config, parent, false, env);
}

bool run_interactive_update_check(QWidget* parent, Config& config)
{
#ifdef VELMORA_PACKAGED_BUILD
    // The flag is fixed at compile time; the overload that takes an environment uses the value it
    // is given.
    const bool packaged = true;
#else
    const bool packaged = false;
#endif
    return run_interactive_update_check(parent, config, default_update_environment(packaged));
}

bool run_startup_update_check(Config& config, const UpdateEnvironment& env)
{
    // Either condition ends the check before a prompter is made or the network is used.
    if (!env.packaged_build || !config.gui_config().auto_update_check_on_startup)
        return false;
    // The null parent selects start-up behaviour, and true makes the flow ask before it downloads.
    return run_update_flow(config, nullptr, true, env);
}

}
