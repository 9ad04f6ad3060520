// Settings files that are broken or hostile, and saves cut short by a kill:
// the program must always start, and the file must always stay readable.

#include "base/bounded_json.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "support/settings_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace velmora;
using test::medium_machine;
using test::read_bytes;
using test::settings_path;
using test::write_file;

namespace {

QByteArray nested(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

// The child of the kill test: saves the settings in `dir` over and over with
// a token of changing length (so each save writes a different size), until
// it is killed.
int save_forever(const QString& dir)
{
    Config config(dir, medium_machine());
    std::printf("saving\n");
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        config.update([i](ConfigState& st) {
            st.ws_config.nerith_refresh_token = QString(1 + (i * 7919) % 4000, QLatin1Char('a' + i % 26));
        });
        config.save_config();
    }
    return 0;
}

const bool g_child_registered = test::register_child_main(save_forever);

}

TEST(ConfigHostileInput, aFileNestedTooDeepLoadsAsUnreadable)
{
    const QString dir = test::make_temp_dir(QStringLiteral("deep"));
    const QByteArray deep = "{\"GUI_CONFIG\": " + nested(100000) + "}";
    write_file(settings_path(dir), deep);
    test::LogCapture log;
    Config config(dir, medium_machine());
    EXPECT_FALSE(config.load_config());
    EXPECT_FALSE(log.messages(LogLevel::Warning).filter(QStringLiteral("读取配置文件失败")).isEmpty());
    EXPECT_EQ(config.ws_urls(), (QStringList { NERITH_PROJECT_ALL_URL, KREL_ALL_URL }));
    EXPECT_EQ(read_bytes(settings_path(dir)), deep);
    // The next save writes a readable file over it.
    ASSERT_TRUE(config.save_config());
    EXPECT_TRUE(bounded_json::parse<Json>(read_bytes(settings_path(dir)).toStdString()));
}

// Every settings file kept from fuzzing still loads and saves.
TEST(ConfigHostileInput, keptFuzzRegressionsLoadAndSave)
{
    const QDir kept(QStringLiteral(VELMORA_FUZZ_REGRESSIONS_DIR "/settings"));
    const QStringList names = kept.entryList(QDir::Files);
    EXPECT_GE(names.size(), 3);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString dir = test::make_temp_dir(QStringLiteral("kept"));
        write_file(settings_path(dir), read_bytes(kept.filePath(name)));
        Config config(dir, medium_machine());
        EXPECT_TRUE(config.save_config());
        EXPECT_TRUE(bounded_json::parse<Json>(read_bytes(settings_path(dir)).toStdString()));
    }
}

// The old alert field is read as int() and then held to the field's range;
// a value beyond any integer type must not be cast blindly.
TEST(ConfigHostileInput, anOutOfRangeLegacyFlashIntervalIsHeldToTheFieldRange)
{
    struct Case
    {
        const char* value;
        int interval;
    };
    const Case cases[] = {
        { "1e300", 2000 },
        { "-1e300", 50 },
        { "18446744073709551615", 2000 },
        { "-9223372036854775808", 50 },
        { "1e18", 2000 },
        { "0.5", 400 }, // int() gives 0: the default
        { "\"1e300\"", 400 }, // int() refuses the text: the migration falls back
        { "700", 700 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const QString dir = test::make_temp_dir(QStringLiteral("flash"));
        write_file(settings_path(dir),
            QByteArray("{\"MESSAGE_CONFIG\": {\"alert_flash_interval_ms\": ") + c.value + "}}");
        Config config(dir, medium_machine());
        EXPECT_EQ(config.alert_config().flash_interval_ms, c.interval);
    }
}

// The save writes a temporary file and renames it over the old one, so a kill
// at any moment leaves either the old or the new file, never a torn one.
TEST(ConfigHostileInput, settingsSurviveKillsDuringSaves)
{
    const QString dir = test::make_temp_dir(QStringLiteral("kills"));
    {
        Config first(dir, medium_machine());
        ASSERT_TRUE(first.save_config());
    }
    std::mt19937 random(19);
    std::uniform_int_distribution<int> pause_ms(0, 12);
    int saves_seen = 0;
    QByteArray previous = read_bytes(settings_path(dir));
    for (int kill = 0; kill < 100; ++kill) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(test::child_env_name(), dir);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForReadyRead(10000));
        QThread::msleep(ulong(pause_ms(random)));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));

        const QByteArray bytes = read_bytes(settings_path(dir));
        const std::optional<Json> doc = bounded_json::parse<Json>(bytes.toStdString());
        ASSERT_TRUE(doc && doc->is_object()) << "after kill " << kill << ", " << bytes.size() << " bytes";
        if (bytes != previous)
            ++saves_seen;
        previous = bytes;
    }
    // The kills did land while saves went on.
    EXPECT_GT(saves_seen, 10);
    Config after(dir, medium_machine());
    EXPECT_TRUE(after.load_config());
}
