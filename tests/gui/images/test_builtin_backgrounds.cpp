// The background setting turned into a readable file, and the shipped pictures.

#include "base/resource_path.h"
#include "gui/images/builtin_backgrounds.h"
#include "gui/images/safe_image.h"
#include "support/env.h"
#include "support/settings_files.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace velmora;

// Checks how a background setting becomes a readable file, from the ordered table of shipped
// pictures to the label shown for one. Each shipped name goes through make_builtin_path,
// resolve_background_image_file and load_qimage_capped in turn, so a listed picture whose file is
// absent or undecodable fails. The resolver is then given raw setting texts, with files written
// beforehand for the user's folder and an absolute path. The name and label helpers work on text
// alone and accept names that are not shipped.
TEST(BuiltinBackgrounds, shipsSevenDecodablePicturesInOrder)
{
    const QStringList expected { "city_night_bokeh.jpg", "blue_street_bokeh.jpg", "warm_fairy_lights.jpg",
        "green_nature_bokeh.jpg", "blue_marble.jpg", "soft_clouds.jpg", "warm_light_flare.jpg" };
    // Stops on a mismatch, since the loop indexes the shipped table by the expected length.
    ASSERT_EQ(builtin_backgrounds().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QString file = builtin_backgrounds().at(i).first;
        EXPECT_EQ(file, expected.at(i));
        const QString path = resolve_background_image_file(make_builtin_path(file));
        ASSERT_FALSE(path.isEmpty()) << file.toStdString();
        const auto image = load_qimage_capped(path);
        ASSERT_TRUE(image) << file.toStdString();
        EXPECT_GE(image->width(), 800) << file.toStdString();
    }
}

TEST(BuiltinBackgrounds, resolvesEachFormOfTheSetting)
{
    const QString own_dir = user_backgrounds_dir();
    QDir().mkpath(own_dir);
    // One byte that is no picture is enough: resolving finds a file and leaves decoding to the
    // loader.
    test::write_file(own_dir + QStringLiteral("/custom_bg.png"), "x");
    const QString elsewhere = test::make_temp_dir() + QStringLiteral("/pic.png");
    test::write_file(elsewhere, "x");
    const QString shipped = get_resource_path(QStringLiteral("media/backgrounds/soft_clouds.jpg"));

    struct Case
    {
        QString raw;
        QString expected;
    };
    // Blanks around the setting and after the prefix are dropped. A builtin name holding a
    // separator gives nothing, even "../backgrounds/soft_clouds.jpg", which would lead back to a
    // shipped file. A bare name is looked up in the user's folder.
    for (const Case& c : {
             Case { QString(), QString() },
             Case { QStringLiteral("   "), QString() },
             Case { QStringLiteral("builtin:soft_clouds.jpg"), shipped },
             Case { QStringLiteral("  builtin: soft_clouds.jpg "), shipped },
             Case { QStringLiteral("builtin:"), QString() },
             Case { QStringLiteral("builtin:../backgrounds/soft_clouds.jpg"), QString() },
             Case { QStringLiteral("builtin:sub/soft_clouds.jpg"), QString() },
             Case { QStringLiteral("builtin:sub\\soft_clouds.jpg"), QString() },
             Case { QStringLiteral("builtin:not_shipped.jpg"), QString() },
             Case { elsewhere, elsewhere },
             Case { QStringLiteral("custom_bg.png"), own_dir + QStringLiteral("/custom_bg.png") },
             Case { QStringLiteral("nowhere.png"), QString() },
         }) {
        EXPECT_EQ(QFileInfo(resolve_background_image_file(c.raw)).absoluteFilePath(),
            c.expected.isEmpty() ? QString() : QFileInfo(c.expected).absoluteFilePath())
            << c.raw.toStdString();
    }
}

TEST(BuiltinBackgrounds, namesAndLabels)
{
    EXPECT_TRUE(is_builtin_background(QStringLiteral("  builtin:x.jpg")));
    EXPECT_FALSE(is_builtin_background(QStringLiteral("x.jpg")));
    EXPECT_EQ(builtin_id_from_path(QStringLiteral(" builtin:x.jpg ")), QStringLiteral("x.jpg"));
    EXPECT_EQ(builtin_id_from_path(QStringLiteral("x.jpg")), QString());
    EXPECT_EQ(make_builtin_path(QStringLiteral("a.jpg")), QStringLiteral("builtin:a.jpg"));
    // A shipped name has its own label, an unknown one shows its file name, and an empty one a
    // general label.
    EXPECT_EQ(builtin_display_name(QStringLiteral("builtin:soft_clouds.jpg")), QStringLiteral("云海远景"));
    EXPECT_EQ(builtin_display_name(QStringLiteral("builtin:mine.jpg")), QStringLiteral("mine.jpg"));
    EXPECT_EQ(builtin_display_name(QStringLiteral("builtin:")), QStringLiteral("内置背景"));
}
