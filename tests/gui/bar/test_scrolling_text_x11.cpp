// The OpenGL bar needs a real GL context: this runs on the virtual X server
// and fails (never skips) when no context can be had there.

#include "gui/scrolling_bar_checks.h"

#include <QOpenGLContext>

using namespace velmora;

TEST(ScrollingTextOpenGLPixels, openglFrames)
{
    test::BarRig rig;
    ScrollingText bar(nullptr, rig.env());
    bar.resize(600, 80);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    const QImage first = bar.grab_frame();
    ASSERT_NE(bar.context(), nullptr) << "no OpenGL context";
    ASSERT_TRUE(bar.context()->isValid()) << "no valid OpenGL context";
    ASSERT_FALSE(first.isNull());
    test::check_frames(bar, rig);
}
