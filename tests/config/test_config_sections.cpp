/*
 * Pins down how the settings sections turn into JSON, read it back, repair themselves and refuse
 * bad values. The path under test is from_json(), which takes in what a settings file holds, then
 * validate(), which walks the fields in a fixed order, changes some values in place and returns
 * false with a logged error at a range it cannot accept. For some sections a file value of the
 * wrong type passes from_json() quietly and surfaces only when validate() throws
 * SectionValueError. Log texts are compared as whole lists, so a LogCapture has to exist before
 * the call it observes and be cleared or rebuilt between cases.
 */
#include "config/catalogue.h"
#include "config/config_sections.h"
#include "config/performance_mode.h"
#include "support/env.h"
#include "support/log_capture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace velmora;
using velmora::test::LogCapture;

namespace {

// Opens without the Text flag, so line endings reach the comparison as they are on disk. A file
// that cannot be opened gives an empty string, which never equals a dump, because dump() always
// ends in a newline.
QString read_text(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// The file name follows from the section's key in lower case: a key GUI_CONFIG would lead to
// config/fresh_gui_config.json. Changing a key therefore means renaming its golden file.
template <class S> QString golden_of()
{
    return read_text(
        test::data_path(QStringLiteral("config/fresh_%1.json").arg(QString(S::section_key).toLower())));
}

template <class S> QString dump(const S& s)
{
    return QString::fromStdString(s.to_json().dump(2, ' ', false)) + QLatin1Char('\n');
}

// Keeps keys in the order they are written. Malformed text throws, so a typo in a test's JSON ends
// that test instead of passing as an empty section.
ordered_json parse(const char* text)
{
    return ordered_json::parse(text);
}

}

// ---- fresh records -------------------------------------------------------------

TEST(FreshSections, serialiseExactlyToTheirGoldenFiles)
{
    // Key order, layout and default values all count here. Adding a field that is written out, or
    // changing a default, needs the golden file changed with it.
    EXPECT_EQ(dump(GUIConfig {}), golden_of<GUIConfig>());
    EXPECT_EQ(dump(MessageConfig {}), golden_of<MessageConfig>());
    EXPECT_EQ(dump(AlertConfig {}), golden_of<AlertConfig>());
    EXPECT_EQ(dump(WebSocketConfig {}), golden_of<WebSocketConfig>());
    EXPECT_EQ(dump(TranslationConfig {}), golden_of<TranslationConfig>());
    EXPECT_EQ(dump(LogConfig {}), golden_of<LogConfig>());
}

// The counts catch a field added to or lost from a table. The secret names are compared as ordered
// lists, so moving a field within its table can fail this test too.
TEST(FreshSections, haveTheirFieldCountsAndSecretFields)
{
    EXPECT_EQ(GUIConfig::fields().size(), 42u);
    EXPECT_EQ(MessageConfig::fields().size(), 178u);
    EXPECT_EQ(MessageConfig::parse_flag_names().size(), 137);
    EXPECT_EQ(AlertConfig::fields().size(), 31u);
    EXPECT_EQ(WebSocketConfig::fields().size(), 18u);
    EXPECT_EQ(TranslationConfig::fields().size(), 5u);
    EXPECT_EQ(LogConfig::fields().size(), 4u);

    EXPECT_EQ(WebSocketConfig::secret_field_names(),
        (QStringList { "vedad_token", "vedad_cea_app_secret", "zivor_client_secret", "eqsc_login_token",
            "nerith_login_token", "nerith_refresh_token" }));
    EXPECT_EQ(TranslationConfig::secret_field_names(), QStringList { "baidu_secret" });
    // The legacy translation switch is read but never written.
    EXPECT_FALSE(TranslationConfig {}.to_json().contains("use_volcano_translation"));
}

TEST(SectionJson, roundTripsEveryFieldAndIgnoresUnknownKeys)
{
    MessageConfig m;
    // One field of each kind is set: text outside ASCII, a fraction, a switch and an integer.
    m.custom_text = QStringLiteral("自定义 ✓");
    m.geo_filter_radius_km = 250.5;
    m.vedad_parse_typhoon = true;
    m.message_queue_maxsize = 7;
    ordered_json j = m.to_json();
    j["not_a_field"] = 1;
    MessageConfig back;
    back.from_json(j);
    EXPECT_EQ(back, m);
    // Guards the check above: if the comparison treated all records as equal, that check would
    // pass without proving anything.
    EXPECT_NE(back, MessageConfig {});

    // A section that is not an object changes nothing.
    GUIConfig g;
    g.from_json(parse("[1, 2]"));
    EXPECT_EQ(g, GUIConfig {});
}

TEST(SectionJson, readsFileValuesOfOtherTypesByTheFieldRules)
{
    struct Case
    {
        const char* json;
        std::function<bool(const GUIConfig&)> check;
    };
    // The result depends on the field as well as on the value. For the blur radius, unreadable
    // text gives 12, empty text gives 0 and padded digits are read as 20. Null gives 0.0 for the
    // overlay opacity but 16 for image_cache_max, and the digits "5" give 0 for the watermark
    // size. Fractions are cut, not rounded: 40.9 becomes 40.
    const Case cases[] = {
        { R"({"background_blur_radius": "abc"})",
            [](const GUIConfig& g) { return g.background_blur_radius == 12; } },
        { R"({"background_blur_radius": ""})",
            [](const GUIConfig& g) { return g.background_blur_radius == 0; } },
        { R"({"background_blur_radius": " 20 "})",
            [](const GUIConfig& g) { return g.background_blur_radius == 20; } },
        { R"({"background_overlay_opacity": "x"})",
            [](const GUIConfig& g) { return g.background_overlay_opacity == 0.35; } },
        { R"({"background_overlay_opacity": null})",
            [](const GUIConfig& g) { return g.background_overlay_opacity == 0.0; } },
        { R"({"watermark_font_size": "5"})", [](const GUIConfig& g) { return g.watermark_font_size == 0; } },
        { R"({"auto_update_timeout_seconds": "soon"})",
            [](const GUIConfig& g) { return g.auto_update_timeout_seconds == 15; } },
        { R"({"image_cache_max": null})", [](const GUIConfig& g) { return g.image_cache_max == 16; } },
        // Booleans follow truthiness: any non-empty text is true.
        { R"({"borderless": "false", "font_bold": 0})",
            [](const GUIConfig& g) { return g.borderless && !g.font_bold; } },
        { R"({"font_family": 12, "bg_color": null})",
            [](const GUIConfig& g) { return g.font_family == "12" && g.bg_color.isEmpty(); } },
        { R"({"font_size": 40.9, "text_speed": 3})",
            [](const GUIConfig& g) { return g.font_size == 40 && g.text_speed == 3.0; } },
    };
    for (const Case& c : cases) {
        GUIConfig g;
        g.from_json(parse(c.json));
        // Checked before validate(), which repairs values itself and could hide a wrong result
        // from from_json(). The call after it shows that what was loaded is also acceptable.
        EXPECT_TRUE(c.check(g)) << c.json;
        EXPECT_TRUE(g.validate()) << c.json;
    }
}

// ---- GUIConfig --------------------------------------------------------------------

TEST(GuiValidate, repairsAndStopsAtTheFirstFailedRange)
{
    LogCapture log;
    GUIConfig g;
    // Only window_x is out of range, yet window_y loses its 300 as well, because half a position
    // is not kept. The single warning names just the field that caused it.
    g.window_x = 40000;
    g.window_y = 300;
    EXPECT_TRUE(g.validate());
    EXPECT_EQ(g.window_x, -1);
    EXPECT_EQ(g.window_y, -1);
    EXPECT_EQ(log.messages(LogLevel::Warning), QStringList { "window_x=40000 超出范围，重置为 -1" });

    log.clear();
    g = GUIConfig {};
    g.font_size = 5;
    // The font size fails first, so the walk ends there and the blur radius keeps its 99. A false
    // result means that later fields have not been looked at.
    g.background_blur_radius = 99;
    EXPECT_FALSE(g.validate());
    EXPECT_EQ(log.messages(LogLevel::Error), QStringList { "GUI配置验证失败: 字体大小必须在10-100之间" });
    EXPECT_EQ(g.background_blur_radius, 99);

    // Each setup breaks one limit of an otherwise fresh record, mostly by a small step, such as
    // 799 against a minimum of 800 or 5001 against a maximum of 5000. With a single fault, the one
    // error logged must be the one expected.
    const std::pair<std::function<void(GUIConfig&)>, const char*> failures[] = {
        { [](GUIConfig& c) { c.text_speed = 20.5; }, "滚动速度必须在0.1-20.0之间" },
        { [](GUIConfig& c) { c.opacity = 0.05; }, "不透明度必须在0.1-1.0之间" },
        { [](GUIConfig& c) { c.window_width = 799; }, "窗口宽度必须在800-20000之间" },
        { [](GUIConfig& c) { c.window_height = 5001; }, "窗口高度必须在100-5000之间" },
        { [](GUIConfig& c) { c.target_fps = 0; }, "目标帧率必须在1-240之间" },
        { [](GUIConfig& c) { c.render_backend = "vulkan"; }, "render_backend 必须为 cpu 或 opengl" },
    };
    for (const auto& [setup, text] : failures) {
        log.clear();
        GUIConfig c;
        setup(c);
        EXPECT_FALSE(c.validate()) << text;
        EXPECT_EQ(log.messages(LogLevel::Error), QStringList { QStringLiteral("GUI配置验证失败: ") + text });
    }
}

TEST(GuiValidate, clampsCachesSamplesAndChoiceFields)
{
    GUIConfig g;
    g.opengl_msaa_samples = 3;
    g.image_cache_max = 0;
    g.text_texture_cache_max = 100;
    g.background_blur_radius = -4;
    g.background_overlay_opacity = 2.0;
    g.watermark_angle = "30";
    g.watermark_position = "center";
    g.watermark_font_size = -3;
    g.auto_update_package_kind = "deb";
    g.auto_update_timeout_seconds = 121;
    g.performance_mode = "  Standard ";
    g.background_image_path = "  /tmp/bg.png \n";
    g.window_y = 5; // a position only in part: both are dropped
    EXPECT_TRUE(g.validate());
    // Bad values here are repaired without failing the section, but not all in the same way. A
    // blur radius of -4 moves to the limit 0 and an opacity of 2.0 to 0.9, while a timeout of 121
    // goes back to 15 and a sample count of 3 drops to 0.
    EXPECT_EQ(g.opengl_msaa_samples, 0);
    EXPECT_EQ(g.image_cache_max, 16);
    EXPECT_EQ(g.text_texture_cache_max, 24);
    EXPECT_EQ(g.background_blur_radius, 0);
    EXPECT_DOUBLE_EQ(g.background_overlay_opacity, 0.9);
    EXPECT_EQ(g.watermark_angle, "horizontal");
    EXPECT_EQ(g.watermark_position, "diagonal");
    EXPECT_EQ(g.watermark_font_size, 0);
    EXPECT_EQ(g.auto_update_package_kind, "installer");
    EXPECT_EQ(g.auto_update_timeout_seconds, 15);
    EXPECT_EQ(g.performance_mode, "medium");
    EXPECT_EQ(g.background_image_path, "/tmp/bg.png");
    EXPECT_EQ(g.window_x, -1);
    EXPECT_EQ(g.window_y, -1);
}

TEST(GuiValidate, manifestAddressIsTrimmedCutOrReplaced)
{
    const QString def = AUTO_UPDATE_MANIFEST_URL_DEFAULT;
    GUIConfig g;
    g.auto_update_manifest_url = "   ";
    ASSERT_TRUE(g.validate());
    EXPECT_EQ(g.auto_update_manifest_url, def);

    // Cut by code points: a character outside the BMP is never split.
    g.auto_update_manifest_url
        = QStringLiteral("https://x/") + QString(2990, QChar('a')) + QStringLiteral("😀😀");
    ASSERT_TRUE(g.validate());
    // The address has 10 + 2990 characters and two emoji, 3002 code points in all. The first 2048
    // end inside the run of "a", where a code point is one UTF-16 unit, so size() also gives 2048.
    EXPECT_EQ(g.auto_update_manifest_url.size(), 2048);

    g.auto_update_manifest_url
        = QStringLiteral(" https://") + retired_update_manifest_location().toUpper() + " ";
    ASSERT_TRUE(g.validate());
    EXPECT_EQ(g.auto_update_manifest_url, def);

    // An address that is neither blank, too long nor retired loses only its outer blanks.
    g.auto_update_manifest_url = " https://mirror.example/manifest.json ";
    ASSERT_TRUE(g.validate());
    EXPECT_EQ(g.auto_update_manifest_url, "https://mirror.example/manifest.json");
}

TEST(GuiValidate, uncomparableFileValueIsATypeErrorNotARangeFailure)
{
    GUIConfig g;
    g.from_json(parse(R"({"target_fps": "fast"})"));
    // The member shows a usable 30 after loading, so reading it does not reveal the bad value.
    // Only validate() does, and by throwing, so a caller has to handle an exception as well as a
    // false result.
    EXPECT_EQ(g.target_fps, 30);
    EXPECT_THROW(g.validate(), SectionValueError);

    // A range failure earlier in the walk is reported first.
    LogCapture log;
    // The font size is checked before the frame rate, so validate() returns false at 5 and never
    // reaches the value that would throw.
    GUIConfig h;
    h.from_json(parse(R"({"font_size": 5, "target_fps": "fast"})"));
    EXPECT_FALSE(h.validate());
    EXPECT_TRUE(log.contains(LogLevel::Error, "字体大小必须在10-100之间"));
}

// ---- MessageConfig ----------------------------------------------------------------

TEST(MessageValidate, derivesValidityWindowsAndCapsMinimumDisplay)
{
    MessageConfig m;
    m.warning_shock_validity_seconds = 400;
    // A zero in a per-source window is filled from the general one, here 400. The minimum display
    // time is capped instead: 1200 becomes 900.
    m.warning_shock_validity_seconds_nied = 0;
    m.warning_shock_validity_seconds_early_est = 0;
    m.warning_min_display_seconds = 1200;
    EXPECT_TRUE(m.validate());
    EXPECT_EQ(m.warning_shock_validity_seconds_nied, 400);
    EXPECT_EQ(m.warning_shock_validity_seconds_early_est, 400);
    EXPECT_EQ(m.warning_min_display_seconds, 900);

    // Blanks and case are dropped before the level is looked up, and anything unknown becomes
    // "none". The first pair spells out its type because the bare braces after it give the loop
    // nothing to deduce one from.
    for (const auto& [raw, expected] : { std::pair<const char*, const char*> { "  Orange_Up ", "orange_up" },
             { "RED", "red" }, { "", "none" }, { "purple", "none" } }) {
        m.weather_level_filter = raw;
        EXPECT_TRUE(m.validate());
        EXPECT_EQ(m.weather_level_filter, expected) << raw;
    }
}

TEST(MessageValidate, failuresCarryTheirTextsAndKeepEarlierRepairs)
{
    struct Case
    {
        std::function<void(MessageConfig&)> setup;
        const char* text;
        int nied_after; // the repair of step 5 stays when the failure comes later
    };
    // The order of the steps shows in the last column. The first four failures come before the
    // validity window is derived, so it stays at -1; the others come after, so it already holds
    // 300, taken from the general window. A record that failed validation may thus be partly
    // changed.
    const Case failures[] = {
        { [](MessageConfig& c) { c.max_message_length = -1; }, "消息最大长度不能为负数", -1 },
        { [](MessageConfig& c) { c.display_duration = -1; }, "显示持续时间不能为负数", -1 },
        { [](MessageConfig& c) { c.max_warning_inactivity_time = 0; }, "预警无活动时长必须大于0", -1 },
        { [](MessageConfig& c) { c.warning_shock_validity_seconds = 0; }, "预警发震时间有效期必须大于0", -1 },
        { [](MessageConfig& c) { c.warning_min_display_seconds = 0; }, "预警最少展示时长必须大于0", 300 },
        { [](MessageConfig& c) { c.max_report_inactivity_time = 0; }, "速报无活动时长必须大于0", 300 },
        { [](MessageConfig& c) { c.max_other_inactivity_time = -5; }, "其他消息无活动时长必须大于0", 300 },
        { [](MessageConfig& c) { c.custom_text_return_seconds = 0; },
            "custom_text_return_seconds 必须在 1–3600 之间", 300 },
        { [](MessageConfig& c) { c.custom_text_return_seconds = 3601; },
            "custom_text_return_seconds 必须在 1–3600 之间", 300 },
    };
    for (const Case& f : failures) {
        LogCapture log;
        MessageConfig c;
        // Both values are markers: -1 shows whether the derivation ran, and the upper-case "RED"
        // whether the closing step that lowers the case did.
        c.warning_shock_validity_seconds_nied = -1;
        c.weather_level_filter = "RED";
        f.setup(c);
        EXPECT_FALSE(c.validate()) << f.text;
        EXPECT_EQ(
            log.messages(LogLevel::Error), QStringList { QStringLiteral("消息配置验证失败: ") + f.text });
        EXPECT_EQ(c.weather_level_filter, "RED") << "the last step never ran";
        EXPECT_EQ(c.warning_shock_validity_seconds_nied, f.nied_after) << f.text;
    }
    // The message really holds an en dash.
    EXPECT_TRUE(QStringLiteral("1–3600").contains(QChar(0x2013)));
}

// ---- AlertConfig ------------------------------------------------------------------

TEST(AlertValidate, repairsEveryFieldAndNeverFailsOnRange)
{
    AlertConfig a;
    a.tts_rate = 1000;
    a.flash_interval_ms = 10;
    a.warning_feedback_policy = "first_only";
    a.min_magnitude = -2;
    a.flash_scope = "fullscreen";
    a.flash_color = "  ";
    a.flash_max_alpha = 999;
    a.nhk_news_bell_repeat = 0;
    a.jma_eew_alert_sound_repeat = 50;
    a.report_tts_repeat = -1;
    a.alert_feedback_mode = "sound";
    a.tts_playback_mode = " REPLACE ";
    a.tts_repeat_policy = "sometimes";
    a.tts_cooldown_seconds = 601;
    a.tts_voice = " zh ";
    EXPECT_TRUE(a.validate());
    // Numbers move to the nearest limit: 1000 to 300, 10 to 50, 601 to 600. This differs from the
    // update timeout in GUIConfig, which returns to 15 when it is too large. Unknown choices fall
    // back to a fixed word, and a blank colour becomes #FF0000.
    EXPECT_EQ(a.tts_rate, 300);
    EXPECT_EQ(a.flash_interval_ms, 50);
    EXPECT_EQ(a.warning_feedback_policy, "first_received");
    EXPECT_EQ(a.min_magnitude, 0.0);
    EXPECT_EQ(a.flash_scope, "scrolling_only");
    EXPECT_EQ(a.flash_color, "#FF0000");
    EXPECT_EQ(a.flash_max_alpha, 255);
    EXPECT_EQ(a.nhk_news_bell_repeat, 1);
    EXPECT_EQ(a.jma_eew_alert_sound_repeat, 10);
    EXPECT_EQ(a.report_tts_repeat, 1);
    EXPECT_EQ(a.alert_feedback_mode, "tts");
    EXPECT_EQ(a.tts_playback_mode, "replace");
    EXPECT_EQ(a.tts_repeat_policy, "smart");
    EXPECT_EQ(a.tts_cooldown_seconds, 600);
    EXPECT_EQ(a.tts_voice, "zh");

    // The same record is reused, since each pass overwrites the one field it checks. A known
    // policy survives with its blanks and case tidied; the others, the empty text included, end as
    // "first_received".
    for (const auto& [raw, expected] : { std::pair<const char*, const char*> { " Smart ", "smart" },
             { "first_report_only", "first_received" }, { "", "first_received" },
             { "loud", "first_received" } }) {
        a.warning_feedback_policy = raw;
        EXPECT_TRUE(a.validate());
        EXPECT_EQ(a.warning_feedback_policy, expected) << raw;
    }
}

TEST(AlertValidate, unconvertibleFileValueIsLoggedAndLeavesLaterFields)
{
    LogCapture log;
    AlertConfig a;
    a.from_json(parse(R"({"flash_interval_ms": "quick", "tts_rate": 1000, "nhk_news_bell_repeat": "x",
                          "flash_max_alpha": "200"})"));
    EXPECT_EQ(a.nhk_news_bell_repeat, 1); // "not a number gives 1" at load
    EXPECT_EQ(a.flash_max_alpha, 200); // numeric text is converted
    // Unlike GUIConfig, this section turns an unconvertible value into a logged error and a false
    // result, with no exception leaving validate().
    EXPECT_NO_THROW(EXPECT_FALSE(a.validate()));
    // The capture began before from_json(), so a single error also shows that loading logged none
    // of its own. Only the start of the message is compared, leaving its detail open.
    ASSERT_EQ(log.messages(LogLevel::Error).size(), 1);
    EXPECT_TRUE(log.messages(LogLevel::Error).first().startsWith("告警配置验证失败: "));
    // The rate is still 1000, not cut to 300, because the walk stopped at the flash interval
    // before reaching it.
    EXPECT_EQ(a.tts_rate, 1000);
}

// ---- WebSocketConfig --------------------------------------------------------------

TEST(WsValidate, rangesAndHostNormalisation)
{
    // -1 is the lowest count accepted and 0 is allowed too; -2 in the table below is the first
    // value refused.
    for (int attempts : { -1, 0, 7 }) {
        WebSocketConfig w;
        w.max_reconnect_attempts = attempts;
        EXPECT_TRUE(w.validate()) << attempts;
    }
    const std::pair<std::function<void(WebSocketConfig&)>, const char*> failures[] = {
        { [](WebSocketConfig& c) { c.reconnect_interval = 0; }, "重连间隔必须大于0" },
        { [](WebSocketConfig& c) { c.max_reconnect_attempts = -2; }, "最大重连次数必须≥-1" },
        { [](WebSocketConfig& c) { c.ping_interval = 0; }, "心跳间隔必须大于0" },
        { [](WebSocketConfig& c) { c.ping_timeout = -1; }, "心跳超时必须大于0" },
        { [](WebSocketConfig& c) { c.close_timeout = 0; }, "关闭超时必须大于0" },
        { [](WebSocketConfig& c) { c.connection_timeout = 0; }, "连接超时必须大于0" },
        { [](WebSocketConfig& c) { c.startup_stagger_seconds = -0.5; }, "启动建连间隔不能为负" },
    };
    for (const auto& [setup, text] : failures) {
        LogCapture log;
        WebSocketConfig c;
        // A marker for the order of steps: the host is tidied only after all the ranges have
        // passed, so it must come through each failure unchanged.
        c.vedad_host = "nonsense";
        setup(c);
        EXPECT_FALSE(c.validate()) << text;
        EXPECT_EQ(
            log.messages(LogLevel::Error), QStringList { QStringLiteral("WebSocket配置验证失败: ") + text });
        EXPECT_EQ(c.vedad_host, "nonsense");
    }

    WebSocketConfig w;
    w.vedad_host = QStringLiteral(" WSS://") + VEDAD_HOST_BACKUP.get().toUpper() + "/ws/all";
    w.nerith_endpoint_mode = " Main ";
    EXPECT_TRUE(w.validate());
    EXPECT_EQ(w.vedad_host, VEDAD_HOST_BACKUP.get());
    EXPECT_EQ(w.nerith_endpoint_mode, "primary");

    WebSocketConfig bad;
    // A list cannot be compared with a number. As with GUIConfig, loading accepts it and
    // validate() throws.
    bad.from_json(parse(R"({"ping_timeout": [10]})"));
    EXPECT_THROW(bad.validate(), SectionValueError);
}

// ---- TranslationConfig and LogConfig ------------------------------------------------

TEST(TranslationValidate, translationWinsAndBlankCredentialsOnlyWarn)
{
    LogCapture log;
    TranslationConfig t;
    // The two switches exclude each other, and when both are on the place-name fix is the one
    // turned off. The credentials are blank in a fresh record; that gives two warnings, in this
    // order, but neither a failure nor a change to enabled.
    t.enabled = true;
    t.use_place_name_fix = true;
    EXPECT_TRUE(t.validate());
    EXPECT_TRUE(t.enabled);
    EXPECT_FALSE(t.use_place_name_fix);
    EXPECT_EQ(log.messages(LogLevel::Warning),
        (QStringList { "百度翻译已启用但未配置 AppID，翻译功能将不可用",
            "百度翻译已启用但未配置密钥，翻译功能将不可用" }));
}

TEST(LogValidate, sizeLimitsHaveTheirOwnTexts)
{
    // The limits are tried from just outside, 0 and 1001; 1000 itself is accepted further down.
    const std::pair<int, const char*> cases[]
        = { { 0, "日志大小必须大于0" }, { 1001, "日志大小不能超过1000MB" } };
    for (const auto& [size, text] : cases) {
        LogCapture log;
        LogConfig l;
        l.max_log_size = size;
        EXPECT_FALSE(l.validate());
        EXPECT_EQ(log.messages(LogLevel::Error), QStringList { QStringLiteral("日志配置验证失败: ") + text });
    }
    LogConfig ok;
    ok.max_log_size = 1000;
    EXPECT_TRUE(ok.validate());
    LogConfig null_size;
    // Null is not read as zero here, as it is for the overlay opacity: it passes loading and makes
    // validate() throw instead of reporting a size that is too small.
    null_size.from_json(parse(R"({"max_log_size": null})"));
    EXPECT_THROW(null_size.validate(), SectionValueError);
}

// ---- by-name access ----------------------------------------------------------------

TEST(SectionFields, byNameAccessFollowsTheTable)
{
    MessageConfig m;
    EXPECT_EQ(m.bool_field("nerith_parse_weather"), std::optional<bool>(true));
    // A field of another type and a name that does not exist both give nullopt, so a caller cannot
    // tell them apart by the result.
    EXPECT_EQ(m.bool_field("custom_text"), std::nullopt);
    EXPECT_EQ(m.bool_field("no_such_switch"), std::nullopt);
    EXPECT_TRUE(m.set_bool_field("nerith_parse_weather", false));
    EXPECT_FALSE(m.nerith_parse_weather);
    // Writing by name changes the same member that code reads directly, and a name not in the
    // table is reported by false rather than by an exception.
    EXPECT_TRUE(m.set_value("message_queue_maxsize", 55));
    EXPECT_EQ(m.message_queue_maxsize, 55);
    EXPECT_EQ(m.value("message_queue_maxsize"), ordered_json(55));
    EXPECT_FALSE(m.set_value("nope", 1));

    const FieldInfo* info = GUIConfig::field_info("font_size");
    // Stops the test on a null pointer, since the checks below dereference it. The limits of 10
    // and 100 are the ones quoted in the font size error text, so both have to change together.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->type, FieldType::Int);
    EXPECT_EQ(info->rule.min, 10);
    EXPECT_EQ(info->rule.max, 100);
}

TEST(PerformanceMode, normalisesLegacyAndUnknownValues)
{
    // Blanks and case are ignored, the older name "standard" maps to "medium", and empty or
    // unknown text also ends there, so a caller gets a usable mode from any of these inputs.
    const std::pair<const char*, const char*> cases[]
        = { { "  Standard ", "medium" }, { "HIGH", "high" }, { "low", "low" }, { "extreme", "extreme" },
              { "Custom", "custom" }, { "", "medium" }, { "turbo", "medium" } };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(normalize_performance_mode(raw), expected) << raw;
}
