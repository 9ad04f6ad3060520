// The save model of the settings window: the one unsaved-changes mark, the
// automatic save, "保存全部", "保存当前页", "恢复默认" and the close prompt.

#include "gui/settings/settings_window.h"

#include "gui/qt_light_theme.h"

#include "base/logger.h"
#include "config/config.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <memory>

namespace velmora {

namespace {

const QString kWriteFailed = QStringLiteral("配置保存失败，请检查磁盘权限后重试。");

}

void SettingsWindow::wire_dirty_tracking()
{
    // findChildren sees only the widgets that exist now, so this has to run after the pages are
    // built; widgets added later are not tracked. The flag makes a second call do nothing, which
    // keeps the signals from being connected again.
    if (m_dirty_tracking_wired)
        return;
    m_dirty_tracking_wired = true;
    const auto mark = [this] { mark_settings_dirty(); };
    for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
        if (b->isCheckable())
            connect(b, &QAbstractButton::toggled, this, mark);
    }
    for (QSpinBox* b : findChildren<QSpinBox*>())
        connect(b, qOverload<int>(&QSpinBox::valueChanged), this, mark);
    for (QDoubleSpinBox* b : findChildren<QDoubleSpinBox*>())
        connect(b, qOverload<double>(&QDoubleSpinBox::valueChanged), this, mark);
    for (QAbstractSlider* s : findChildren<QAbstractSlider*>())
        connect(s, &QAbstractSlider::valueChanged, this, mark);
    for (QComboBox* c : findChildren<QComboBox*>())
        connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this, mark);
    // The editors inside spin boxes and combo boxes are line edits too.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textChanged, this, mark);
    for (QPlainTextEdit* e : findChildren<QPlainTextEdit*>())
        connect(e, &QPlainTextEdit::textChanged, this, mark);
}

void SettingsWindow::mark_settings_dirty()
{
    m_settings_dirty = true;
    if (is_auto_save_enabled())
        schedule_auto_save();
}

void SettingsWindow::clear_settings_dirty()
{
    m_settings_dirty = false;
}

bool SettingsWindow::is_auto_save_enabled() const
{
    // The checkbox wins over the stored value, so switching it takes effect before it is saved;
    // the configuration answers only while there is no checkbox.
    if (m_auto_save_cb)
        return m_auto_save_cb->isChecked();
    return m_config.gui_config().auto_save_settings;
}

void SettingsWindow::schedule_auto_save()
{
    // A save's own changes to the controls must not schedule the next one.
    if (m_auto_save_running)
        return;
    m_auto_save_timer.start();
}

void SettingsWindow::perform_auto_save()
{
    // The mark may have been cleared, or auto-save switched off, since the save was scheduled.
    if (!m_settings_dirty || !is_auto_save_enabled())
        return;
    // While this is set, control changes still set the mark but do not start the timer.
    // save_all_settings turns a std::exception into false, so the flag is reset after such a
    // failure too; the mark then stays set, and the next change to a control schedules another
    // try.
    m_auto_save_running = true;
    save_all_settings(false);
    m_auto_save_running = false;
}

bool SettingsWindow::write_config()
{
    // Each tab can still adjust the configuration before the single write, and settings_written
    // goes out only if that write succeeded.
    for (const auto& t : m_tabs)
        t->before_write(m_config);
    if (!m_config.save_config())
        return false;
    Q_EMIT settings_written();
    return true;
}

// Copies the tabs into the configuration in memory, writes once, then clears the mark and
// notifies. The copy in memory is not rolled back when the write fails. With show_success_message
// false this method opens no message box, so the caller has only the return value.
bool SettingsWindow::save_all_settings(bool show_success_message)
{
    try {
        if (SettingsTab* t = tab(DATA_SOURCE_TAB))
            t->apply_to_config(m_config, show_success_message);
        for (const int index : { int(APPEARANCE_TAB), int(DISPLAY_TAB), int(AUDIO_TAB) }) {
            if (SettingsTab* t = tab(index))
                t->apply_to_config(m_config, show_success_message);
        }
        if (m_auto_save_cb) {
            const bool on = m_auto_save_cb->isChecked();
            m_config.update([on](ConfigState& st) { st.gui_config.auto_save_settings = on; });
        }
        SettingsTab* advanced = tab(ADVANCED_TAB);
        // A missing advanced tab counts as not applied. Either way the save goes on; the result
        // only adds a line to the success message.
        const bool advanced_ok = advanced && advanced->apply_to_config(m_config, show_success_message);
        for (const int index : { int(STATUS_TAB), int(ABOUT_TAB) }) {
            if (SettingsTab* t = tab(index))
                t->apply_to_config(m_config, show_success_message);
        }
        if (!write_config()) {
            if (show_success_message)
                show_critical(this, QStringLiteral("错误"), kWriteFailed);
            return false;
        }
        // Cleared before the notification, so a control changed in response to it sets the mark
        // again.
        clear_settings_dirty();
        m_config.notify_config_changed();
        if (show_success_message) {
            const QString hint
                = advanced_ok ? QString() : QStringLiteral("\n部分高级设置未写入（请检查日志配置）。");
            show_info(this, QStringLiteral("成功"),
                QStringLiteral("所有设置已保存！%1\n设置已立即生效，无需重启。").arg(hint));
        }
        log_debug(QStringLiteral("所有设置已保存（save_all）"));
        return true;
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("保存设置失败: %1").arg(QString::fromUtf8(e.what()));
        log_error(text);
        if (show_success_message)
            show_critical(this, QStringLiteral("错误"), text);
        return false;
    }
}

void SettingsWindow::save_current_tab_settings()
{
    // This method does not clear the unsaved mark itself: changes on other pages may still be
    // waiting.
    SettingsTab* t = tab(m_notebook->currentIndex());
    if (!t || !t->save_page())
        show_info(this, QStringLiteral("提示"), QStringLiteral("当前页无可保存的设置项。"));
}

void SettingsWindow::restore_default_and_confirm()
{
    SettingsTab* sources = tab(DATA_SOURCE_TAB);
    // The controls already show the defaults when the question appears, so "取消" leaves them
    // selected but unsaved.
    if (!sources || !sources->restore_default_selection()) {
        show_info(this, QStringLiteral("提示"),
            QStringLiteral("当前页面无数据源选项，请切换到「数据源」标签页使用恢复默认。"));
        return;
    }
    std::unique_ptr<QMessageBox> box(styled_message_box(this));
    box->setWindowTitle(QStringLiteral("提示"));
    box->setIcon(QMessageBox::Information);
    box->setText(
        QStringLiteral("数据源已恢复为默认选中（主数据源：Nerith Project）。点击「保存」将保存并立即生效。"));
    QPushButton* save = box->addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->exec();
    if (box->clickedButton() != save)
        return;
    try {
        sources->save_page();
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        log_error(QStringLiteral("保存数据源默认选中失败: %1").arg(what));
        show_critical(this, QStringLiteral("错误"), QStringLiteral("保存失败：%1").arg(what));
    }
}

bool SettingsWindow::close_prompt_allows_close()
{
    // With auto-save on, a silent save comes first. If it fails the mark is still set, so the next
    // test does not let the window close and the user is asked.
    if (m_settings_dirty && is_auto_save_enabled() && save_all_settings(false))
        return true;
    if (!m_settings_dirty)
        return true;
    std::unique_ptr<QMessageBox> box(styled_message_box(this));
    box->setWindowTitle(QStringLiteral("未保存的修改"));
    box->setIcon(QMessageBox::Question);
    box->setText(QStringLiteral("有未保存的设置，是否在关闭前保存？"));
    QPushButton* save = box->addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton* discard = box->addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->exec();
    // A failed save returns false and keeps the window open with its changes.
    if (box->clickedButton() == save)
        return save_all_settings(false);
    // Only the mark is cleared; the controls and the configuration are not reset here.
    if (box->clickedButton() == discard) {
        clear_settings_dirty();
        return true;
    }
    return false;
}

// Escape goes through the close handler too, so it asks about unsaved changes
// and the window is destroyed like after any other close.
void SettingsWindow::reject()
{
    close();
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    if (!m_closing_without_prompt && !close_prompt_allows_close()) {
        event->ignore();
        return;
    }
    // Stopped only once the close is certain, so a refused close keeps a pending auto-save, and an
    // accepted one cannot start a save during teardown.
    m_auto_save_timer.stop();
    setResult(QDialog::Rejected);
    // Not the dialog's own handler: it would call reject() again.
    event->accept();
}

} // namespace velmora
