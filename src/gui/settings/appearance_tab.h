#pragma once

// The "外观" page of the settings window, with the save it shares with the
// "显示" page.

#include "gui/settings/settings_tab.h"

class QSpinBox;

namespace velmora {

class AppearanceTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("外观"); }
    QWidget* build() override;
    void load_from_config(const Config& config) override;
    bool apply_to_config(Config& config, bool show_messages) override;
    // The save of both the appearance and the display page: apply, one
    // write, then announce and report.
    bool save_page() override;

private:
    QSpinBox* m_font_size = nullptr;
};

} // namespace velmora
