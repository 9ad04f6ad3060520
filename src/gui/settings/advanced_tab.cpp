#include "gui/settings/advanced_tab.h"

#include "gui/settings/settings_widgets.h"

namespace velmora {

QWidget* AdvancedTab::build()
{
    return settings::empty_tab_page();
}

} // namespace velmora
