#pragma once

// What the settings window asks of each of its seven tabs. A tab builds one
// page, sets its controls from the configuration, copies them back for a
// save, and may have its own save button. The defaults fit a read-only page.

#include <QString>

class QWidget;

namespace velmora {

class Config;
class SettingsWindow;

class SettingsTab
{
public:
    explicit SettingsTab(SettingsWindow& window)
        : m_window(window)
    {
    }
    virtual ~SettingsTab() = default;
    SettingsTab(const SettingsTab&) = delete;
    SettingsTab& operator=(const SettingsTab&) = delete;

    // The title in the tab bar.
    virtual QString title() const = 0;
    // Builds the page; the window adds it to its tab widget under title().
    virtual QWidget* build() = 0;
    // Sets every control from the configuration (reload, cancel, reopening).
    virtual void load_from_config(const Config& config) { (void)config; }
    // Copies the controls into the configuration in memory for "保存全部";
    // false when some of the tab's values could not be applied.
    virtual bool apply_to_config(Config& config, bool show_messages)
    {
        (void)config;
        (void)show_messages;
        return true;
    }
    // Runs right before the one file write of any save (e.g. a sync pass of
    // switches that depend on each other).
    virtual void before_write(Config& config) { (void)config; }
    // "保存当前页" on this page: runs the tab's own save and reports its
    // outcome itself; false when the page holds nothing to save.
    virtual bool save_page() { return false; }
    // Refreshes live status shown on the page; called while it is shown.
    virtual void refresh_status() { }
    // "恢复默认": shows the default selection without saving it; false when
    // the page has no such selection.
    virtual bool restore_default_selection() { return false; }

protected:
    SettingsWindow& window() const { return m_window; }

private:
    SettingsWindow& m_window;
};

} // namespace velmora
