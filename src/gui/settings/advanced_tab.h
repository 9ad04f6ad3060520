#pragma once

// The "高级" page of the settings window.

#include "gui/settings/settings_tab.h"

namespace velmora {

class AdvancedTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("高级"); }
    QWidget* build() override;
};

} // namespace velmora
