#include "base/time_utils.h"
#include "config/config.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(DisplayZoneSetting, conversionsFollowTheConfiguredZone)
{
    Config& config = Config::instance();
    EXPECT_EQ(utc_to_display(QStringLiteral("2024-01-01T00:00:00Z")), QStringLiteral("2024-01-01 08:00:00"));

    GUIConfig gui = config.gui_config();
    gui.timezone = QStringLiteral("Asia/Tokyo");
    config.set_gui_config(gui);
    EXPECT_EQ(get_display_zone_id(), QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(utc_to_display(QStringLiteral("2024-01-01T00:00:00Z")), QStringLiteral("2024-01-01 09:00:00"));

    // The setting keeps whatever text it holds; only the conversions fall back.
    gui.timezone = QStringLiteral("UTC+08:00");
    config.set_gui_config(gui);
    EXPECT_EQ(config.gui_config().timezone, QStringLiteral("UTC+08:00"));
    EXPECT_EQ(get_display_zone_id(), QStringLiteral("Asia/Shanghai"));
}
