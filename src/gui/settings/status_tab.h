#pragma once

// The "数据源状态" page of the settings window.

#include "gui/settings/settings_tab.h"

namespace velmora {

class StatusTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("数据源状态"); }
    QWidget* build() override;
};

} // namespace velmora
