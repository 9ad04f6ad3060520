#pragma once

// The "音频" page of the settings window.

#include "gui/settings/settings_tab.h"

namespace velmora {

class AudioTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("音频"); }
    QWidget* build() override;
};

} // namespace velmora
