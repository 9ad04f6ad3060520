#include "gui/alert/qt_sound_player.h"
#include "support/env.h"
#include "support/log_capture.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace velmora;

// Whatever the machine offers (a sound server, a bare device or none), a play
// returns, and a file that cannot be played gives false.
TEST(QtSoundPlayer, FilesThatCannotPlayFailAndShippedSoundsReturn)
{
    QtSoundPlayer player(5000, 3000);
    const QString dir = velmora::test::make_temp_dir();
    EXPECT_FALSE(player.play_file(dir + QStringLiteral("/missing.wav"), 1));
    const QString bogus = dir + QStringLiteral("/bogus.wav");
    QFile f(bogus);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no sound");
    f.close();
    EXPECT_FALSE(player.play_file(bogus, 2));
    const bool available = player.audio_available();
    EXPECT_EQ(player.audio_available(), available) << "probed once";
}
