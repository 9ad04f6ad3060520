#include "gui/settings/status_tab.h"

#include "gui/settings/settings_widgets.h"

namespace velmora {

QWidget* StatusTab::build()
{
    return settings::empty_tab_page();
}

} // namespace velmora
