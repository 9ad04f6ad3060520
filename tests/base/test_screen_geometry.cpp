// Window placement on injected screen lists: which stored corners are kept,
// where a window goes otherwise, and where it goes when the screens change.

#include "base/screen_geometry.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace velmora::screens;

inline void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << '(' << p.x() << ", " << p.y() << ')';
}

namespace {

// Work areas (task bar already taken off).
const QRect kPrimary(0, 0, 1920, 1040);
const QRect kRightOfPrimary(1920, 0, 1920, 1040);
const QRect kLeftOfPrimary(-1280, 0, 1280, 984);
// Mixed scaling: a 3840-pixel panel at twice the density keeps its native
// corner but reports half its size, leaving a strip no screen covers.
const QRect kHighDpiLeft(0, 0, 1920, 1080);
const QRect kNormalDpiRight(3840, 0, 3840, 2160);

struct PlacementCase
{
    const char* name;
    QList<QRect> screens;
    int saved_x;
    int saved_y;
    QSize size;
    QPoint expected;
};

}

TEST(ScreenPlacement, storedCornerIsKeptOnlyWhereAScreenShowsEnoughOfTheWindow)
{
    const QSize bar(800, 100);
    const PlacementCase cases[] = {
        { "no stored position centres", { kPrimary }, -1, -1, bar, { 560, 470 } },
        { "x of -1 alone counts as unset", { kPrimary }, -1, 300, bar, { 560, 470 } },
        { "on the one screen: kept exactly", { kPrimary }, 30, 40, bar, { 30, 40 } },
        { "20 px overlap is too little", { kPrimary }, 1900, 500, bar, { 560, 470 } },
        { "80 by 24 is enough", { kPrimary }, 1840, 1016, bar, { 1840, 1016 } },
        { "partly off the edge, not clamped", { kPrimary }, -300, 10, bar, { -300, 10 } },
        { "two side by side: on the right one", { kPrimary, kRightOfPrimary }, 2500, 300, bar,
            { 2500, 300 } },
        { "two side by side: across the seam", { kPrimary, kRightOfPrimary }, 1500, 300, bar, { 1500, 300 } },
        { "right screen removed: centred on the primary", { kPrimary }, 2500, 300, bar, { 560, 470 } },
        { "secondary left of primary: negative x kept", { kPrimary, kLeftOfPrimary }, -1000, 200, bar,
            { -1000, 200 } },
        { "left screen removed", { kPrimary }, -1000, 200, bar, { 560, 470 } },
        { "mixed scale: on the dense screen", { kHighDpiLeft, kNormalDpiRight }, 100, 100, bar,
            { 100, 100 } },
        { "mixed scale: in the uncovered strip", { kHighDpiLeft, kNormalDpiRight }, 2400, 100, bar,
            { 560, 490 } },
        { "mixed scale: on the right screen", { kHighDpiLeft, kNormalDpiRight }, 5000, 900, bar,
            { 5000, 900 } },
        { "no screen readable: fallback area", {}, 100, 100, bar, { 560, 490 } },
        { "negative size: one pixel shows too little", { kPrimary }, 30, 40, QSize(-5, -5), { 959, 519 } },
    };
    for (const PlacementCase& c : cases) {
        const QRect current = c.screens.isEmpty() ? kFallbackScreen : c.screens.first();
        EXPECT_EQ(placed_top_left(c.saved_x, c.saved_y, c.size, c.screens, current), c.expected) << c.name;
    }
}

TEST(ScreenPlacement, clampAndCentreKeepTheWindowInsideItsScreen)
{
    // A window wider than its screen is pinned to the margin when clamped and
    // to the edge when centred.
    EXPECT_EQ(clamp_top_left_to_screen(0, 0, 2000, 100, QRect(0, 0, 1920, 1080), 10), QPoint(10, 10));
    EXPECT_EQ(center_top_left_on_screen(2000, 100, QRect(0, 0, 1920, 1080)), QPoint(0, 490));
    // Secondary screens clamp against themselves, not against the primary.
    EXPECT_EQ(clamp_top_left_to_screen(-2000, 5000, 400, 300, kLeftOfPrimary, 10), QPoint(-1270, 674));
    EXPECT_EQ(center_top_left_on_screen(800, 100, kLeftOfPrimary), QPoint(-1040, 442));
    EXPECT_EQ(clamp_top_left_to_screen(3000, 200, 400, 300, kRightOfPrimary, 10), QPoint(3000, 200));
}

TEST(ScreenPlacement, windowLeftOffEveryScreenMovesToTheNearestOne)
{
    const QRect window(2500, 300, 800, 100);
    EXPECT_EQ(kept_on_screen(window, { kPrimary, kRightOfPrimary }), window.topLeft())
        << "still visible: left alone";
    EXPECT_EQ(kept_on_screen(window, { kPrimary }), QPoint(560, 470)) << "its screen was unplugged";
    EXPECT_EQ(kept_on_screen(QRect(-1000, 200, 800, 100), { kRightOfPrimary, kPrimary }), QPoint(560, 470))
        << "the nearest screen, not the first one";
    // The dense screen's scale changed and it shrank under the window.
    EXPECT_EQ(kept_on_screen(QRect(2000, 900, 800, 100), { QRect(0, 0, 1280, 720) }), QPoint(240, 310));
}
