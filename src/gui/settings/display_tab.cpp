#include "gui/settings/display_tab.h"

#include "gui/settings/settings_widgets.h"
#include "gui/settings/settings_window.h"

namespace velmora {

QWidget* DisplayTab::build()
{
    return settings::empty_tab_page();
}

bool DisplayTab::save_page()
{
    SettingsTab* appearance = window().tab(SettingsWindow::APPEARANCE_TAB);
    return appearance && appearance->save_page();
}

} // namespace velmora
