#include "gui/settings/audio_tab.h"

#include "gui/settings/settings_widgets.h"

namespace velmora {

QWidget* AudioTab::build()
{
    return settings::empty_tab_page();
}

} // namespace velmora
