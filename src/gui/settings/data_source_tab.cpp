#include "gui/settings/data_source_tab.h"

#include "gui/settings/settings_widgets.h"

namespace velmora {

QWidget* DataSourceTab::build()
{
    return settings::empty_tab_page();
}

} // namespace velmora
