#include "gui/settings/data_source_tab.h"

#include "gui/settings/settings_widgets.h"

#include <QVBoxLayout>

namespace velmora {

QWidget* DataSourceTab::build()
{
    settings::TabShell shell = settings::make_settings_tab_shell();
    shell.layout->addStretch();
    shell.scroll->setWidget(shell.body);
    return shell.scroll;
}

} // namespace velmora
