#pragma once

// The settings window: one non-modal dialog with seven tabs that edits the
// configuration. Controls hold pending values; a save copies them into the
// configuration, writes the settings file once and announces the change, and
// the main window applies it at once.

#include "gui/settings/settings_tab.h"

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <memory>
#include <vector>

class QCheckBox;
class QTabWidget;
class QVBoxLayout;

namespace velmora {

class Config;
class MainWindow;

// Size limits and the size to take on a screen's available area.
struct SettingsWindowSize
{
    int min_width = 0;
    int max_width = 0;
    int max_height = 0;
    QSize size;
};
// At construction: `current` empty.
SettingsWindowSize initial_settings_window_size(const QRect& screen);
// At every show: the current size brought back within the limits.
SettingsWindowSize adjusted_settings_window_size(const QRect& screen, const QSize& current);

struct SettingsWindowOptions
{
    // Tabs 1 to 6 are built by complete_secondary_tabs() after the first paint.
    bool defer_secondary_tabs = false;
    int auto_save_delay_ms = 800;
    int status_refresh_ms = 2000;
};

class SettingsWindow : public QDialog
{
    Q_OBJECT

public:
    // Tab indexes, in the order of the tab bar.
    enum TabIndex
    {
        APPEARANCE_TAB = 0,
        DISPLAY_TAB = 1,
        AUDIO_TAB = 2,
        DATA_SOURCE_TAB = 3,
        STATUS_TAB = 4,
        ADVANCED_TAB = 5,
        ABOUT_TAB = 6,
        TAB_COUNT = 7
    };

    // `parent` is the main window when there is one (status queries and
    // placement); the configuration is the one it edits.
    SettingsWindow(Config& config, QWidget* parent = nullptr, SettingsWindowOptions options = {});
    ~SettingsWindow() override;

    Config& config() const { return m_config; }
    MainWindow* main_window() const;
    QTabWidget* notebook() const { return m_notebook; }
    // The tab at `index` when built, else null.
    SettingsTab* tab(int index) const;
    QCheckBox* auto_save_checkbox() const { return m_auto_save_cb; }

    bool secondary_tabs_ready() const { return m_secondary_tabs_ready; }
    void complete_secondary_tabs();
    // Every control of every built tab from the configuration; clears the mark.
    void reload_controls_from_config();
    // Weather pictures are not shown here; the main window forwards them all the same.
    void update_weather_image(const QVariantMap& weather_data);

    // The one unsaved-changes mark of the window.
    bool is_settings_dirty() const { return m_settings_dirty; }
    void mark_settings_dirty();
    void clear_settings_dirty();
    bool is_auto_save_enabled() const;

    // Tabs' save path: their before_write steps, then one file write; false
    // when the file could not be written.
    bool write_config();
    // "保存全部": every tab applied, written once, announced once.
    bool save_all_settings(bool show_success_message = true);
    void save_current_tab_settings();
    void restore_default_and_confirm();
    // "取消": the stored file read again, controls reloaded, window closed.
    void cancel();
    void reject() override;

    // Whether the status timers run (tests look, the window drives them).
    bool status_refresh_active() const { return m_status_refresh_timer.isActive(); }
    bool custom_source_refresh_active() const { return m_custom_source_status_timer.isActive(); }
    bool auto_save_pending() const { return m_auto_save_timer.isActive(); }

Q_SIGNALS:
    // Emitted once a write succeeded; tests count writes by it.
    void settings_written();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setup_ui();
    void add_tab(std::unique_ptr<SettingsTab> tab);
    void create_secondary_tabs();
    void create_bottom_buttons(QVBoxLayout* layout);
    void tighten_horizontal_hints();
    void apply_window_chrome();
    void adjust_window_to_screen();
    QRect reference_screen() const;
    void wire_dirty_tracking();
    void schedule_auto_save();
    void perform_auto_save();
    void on_settings_tab_changed(int index);
    void on_status_refresh_tick();
    void start_page_timers(int index, bool refresh_now);
    bool close_prompt_allows_close();

    Config& m_config;
    SettingsWindowOptions m_options;
    QTabWidget* m_notebook = nullptr;
    std::vector<std::unique_ptr<SettingsTab>> m_tabs;
    QCheckBox* m_auto_save_cb = nullptr;
    QTimer m_status_refresh_timer;
    QTimer m_custom_source_status_timer;
    QTimer m_auto_save_timer;
    bool m_defer_secondary_tabs = false;
    bool m_secondary_tabs_ready = true;
    bool m_settings_dirty = false;
    bool m_auto_save_running = false;
    bool m_dirty_tracking_wired = false;
    bool m_closing_without_prompt = false;
};

// Builds the font list and lays out one hidden Chinese line edit, so the
// first opening does not pay for either; cheap after the first call.
void prefetch_settings_assets();

// Opens the settings window of `window`, or brings the open one to the front
// with its controls reloaded.
void open_settings_window(MainWindow& window);

} // namespace velmora
