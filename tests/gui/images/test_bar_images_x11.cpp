// The image layers on both bar variants on a real X display (the OpenGL bar
// needs a GL context there).

#include "bar_image_checks.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(BarImagesOnBothBars, backgroundWatermarkAndIcon)
{
    for (const char* backend : { "cpu", "opengl" }) {
        SCOPED_TRACE(backend);
        test::BarRig rig;
        std::unique_ptr<ScrollingBar> bar(
            create_scrolling_bar(QString::fromLatin1(backend), nullptr, rig.env()));
        bar->widget()->resize(600, 80);
        bar->widget()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar->widget()));
        test::check_image_layers(*bar, rig);
    }
}
