#include "gui/settings/display_tab.h"

#include "gui/settings/settings_widgets.h"
#include "gui/settings/settings_window.h"

#include <QVBoxLayout>

namespace velmora {

QWidget* DisplayTab::build()
{
    settings::TabShell shell = settings::make_settings_tab_shell();
    shell.layout->addStretch();
    shell.scroll->setWidget(shell.body);
    return shell.scroll;
}

bool DisplayTab::save_page()
{
    SettingsTab* appearance = window().tab(SettingsWindow::APPEARANCE_TAB);
    return appearance && appearance->save_page();
}

} // namespace velmora
