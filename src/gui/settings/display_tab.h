#pragma once

// The "显示" page of the settings window.

#include "gui/settings/settings_tab.h"

namespace velmora {

class DisplayTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("显示"); }
    QWidget* build() override;
    // One save button serves this page and the appearance page.
    bool save_page() override;
};

} // namespace velmora
