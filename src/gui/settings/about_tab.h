#pragma once

// The "关于" page: title, version, declaration, credited data sources, thanks
// and the two donation pictures. Read-only; nothing on it is saved.

#include "gui/settings/settings_tab.h"

class QLabel;

namespace velmora {

class AboutTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("关于"); }
    QWidget* build() override;

    // The 150 x 150 field of one donation picture, or the "图片缺失" field
    // when the file cannot be read.
    static QLabel* donation_picture(const QString& path);
};

} // namespace velmora
