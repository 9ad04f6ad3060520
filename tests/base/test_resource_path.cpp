/*
 * Checks where the program finds its resources, cache and user data, and that the clock can be
 * replaced for a test. The resource root and the clock are shared settings, so both tests put the
 * default back before they end.
 */
#include "base/clock.h"
#include "base/resource_path.h"
#include "base/user_data_dir.h"
#include "support/env.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace velmora;

TEST(Paths, executableResourceAndUserFolders)
{
    EXPECT_EQ(get_executable_path(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(get_executable_dir(), QCoreApplication::applicationDirPath());

    EXPECT_EQ(get_resource_path(QStringLiteral("logo/icon.ico")),
        QStringLiteral(VELMORA_SOURCE_RESOURCES "/logo/icon.ico"));
    const QString elsewhere = test::make_temp_dir(QStringLiteral("res"));
    // The override replaces the whole root, and an empty string takes it off again.
    set_resource_root_override(elsewhere);
    EXPECT_EQ(get_resource_path(QStringLiteral("data/CN - Maps.geo.json")),
        elsewhere + QStringLiteral("/data/CN - Maps.geo.json"));
    set_resource_root_override(QString());
    EXPECT_EQ(get_resource_root(), QStringLiteral(VELMORA_SOURCE_RESOURCES));

    const QString cache = get_cmt_weather_cache_root();
    EXPECT_EQ(cache, get_executable_dir() + QStringLiteral("/cmt-weather"));
    EXPECT_TRUE(QFileInfo(cache).isDir());

    EXPECT_EQ(get_user_data_dir(), test::test_home() + QStringLiteral("/.config/velmora"));
}

TEST(Clock, overrideAndManualClock)
{
    const QDateTime t(QDate(2030, 5, 6), QTime(7, 8, 9), Qt::UTC);
    {
        clock::ManualClock manual(t);
        EXPECT_EQ(clock::now(), t);
        manual.advance_secs(1.5);
        // The half second must survive: the epoch value is a fraction, not whole seconds.
        EXPECT_DOUBLE_EQ(clock::now_epoch(), double(t.toSecsSinceEpoch()) + 1.5);
    }
    // The manual clock ended with its scope, so real time is back, give or take five seconds.
    EXPECT_LT(qAbs(clock::now().secsTo(QDateTime::currentDateTimeUtc())), 5);
    // The callback returns 16:08:09 in Tokyo, the same instant as 07:08:09 UTC. Comparing two
    // QDateTime values ignores their zones, so the UTC form is checked separately.
    clock::set_override([t] { return t.toTimeZone(QTimeZone("Asia/Tokyo")); });
    EXPECT_EQ(clock::now().timeSpec(), Qt::UTC);
    EXPECT_EQ(clock::now(), t);
    clock::clear_override();
}
