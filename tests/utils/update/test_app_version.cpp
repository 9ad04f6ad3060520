/*
 * Pins the order of version texts, the texts the parser must refuse, and the decision whether a
 * remote version should be offered. Texts are parsed first and compared only when both parse, and
 * remote_newer combines the two steps with the upgrade-only setting.
 */
#include "utils/update/app_version.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

struct Order
{
    const char* a;
    const char* b;
    int expected; // sign of compare(a, b)
};

// Reduces a comparison result to -1, 0 or 1, because only its sign is tested: for -7 this is 0 - 1
// = -1.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

}

TEST(AppVersion, ordersReleasesAndTags)
{
    // Missing parts count as zero, so 2.9 equals 2.9.0, and parts compare as numbers, so 2.10 is
    // above 2.9. For one release the order is dev, a, b, rc, the release itself, then post. A dev
    // suffix puts a version just below what it is attached to, so 3.0.post1.dev1 still ranks above
    // 3.0.
    const Order cases[] = {
        { "2.9.5", "2.9.5", 0 },
        { "2.9", "2.9.0", 0 },
        { "2.10", "2.9", 1 },
        { "v2.10.0", "2.9.5", 1 },
        { " V2.9.6 ", "2.9.5", 1 },
        { "2.9.4", "2.9.5", -1 },
        { "3.0rc1", "3.0", -1 },
        { "3.0a2", "3.0b1", -1 },
        { "3.0b1", "3.0rc1", -1 },
        { "3.0rc1", "3.0rc2", -1 },
        { "3.0.post1", "3.0", 1 },
        { "3.0-1", "3.0.post1", 0 },
        { "3.0.dev1", "3.0a1", -1 },
        { "3.0.dev1", "3.0.dev2", -1 },
        { "3.0rc1.dev1", "3.0rc1", -1 },
        { "3.0.post1.dev1", "3.0.post1", -1 },
        { "3.0.post1.dev1", "3.0", 1 },
        { "10.0.0", "9.99.99", 1 },
    };
    for (const Order& c : cases) {
        const auto a = parse_app_version(QString::fromUtf8(c.a));
        const auto b = parse_app_version(QString::fromUtf8(c.b));
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(sign(compare_app_versions(*a, *b)), c.expected) << c.a << " vs " << c.b;
        // The swapped comparison must give the opposite sign, which catches an order that is right
        // in one direction only.
        EXPECT_EQ(sign(compare_app_versions(*b, *a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(AppVersion, refusesTextsOutsideTheScheme)
{
    // Besides malformed texts this covers a local suffix after a plus sign and a 19-digit part,
    // both refused and not shortened to something that would parse.
    for (const char* text : { "", "v", "abc", "2..9", "2.9.", ".2", "2.9-beta-x", "2.9 rc1 extra",
             "1.0+local", "1234567890123456789.0" })
        EXPECT_FALSE(parse_app_version(QString::fromUtf8(text))) << text;
}

TEST(AppVersion, remoteNewerFollowsTheUpgradeOnlySetting)
{
    // With upgrade_only off, any differing version counts, even an older one, so 2.9.4 is offered
    // to 2.9.5. An equal version or a text that does not parse is not offered under either
    // setting.
    struct Case
    {
        const char* local;
        const char* remote;
        bool upgrade_only;
        bool expected;
    } cases[] = {
        { "2.9.5", "2.9.5", true, false },
        { "2.9.5", "2.9.5", false, false },
        { "2.9.5", "2.9.4", true, false },
        { "2.9.5", "2.9.4", false, true },
        { "2.9.5", "v2.10.0", true, true },
        { "2.9.5", "not a version", true, false },
        { "2.9.5", "not a version", false, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            remote_newer(QString::fromUtf8(c.local), QString::fromUtf8(c.remote), c.upgrade_only), c.expected)
            << c.local << " -> " << c.remote;
}
