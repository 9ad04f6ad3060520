/*
 * Runs Config on settings folders made for each test and covers loading, saving, backups,
 * protected secrets, listeners and damaged files. The usual path is to seed a file, construct a
 * Config, which loads at once, and compare its state in memory with the bytes on disk. A second
 * Config on the same folder stands for the next start of the program. update() changes memory
 * only, so a test that wants the change on disk must call save_config() afterwards. The logger and
 * the machine id path belong to the whole process, so a test that redirects the path has to put it
 * back.
 */
#include "base/secret_store.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "support/settings_files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace velmora;
using test::medium_machine;
using test::read_bytes;
using test::settings_path;
using test::write_file;

namespace {

// Parsing throws on malformed text, so a damaged settings file fails the test instead of comparing
// as an empty object.
Json read_json(const QString& path)
{
    const QByteArray b = read_bytes(path);
    return Json::parse(b.constData(), b.constData() + b.size());
}

// Goes around Config: secrets reach the disk in clear, no version is stamped and no listener is
// told. The load tests need exactly that to plant old or odd files.
void write_json(const QString& path, const Json& j)
{
    write_file(path, QByteArray::fromStdString(j.dump(2)));
}

// Returns the keys in the order the object iterates them. The first-start test compares them with
// a list that is not alphabetical, so Json has to keep insertion order.
QStringList top_keys(const Json& j)
{
    QStringList out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

// Holds "/" and "+", which change under percent-encoding, around a middle part that does not. That
// lets the tests check the encoding and also search for the token in either form.
const std::string kRoundTripToken = "tok/SECRET+value";

// A process of its own that loads the settings folder named by the scenario and
// says whether it found the round-trip token (it never prints the token).
int read_back_child(const QString& scenario)
{
    Config config(scenario, medium_machine());
    std::printf(
        "token %s\n", config.ws_config().vedad_token.toStdString() == kRoundTripToken ? "same" : "other");
    // Output to a pipe is buffered in blocks, so it is flushed before control returns to the
    // caller.
    std::fflush(stdout);
    return 0;
}

// The constant exists for its initialiser, which registers the child function during static
// initialisation, before the started process needs it.
const bool g_child_registered = test::register_child_main(read_back_child);

QString read_back_in_new_process(const QString& dir)
{
    // Starts this same test binary again, with the folder passed in an environment variable. A
    // fresh process has nothing in memory from this one, so finding the token proves that the disk
    // and the machine suffice. If the child does not finish within 20 seconds, the missing output
    // fails the caller's comparison.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(test::child_env_name(), dir);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), QStringList());
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Every file below the folder whose bytes contain the text.
QStringList files_containing(const QString& root, const QByteArray& needle)
{
    QStringList hits;
    // The Hidden filter matters: the round-trip test keeps its settings below .config, which the
    // iterator would otherwise skip, and the search would pass without looking there.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (read_bytes(path).contains(needle))
            hits << path;
    }
    return hits;
}

}

TEST(ConfigFile, firstStartUsesDefaultsAndWritesNothingUntilTheFirstSave)
{
    // Neither "nested" nor "velmora" exists yet, so the constructor has to create the whole chain
    // of folders.
    const QString dir = test::make_temp_dir(QStringLiteral("first")) + QStringLiteral("/nested/velmora");
    Config config(dir, medium_machine());
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_FALSE(QFileInfo::exists(settings_path(dir)));
    EXPECT_EQ(config.ws_urls(), (QStringList { NERITH_PROJECT_ALL_URL, KREL_ALL_URL }));
    EXPECT_EQ(config.gui_config().performance_mode, QStringLiteral("medium"));
    EXPECT_EQ(config.data_provider(), QStringLiteral("nerith"));

    int calls = 0;
    config.add_config_callback([&] { ++calls; });
    // A missing file is not an error: the load returns true, but it neither calls listeners nor
    // creates the file.
    EXPECT_TRUE(config.load_config());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(QFileInfo::exists(settings_path(dir)));

    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(calls, 0);
    const QByteArray bytes = read_bytes(settings_path(dir));
    const Json saved = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    EXPECT_EQ(top_keys(saved),
        (QStringList { "config_version", "GUI_CONFIG", "MESSAGE_CONFIG", "ALERT_CONFIG", "WS_CONFIG",
            "TRANSLATION_CONFIG", "LOG_CONFIG", "DATA_PROVIDER", "ENABLED_SOURCES", "CUSTOM_DATA_SOURCE_URL",
            "CUSTOM_DATA_SOURCE_INSECURE_SSL", "HTTP_POLL_INTERVALS" }));
    EXPECT_EQ(saved["config_version"], "2.9.5");
    // Pins the layout byte by byte: version first, then the sections, indented by two spaces.
    EXPECT_TRUE(bytes.startsWith("{\n  \"config_version\": \"2.9.5\",\n  \"GUI_CONFIG\": {\n    \""));
    // Saving goes through settings.tmp, and a successful save must not leave it behind.
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/settings.tmp")));

    const Json& es = saved["ENABLED_SOURCES"];
    EXPECT_FALSE(es.contains(EQSC_WS_URL->toStdString()));
    for (auto it = es.begin(); it != es.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        EXPECT_FALSE(is_vedad_all_url(key)) << it.key();
        EXPECT_FALSE(key.startsWith(QStringLiteral("nerith://")) && key != NERITH_MASTER_KEY) << it.key();
    }
    EXPECT_EQ(saved["HTTP_POLL_INTERVALS"]["__custom_http__"], 1);
}

TEST(ConfigFile, roundTripKeepsUnknownKeysDropsUnknownSwitchesAndProtectsTheToken)
{
    const QString home = test::make_temp_dir(QStringLiteral("home"));
    const QString dir = home + QStringLiteral("/.config/velmora");
    QDir().mkpath(dir);
    // The log file takes DEBUG lines, where the link URL with its token is named.
    get_logger().set_log_config(LogSettings {});
    const std::string token = kRoundTripToken;
    Json old = Json::object();
    // An older version number makes the load write the file back and keep a backup, which the
    // checks before the first save depend on.
    old["config_version"] = "2.8.1";
    // Unknown keys at the top level and inside a section must survive. Unknown entries among the
    // source switches are dropped instead.
    old["MY_OWN_TOP"] = Json { { "kept", 1 } };
    old["GUI_CONFIG"]
        = Json { { "font_size", 30 }, { "my_gui_key", "界面" }, { "performance_mode", "high" } };
    old["WS_CONFIG"] = Json { { "vedad_token", token } };
    old["DATA_PROVIDER"] = "vedad";
    old["ENABLED_SOURCES"] = Json { { "wss://unknown.example/feed", true }, { "vedad://all", true } };
    write_json(settings_path(dir), old);

    {
        Config config(dir, medium_machine());
        EXPECT_EQ(config.ws_config().vedad_token.toStdString(), token);
        ASSERT_FALSE(config.ws_urls().isEmpty());
        // The link address carries the encoded token: "/" became %2F and "+" became %2B.
        EXPECT_TRUE(config.ws_urls().first().endsWith(QStringLiteral("?token=tok%2FSECRET%2Bvalue")));
        // No save has been called yet, so everything found here was written by the load itself.
        const Json after_load = read_json(settings_path(dir));
        EXPECT_EQ(after_load["MY_OWN_TOP"]["kept"], 1);
        EXPECT_EQ(after_load["GUI_CONFIG"]["my_gui_key"], "界面");
        EXPECT_EQ(after_load["GUI_CONFIG"]["font_size"], 30);
        EXPECT_EQ(after_load["config_version"], "2.9.5");
        EXPECT_FALSE(after_load["ENABLED_SOURCES"].contains("wss://unknown.example/feed"));
        EXPECT_TRUE(QFileInfo::exists(settings_path(dir) + QStringLiteral(".bak")));

        config.update([](ConfigState& st) { st.gui_config.performance_mode = QStringLiteral("custom"); });
        ASSERT_TRUE(config.save_config());
    }

    const QByteArray bytes = read_bytes(settings_path(dir));
    EXPECT_TRUE(bytes.contains("\"my_gui_key\": \"界面\"")); // written as is, not escaped
    const Json saved = read_json(settings_path(dir));
    EXPECT_EQ(saved["MY_OWN_TOP"]["kept"], 1);
    EXPECT_EQ(saved["GUI_CONFIG"]["my_gui_key"], "界面");
    EXPECT_EQ(saved["GUI_CONFIG"]["performance_mode"], "custom");
    EXPECT_FALSE(saved["ENABLED_SOURCES"].contains("wss://unknown.example/feed"));
    EXPECT_TRUE(
        QString::fromStdString(saved["WS_CONFIG"]["vedad_token"].get<std::string>()).startsWith("enc:v1:"));

    EXPECT_EQ(files_containing(test::test_home(), QByteArray::fromStdString(token)), QStringList());
    // The first search misses the percent-encoded form from the link address. This part of the
    // token is the same in both forms, so it finds either.
    EXPECT_EQ(files_containing(test::test_home(), QByteArray("SECRET")), QStringList());
    // Proves that the line naming the link address was really logged. Without it the two searches
    // above could pass just because the log was empty.
    EXPECT_TRUE(read_bytes(get_logger().log_file()).contains("已添加数据源到ws_urls: "));

    Config again(dir, medium_machine());
    EXPECT_EQ(again.ws_config().vedad_token.toStdString(), token);
    EXPECT_EQ(again.gui_config().performance_mode, QStringLiteral("custom"));
    // Reading back in this process could be helped by something kept in memory, so a new process
    // has to find the token as well.
    EXPECT_EQ(read_back_in_new_process(dir), QStringLiteral("token same"));
}

TEST(ConfigFile, backupOfAnOlderVersionIsAByteCopyWithItsTimesWhenNoSecretIsInClear)
{
    const QString dir = test::make_temp_dir(QStringLiteral("bak"));
    // The spacing differs from what a save produces, so equal bytes in the backup show a copy and
    // not a rewritten document.
    const QByteArray original
        = "{\n  \"config_version\": \"2.9.0\",\n  \"LOG_CONFIG\": {\"max_log_size\": 20}\n}";
    write_file(settings_path(dir), original);
    // setFileTime() needs an open file, and ReadWrite opens it without truncating. The time lies
    // far in the past, so a backup with a fresh timestamp cannot match by chance.
    QFile f(settings_path(dir));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime old_time = QDateTime::fromSecsSinceEpoch(1600000000);
    ASSERT_TRUE(f.setFileTime(old_time, QFileDevice::FileModificationTime));
    f.close();

    Config config(dir, medium_machine());
    const QString bak = settings_path(dir) + QStringLiteral(".bak");
    EXPECT_EQ(read_bytes(bak), original);
    EXPECT_EQ(QFileInfo(bak).lastModified().toSecsSinceEpoch(), old_time.toSecsSinceEpoch());
    EXPECT_EQ(read_json(settings_path(dir))["config_version"], "2.9.5");
    EXPECT_EQ(read_json(settings_path(dir))["LOG_CONFIG"]["max_log_size"], 20);
}

TEST(ConfigFile, completeCurrentFileIsNotRewrittenByALoad)
{
    const QString dir = test::make_temp_dir(QStringLiteral("complete"));
    {
        Config config(dir, medium_machine());
        config.update([](ConfigState& st) {
            st.ws_config.vedad_token = QStringLiteral("abc");
            st.enabled_sources.set(NERITH_TYPHOON_HTTP, false);
        });
        ASSERT_TRUE(config.save_config());
    }
    const QByteArray before = read_bytes(settings_path(dir));
    Config reloaded(dir, medium_machine());
    // The token is stored with a fresh nonce at every write, so equal bytes
    // mean no write happened.
    EXPECT_EQ(read_bytes(settings_path(dir)), before);
    EXPECT_FALSE(reloaded.enabled_sources().on(NERITH_TYPHOON_HTTP));
    // The version is current, so there was nothing to back up.
    EXPECT_FALSE(QFileInfo::exists(settings_path(dir) + QStringLiteral(".bak")));
}

TEST(ConfigFile, missingKeysAreAddedWithoutChangingStoredValues)
{
    const QString dir = test::make_temp_dir(QStringLiteral("missing"));
    Config seed(dir, medium_machine());
    ASSERT_TRUE(seed.save_config());
    Json j = read_json(settings_path(dir));
    // The missing key is what makes the load write the file back. The odd value set next shows
    // that this write fills gaps only.
    j["GUI_CONFIG"].erase("font_family");
    j["GUI_CONFIG"]["image_cache_max"] = 99; // clamped in memory, stays on disk
    write_json(settings_path(dir), j);

    Config config(dir, medium_machine());
    const Json after = read_json(settings_path(dir));
    EXPECT_EQ(after["GUI_CONFIG"]["font_family"], seed.gui_config().to_json()["font_family"]);
    EXPECT_EQ(after["GUI_CONFIG"]["image_cache_max"], 99);
}

TEST(ConfigFile, failingWriteReturnsFalseAndLeavesTheFileAlone)
{
    const QString dir = test::make_temp_dir(QStringLiteral("fail"));
    Config config(dir, medium_machine());
    ASSERT_TRUE(config.save_config());
    const QByteArray before = read_bytes(settings_path(dir));
    // A folder that is not empty, placed at the temporary file's name, cannot be opened as a file
    // or removed by a plain delete. Unlike permission bits, this also blocks a privileged user.
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/settings.tmp/inner")));

    // Makes memory differ from the disk, so unchanged bytes afterwards show that the failed save
    // did not reach the file.
    config.update([](ConfigState& st) { st.gui_config.performance_mode = QStringLiteral("custom"); });
    test::LogCapture log;
    EXPECT_FALSE(config.save_config());
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("写回配置文件失败: ")));
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("配置保存失败: ")));
    EXPECT_FALSE(log.contains(QStringLiteral("配置保存成功")));
    EXPECT_EQ(read_bytes(settings_path(dir)), before);
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/settings.tmp")).isDir());
}

TEST(ConfigFile, unreadableFileFallsBackToDefaultsAndStaysUntilTheNextSave)
{
    const QString dir = test::make_temp_dir(QStringLiteral("broken"));
    write_file(settings_path(dir), "{ not json");
    Config config(dir, medium_machine());
    // The constructor already met this text and carried on with defaults. Calling the load again
    // exposes the result, which a constructor cannot return.
    EXPECT_FALSE(config.load_config());
    EXPECT_EQ(read_bytes(settings_path(dir)), QByteArray("{ not json"));
    EXPECT_EQ(config.ws_urls(), (QStringList { NERITH_PROJECT_ALL_URL, KREL_ALL_URL }));
    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(read_json(settings_path(dir))["config_version"], "2.9.5");
}

TEST(ConfigFile, twoThreadsSavingAtOnceBothSucceed)
{
    const QString dir = test::make_temp_dir(QStringLiteral("threads"));
    Config config(dir, medium_machine());
    std::atomic<int> failures { 0 };
    auto worker = [&](int n) {
        for (int i = 0; i < 25; ++i) {
            // The two threads make 50 saves on one folder and so compete for the same temporary
            // file. Each value is distinct, such as "t1-24", so a stale write can be told from the
            // latest one.
            config.update([&](ConfigState& st) {
                st.ws_config.nerith_refresh_token = QStringLiteral("t%1-%2").arg(n).arg(i);
            });
            if (!config.save_config())
                ++failures;
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    const Json saved = read_json(settings_path(dir));
    EXPECT_TRUE(saved.is_object());
    Config again(dir, medium_machine());
    // Either thread may come last, so no fixed value is expected. What matters is that the file
    // ends up with the final state in memory and not with an older snapshot written late.
    EXPECT_EQ(again.ws_config().nerith_refresh_token, config.ws_config().nerith_refresh_token);
}

TEST(ConfigListeners, aThrowingListenerDoesNotStopTheNextAndSaveNeverAnnounces)
{
    const QString dir = test::make_temp_dir(QStringLiteral("listeners"));
    Config config(dir, medium_machine());
    QStringList calls;
    // The throwing listener is registered first, so the other two can only be reached if the
    // exception is caught for each call. It records itself before throwing to prove that it ran.
    config.add_config_callback([&] {
        calls << "first";
        throw std::runtime_error("boom");
    });
    const int second = config.add_config_callback([&] { calls << "second"; });
    config.add_config_callback([&] { calls << "third"; });
    test::LogCapture log;
    config.notify_config_changed();
    EXPECT_EQ(calls, (QStringList { "first", "second", "third" }));
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("配置变更回调执行失败: boom")));

    calls.clear();
    // Removal goes by the number that add_config_callback() returned, and the remaining listeners
    // keep their order.
    config.remove_config_callback(second);
    ASSERT_TRUE(config.save_config());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(config.load_config()); // a load of an existing file announces
    EXPECT_EQ(calls, (QStringList { "first", "third" }));
}

TEST(ConfigLoad, legacyAlertFieldsAndSavedModesAreHonoured)
{
    const QString dir = test::make_temp_dir(QStringLiteral("legacy"));
    Json old = Json::object();
    // The version stands under an older key and config_version is absent. The load still treats
    // the file as an old one and leaves a backup, which is read at the end.
    old["app_version"] = "2.0.0";
    // "standard" is read as "medium" and the old rendering switch becomes the "opengl" backend.
    // The stored cache size of 20 must not be replaced by a preset of that mode.
    old["GUI_CONFIG"] = Json { { "performance_mode", "standard" }, { "image_cache_max", 20 },
        { "use_gpu_rendering", true } };
    // Alert settings once stored in the message section move to the alert section: the first field
    // becomes "enabled", and the unusable interval of 0 becomes 400.
    old["MESSAGE_CONFIG"] = Json { { "enable_china_intensity", true }, { "alert_flash_interval_ms", 0 } };
    // The old volcano switch turns on translation as a whole but not the place-name fix. The
    // secret moves to a new key, and the old key must vanish from the file.
    old["TRANSLATION_CONFIG"]
        = Json { { "use_volcano_translation", true }, { "baidu_secret_key", "old-secret" } };
    old["NERITH_PROJECT_CONFIG"] = Json { { "x", 1 } };
    write_json(settings_path(dir), old);

    Config config(dir, medium_machine());
    EXPECT_EQ(config.gui_config().performance_mode, QStringLiteral("medium"));
    EXPECT_EQ(config.gui_config().render_backend, QStringLiteral("opengl")); // no preset was applied
    EXPECT_EQ(config.gui_config().to_json()["image_cache_max"], 20);
    EXPECT_TRUE(config.alert_config().to_json()["enabled"].get<bool>());
    EXPECT_EQ(config.alert_config().to_json()["flash_interval_ms"], 400);
    EXPECT_TRUE(config.translation_config().enabled);
    EXPECT_FALSE(config.translation_config().use_place_name_fix);
    EXPECT_EQ(config.translation_config().baidu_secret, QStringLiteral("old-secret"));

    const Json saved = read_json(settings_path(dir));
    EXPECT_FALSE(saved.contains("NERITH_PROJECT_CONFIG"));
    EXPECT_FALSE(saved["TRANSLATION_CONFIG"].contains("baidu_secret_key"));
    EXPECT_TRUE(QString::fromStdString(saved["TRANSLATION_CONFIG"]["baidu_secret"].get<std::string>())
                    .startsWith("enc:v1:"));
    // The old file held a secret in clear, so the backup cannot be a byte copy here: the secret
    // must not live on in it.
    const QByteArray bak = read_bytes(settings_path(dir) + QStringLiteral(".bak"));
    EXPECT_FALSE(bak.contains("old-secret"));
}

TEST(ConfigFile, settingsCopiedToAnotherMachineLoadWithEmptySecretsAndEverythingElse)
{
    const QString dir = test::make_temp_dir(QStringLiteral("foreign"));
    {
        Config config(dir, medium_machine());
        config.update([](ConfigState& st) {
            st.ws_config.vedad_token = QStringLiteral("token-one");
            st.translation_config.baidu_secret = QStringLiteral("secret-two");
            st.gui_config.font_size = 55;
        });
        ASSERT_TRUE(config.save_config());
    }
    const QString other_id = test::make_temp_dir(QStringLiteral("machine")) + QStringLiteral("/machine-id");
    write_file(other_id, "0123456789abcdef0123456789abcdef\n");
    // The changed id matters only while the next Config loads and tries to recover the secrets. It
    // is reset right after that, before any check, so later tests do not inherit it.
    set_machine_id_path(other_id);
    test::LogCapture log;
    Config foreign(dir, medium_machine());
    set_machine_id_path(QString());
    EXPECT_TRUE(foreign.ws_config().vedad_token.isEmpty());
    EXPECT_TRUE(foreign.translation_config().baidu_secret.isEmpty());
    EXPECT_EQ(foreign.gui_config().font_size, 55);
    // One warning for each of the two secrets that could not be recovered.
    EXPECT_EQ(log.messages(LogLevel::Warning).filter(QStringLiteral("已清空该密钥")).size(), 2);
}

TEST(ConfigLoad, aValueOfTheWrongTypeCostsOnlyThatField)
{
    struct Case
    {
        const char* section;
        const char* field;
        Json bad;
    };
    // Each row breaks a different section with a different kind of value. The first is the text
    // "30", which looks like a number but is not converted: the field falls back to its default.
    const std::vector<Case> cases {
        { "GUI_CONFIG", "font_size", "30" },
        { "MESSAGE_CONFIG", "max_warning_inactivity_time", nullptr },
        { "WS_CONFIG", "ping_interval", Json::array() },
        { "LOG_CONFIG", "max_log_size", "big" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "." + c.field);
        const QString dir = test::make_temp_dir(QStringLiteral("wrongtype"));
        {
            Config seed(dir, medium_machine());
            // These values lie in several sections and differ from the bad field, so the checks
            // below show whether the damage spread.
            seed.update([](ConfigState& st) {
                st.ws_config.vedad_token = QStringLiteral("kept-token");
                st.gui_config.window_width = 1234;
                st.enabled_sources.set(NERITH_TYPHOON_HTTP, false);
                st.gui_config.performance_mode = QStringLiteral("custom");
            });
            ASSERT_TRUE(seed.save_config());
        }
        Json j = read_json(settings_path(dir));
        j[c.section][c.field] = c.bad;
        write_json(settings_path(dir), j);

        // Capture starts before the Config is built, because the load in its constructor already
        // logs.
        test::LogCapture log;
        Config config(dir, medium_machine());
        // The bad value is still on disk, so a second load reports failure too. Only the save
        // further down replaces it, after which load_config() returns true.
        EXPECT_FALSE(config.load_config());
        EXPECT_TRUE(log.contains(LogLevel::Error, QString::fromLatin1(c.field)));
        EXPECT_EQ(config.ws_config().vedad_token, QStringLiteral("kept-token"));
        EXPECT_EQ(config.gui_config().window_width, 1234);
        EXPECT_EQ(config.gui_config().performance_mode, QStringLiteral("custom"));
        EXPECT_FALSE(config.enabled_sources().on(NERITH_TYPHOON_HTTP));
        // The field itself takes its default.
        if (std::string(c.section) == "GUI_CONFIG")
            EXPECT_EQ(config.gui_config().font_size, GUIConfig().font_size);
        if (std::string(c.section) == "WS_CONFIG")
            EXPECT_EQ(config.ws_config().ping_interval, WebSocketConfig().ping_interval);

        ASSERT_TRUE(config.save_config());
        Config again(dir, medium_machine());
        EXPECT_EQ(again.ws_config().vedad_token, QStringLiteral("kept-token"));
        EXPECT_EQ(again.gui_config().window_width, 1234);
        EXPECT_TRUE(again.load_config());
    }
}

TEST(ConfigLoad, bytesThatAreNotUtf8CostOnlyTheTextThatHoldsThem)
{
    const QString dir = test::make_temp_dir(QStringLiteral("notutf8"));
    {
        Config seed(dir, medium_machine());
        seed.update([](ConfigState& st) {
            st.ws_config.vedad_token = QStringLiteral("kept-token");
            st.message_config.custom_text = QStringLiteral("PLACEHOLDER");
        });
        ASSERT_TRUE(seed.save_config());
    }
    // An editor that saved the custom text in a legacy Chinese code page.
    QByteArray bytes = read_bytes(settings_path(dir));
    // The first byte, 0xB5, is a UTF-8 continuation byte and cannot start a character, so the file
    // as a whole is no valid UTF-8. None of the four bytes is a quote or a backslash, so the JSON
    // structure around them stays intact.
    bytes.replace("PLACEHOLDER", "\xB5\xD8\xD5\xF0");
    // Plants an unknown key next to the damage, to show that recovering the text does not cost the
    // user's own entries in the next save.
    bytes.replace("\"config_version\"", "\"my_own_key\": 7,\n  \"config_version\"");
    write_file(settings_path(dir), bytes);

    test::LogCapture log;
    Config config(dir, medium_machine());
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("UTF-8")));
    EXPECT_EQ(config.ws_config().vedad_token, QStringLiteral("kept-token"));
    // The undecodable bytes turn into the replacement character U+FFFD, so the field is kept in
    // damaged form and not emptied.
    EXPECT_TRUE(config.message_config().custom_text.contains(QChar(0xFFFD)));
    ASSERT_TRUE(config.save_config());
    const Json saved = read_json(settings_path(dir));
    EXPECT_EQ(saved["my_own_key"], 7);
    Config again(dir, medium_machine());
    EXPECT_EQ(again.ws_config().vedad_token, QStringLiteral("kept-token"));
}

TEST(ConfigLoad, aSecretInClearInACurrentFileIsProtectedAtLoad)
{
    const QString dir = test::make_temp_dir(QStringLiteral("clear"));
    {
        Config seed(dir, medium_machine());
        ASSERT_TRUE(seed.save_config());
    }
    Json j = read_json(settings_path(dir));
    // The seeded file is complete and of the current version, so a secret in clear must by itself
    // be reason enough to write back. The next line does the same under the legacy key.
    j["WS_CONFIG"]["nerith_refresh_token"] = "CLEAR-refresh";
    j["TRANSLATION_CONFIG"]["baidu_secret_key"] = "CLEAR-legacy";
    write_json(settings_path(dir), j);

    Config config(dir, medium_machine());
    EXPECT_EQ(config.ws_config().nerith_refresh_token, QStringLiteral("CLEAR-refresh"));
    // Searches the whole folder, so a backup or a left-over temporary file holding either secret
    // would fail as well.
    EXPECT_EQ(files_containing(dir, QByteArray("CLEAR-")), QStringList());
    // Loads from the protected form now on disk, which shows that the write-back kept the value
    // readable.
    Config again(dir, medium_machine());
    EXPECT_EQ(again.ws_config().nerith_refresh_token, QStringLiteral("CLEAR-refresh"));
}

TEST(ConfigLoad, aSaveDuringTheLoadIsNotUndoneByItsWriteBack)
{
    const QString dir = test::make_temp_dir(QStringLiteral("race"));
    Json old = Json::object();
    old["config_version"] = "2.8.0";
    old["WS_CONFIG"] = Json { { "nerith_refresh_token", "before" } };
    write_json(settings_path(dir), old);
    Config config(dir, medium_machine());
    // The constructor's load has already brought the file up to date, and without an old version
    // the next load would have nothing to write back.
    write_json(settings_path(dir), old); // an older version again, so the next load writes back

    // Stands for the feed thread saving a rotated token while the load runs.
    bool saved = false;
    // Runs inside load_config(), after the file was read. The flag limits it to one save, and the
    // check after the load uses it to prove that the listener ran at all.
    config.add_config_callback([&] {
        if (saved)
            return;
        saved = true;
        config.update([](ConfigState& st) { st.ws_config.nerith_refresh_token = QStringLiteral("rotated"); });
        EXPECT_TRUE(config.save_config());
    });
    config.load_config();
    ASSERT_TRUE(saved);
    Config again(dir, medium_machine());
    // If the load wrote back what it had read at its start, "before" would replace the newer token
    // here.
    EXPECT_EQ(again.ws_config().nerith_refresh_token, QStringLiteral("rotated"));
}
