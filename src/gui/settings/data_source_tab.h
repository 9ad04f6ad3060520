#pragma once

// The "数据源" page of the settings window.

#include "gui/settings/settings_tab.h"

namespace velmora {

class DataSourceTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("数据源"); }
    QWidget* build() override;
};

} // namespace velmora
