/*
 * Tests the scrolling bar by driving it by hand: a test sets a line, moves an injected clock
 * forward and calls the tick, then reads position, colours, font or pixels back. The bar takes its
 * settings and its time from an environment object, so a test can change a setting between two
 * ticks and see when it takes effect. Most cases use the software-drawn widget at 600 by 80
 * pixels, where a line without a badge starts at x = 600 and moves left. The OpenGL variant is
 * checked for its surface format only.
 */
#include "gui/scrolling_bar_checks.h"

#include "config/config.h"

#include "support/env.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QSignalSpy>

using namespace velmora;
using velmora::test::BarRig;

namespace {

// A shown bar together with the settings and clock that feed it. The rig is declared first so that
// it is destroyed after the bar, whose environment comes from it; core belongs to the bar.
struct CpuBar
{
    BarRig rig;
    std::unique_ptr<ScrollingTextCPU> bar;
    ScrollingTextCore* core = nullptr;

    explicit CpuBar(std::function<void(BarSettings&)> tweak = {})
    {
        // Calling an empty std::function would throw. The tweak runs ahead of the bar's
        // construction, so the bar starts out with the changed settings.
        if (tweak)
            tweak(rig.settings);
        bar = std::make_unique<ScrollingTextCPU>(nullptr, rig.env());
        bar->resize(600, 80);
        bar->show();
        core = bar->core();
    }
};

} // namespace

TEST(ScrollingTextTiming, frameIntervalFollowsTargetAndScreen)
{
    struct Case
    {
        int fps;
        double hz;
        int interval;
    };
    // The interval is 1000 divided by the frame rate, rounded down, with 16 ms as the shortest:
    // 1000/30 gives 33, and 120 fps still gives 16. A slower screen sets the limit, so 60 fps at
    // 50 Hz gives 20. A refresh rate of 0 or 19.9 is disregarded, and 0 fps is treated like 30.
    const Case cases[] = { { 30, 60, 33 }, { 60, 144, 16 }, { 120, 144, 16 }, { 60, 50, 20 }, { 30, 0, 33 },
        { 1, 60, 1000 }, { 0, 0, 33 }, { 60, 19.9, 16 }, { 240, 59.94, 16 }, { 45, 30, 33 } };
    for (const Case& c : cases)
        EXPECT_EQ(compute_timer_interval(c.fps, c.hz), c.interval) << c.fps << "@" << c.hz;
}

TEST(ScrollingTextTiming, motionIsTimeBasedAndClampedPerTick)
{
    CpuBar b;
    ASSERT_TRUE(
        b.bar->update_text(QStringLiteral("abc"), QString(), std::nullopt, false, QStringLiteral("report")));
    EXPECT_EQ(b.core->x_position(), 600.0);
    // Half a second at that speed is 120 px, from 600 to 480.
    b.rig.run(b.core, 0.5); // 240 px/s at speed 4.0
    EXPECT_NEAR(b.core->x_position(), 480.0, 1e-6);

    // Without the limit the line would jump 480 px; with it the tick is worth 24.
    b.rig.now += 2.0; // a late tick moves 0.1 s worth only
    b.core->scroll_tick();
    EXPECT_NEAR(b.core->x_position(), 456.0, 1e-6);

    b.rig.settings.text_speed = 1.0; // read at every tick
    b.rig.run(b.core, 1.0);
    EXPECT_NEAR(b.core->x_position(), 396.0, 1e-6);

    // Hidden: the line stays put, nothing is signalled, and only force gets through.
    QSignalSpy done(b.bar.get(), &ScrollingTextCPU::scroll_completed);
    b.bar->hide();
    // Time passes on the rig's clock but leaves no trace in the position.
    b.rig.run(b.core, 1.0);
    EXPECT_NEAR(b.core->x_position(), 396.0, 1e-6);
    EXPECT_FALSE(b.core->timer()->isActive());
    // Refused although nothing else is wrong with the line: the bar is hidden and the call does
    // not force.
    EXPECT_FALSE(b.bar->update_text(QStringLiteral("new"), QString()));
    EXPECT_EQ(done.count(), 0);
    b.bar->show();
    EXPECT_TRUE(b.core->timer()->isActive());
}

TEST(ScrollingTextTiming, settingsReadOncePerConfigurationChange)
{
    // Through a real configuration: a frame reuses what was read until the
    // configuration changes, and a change shows at the next tick.
    Config config(test::make_temp_dir());
    config.update([](ConfigState& st) {
        // One frame per second makes the bar's own timer interval 1000 ms; the frames that matter
        // here are the ticks called by hand.
        st.gui_config.target_fps = 1;
        st.gui_config.text_speed = 4.0;
        st.gui_config.font_family = QStringLiteral("DejaVu Sans");
        st.gui_config.font_size = 20;
    });
    BarEnvironment env = bar_environment_for(config);
    int reads = 0;
    // Only the settings reader is replaced, by one that counts its calls. The rest of the
    // environment stays as made for the real configuration, and that is what tells the bar about
    // changes.
    env.settings = [&config, &reads] {
        ++reads;
        return bar_settings_from(config.gui_config(), config.message_config());
    };
    double now = 100.0;
    env.monotonic_seconds = [&now] { return now; };
    ScrollingTextCPU bar(nullptr, env);
    bar.resize(600, 80);
    bar.show();
    ASSERT_TRUE(
        bar.update_text(QStringLiteral("abc"), QString(), std::nullopt, true, QStringLiteral("report")));
    // Steps of 0.05 s stay below the limit per tick, so each one counts in full.
    const auto step = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) {
            now += 0.05;
            bar.core()->scroll_tick();
        }
    };
    // A first tick of 12 px takes any read still due after the line was set, so that the count
    // noted next is settled.
    step(1);
    const int reads_before = reads;
    step(10); // 0.5 s at 240 px/s
    // Start, minus the 12 px of the first tick, minus 120 px for the ten that follow.
    EXPECT_NEAR(bar.core()->x_position(), 600.0 - 12.0 - 120.0, 1e-6);
    EXPECT_EQ(reads, reads_before) << "ticks without a configuration change read nothing";

    config.update([](ConfigState& st) { st.gui_config.text_speed = 1.0; });
    step(10); // 0.5 s at 60 px/s
    EXPECT_NEAR(bar.core()->x_position(), 600.0 - 12.0 - 120.0 - 30.0, 1e-6);
    // Ten ticks ran after the change, yet it cost a single read.
    EXPECT_EQ(reads, reads_before + 1);
}

TEST(ScrollingTextTiming, scrollCompletedRepeatsUntilNextLine)
{
    CpuBar b;
    QSignalSpy done(b.bar.get(), &ScrollingTextCPU::scroll_completed);
    ASSERT_TRUE(
        b.bar->update_text(QStringLiteral("ab"), QString(), std::nullopt, false, QStringLiteral("report")));
    // The line has left the bar once its right end passes x = 0, which takes the bar's width plus
    // its own.
    const double travel = 600.0 + b.core->text_width();
    // Stops 0.1 s, or 24 px, short of the end.
    b.rig.run(b.core, travel / 240.0 - 0.1);
    EXPECT_EQ(done.count(), 0);
    EXPECT_TRUE(b.core->is_scrolling());

    // Ends 0.05 s past the end. The run may contain more than one tick after completion, so the
    // count is only bounded from below and then noted.
    b.rig.run(b.core, 0.15);
    ASSERT_GE(done.count(), 1);
    EXPECT_FALSE(b.core->is_scrolling());
    const int first = done.count();
    // The signal comes again with each tick while no new line is set, so a listener that had
    // nothing ready is asked again.
    for (int i = 0; i < 5; ++i) {
        b.rig.now += 0.033;
        b.core->scroll_tick();
    }
    EXPECT_EQ(done.count(), first + 5);

    // A non-forced line is now accepted and the signal stops.
    ASSERT_TRUE(
        b.bar->update_text(QStringLiteral("next"), QString(), std::nullopt, false, QStringLiteral("report")));
    b.rig.run(b.core, 0.5);
    EXPECT_EQ(done.count(), first + 5);
    EXPECT_TRUE(b.core->is_scrolling());
}

TEST(ScrollingTextLine, rejectWhileScrollingUnlessForced)
{
    CpuBar b;
    ASSERT_TRUE(b.bar->update_text(
        QStringLiteral("first"), QString(), std::nullopt, false, QStringLiteral("report")));
    b.rig.run(b.core, 0.5);
    const double x = b.core->x_position();
    // A refused line must leave no trace: text, colour and position are all those of the line
    // still running.
    EXPECT_FALSE(b.bar->update_text(
        QStringLiteral("second"), QStringLiteral("#FF00FF"), std::nullopt, false, QStringLiteral("weather")));
    EXPECT_EQ(b.bar->current_text(), QStringLiteral("first"));
    EXPECT_EQ(b.bar->current_color(), QColor(0x00, 0xFF, 0xFF));
    EXPECT_EQ(b.core->x_position(), x);

    // The same call with force replaces the line at once and starts it from the right edge.
    EXPECT_TRUE(b.bar->update_text(
        QStringLiteral("second"), QStringLiteral("#FF00FF"), std::nullopt, true, QStringLiteral("weather")));
    EXPECT_EQ(b.bar->current_text(), QStringLiteral("second"));
    EXPECT_EQ(b.bar->current_color(), QColor(0xFF, 0x00, 0xFF));
    EXPECT_EQ(b.core->x_position(), 600.0);
}

TEST(ScrollingTextLine, emptyLineIsIdleWithoutSignal)
{
    CpuBar b;
    QSignalSpy done(b.bar.get(), &ScrollingTextCPU::scroll_completed);
    ASSERT_TRUE(
        b.bar->update_text(QStringLiteral("x"), QString(), std::nullopt, false, QStringLiteral("report")));
    // Blanks alone count as empty. The call is accepted, but there is nothing to scroll, so the
    // timer stops and no completion is signalled.
    EXPECT_TRUE(b.bar->update_text(QStringLiteral("  "), QString(), std::nullopt, true));
    EXPECT_FALSE(b.core->is_scrolling());
    b.rig.run(b.core, 0.2);
    EXPECT_FALSE(b.core->timer()->isActive());
    EXPECT_EQ(done.count(), 0);
    const QImage frame = b.bar->grab_frame().convertToFormat(QImage::Format_RGB32);
    // Black reaches from the first column to the last, 0 to 599. The loop then samples every
    // seventh pixel along the middle row, so remains of the earlier line would show.
    EXPECT_EQ(test::columns_of(frame, QColor(0, 0, 0), 0, 0), std::make_pair(0, 599));
    for (int x = 0; x < frame.width(); x += 7)
        ASSERT_TRUE(test::near_color(frame.pixel(x, 40), QColor(0, 0, 0), 0));
    // An idle bar takes the next line without force.
    EXPECT_TRUE(b.bar->update_text(QStringLiteral("y"), QString()));
}

TEST(ScrollingTextLine, lineBreaksBecomeBlanksWhenSingleLine)
{
    CpuBar b;
    // The pair \r\n turns into one blank and not two, and blanks at both ends are removed.
    b.bar->update_text(QStringLiteral(" a\r\nb\nc\rd \n"), QString(), std::nullopt, true);
    EXPECT_EQ(b.bar->current_text(), QStringLiteral("a b c d"));
    // Takes effect with the next line set, without apply_config_changes().
    b.rig.settings.force_single_line = false;
    b.bar->update_text(QStringLiteral("a\nb"), QString(), std::nullopt, true);
    EXPECT_EQ(b.bar->current_text(), QStringLiteral("a\nb"));
}

TEST(ScrollingTextColors, colourRulesAndBackgroundClashes)
{
    struct Case
    {
        const char* name;
        QString type; // empty = absent
        QString passed;
        QString bg;
        QString report_color;
        QVariantMap parsed;
        QString expected;
    };
    const QVariantMap tsunami { { QStringLiteral("is_tsunami"), true },
        { QStringLiteral("tsunami_level"), QStringLiteral("major") } };
    const QVariantMap tsunami_unknown { { QStringLiteral("is_tsunami"), true } };
    // A colour equal to the background would be invisible, so it is replaced, and the substitute
    // depends on type and background: a report turns white on black but yellow on white, and
    // weather gets its own yellow. Reports, warnings and custom text ignore the colour passed in,
    // while weather and volcano lines use it. Tsunami data overrides the report colour only if it
    // names a level.
    const std::vector<Case> cases = {
        { "report ignores passed colour", "report", "#123456", "black", "#00FFFF", {}, "#00FFFF" },
        { "report clash on black", "report", "#123456", "black", "#000000", {}, "#FFFFFF" },
        { "report clash on white", "report", "#123456", "white", "#FFFFFF", {}, "#FFFF00" },
        { "tsunami level colour", "report", "#123456", "black", "#00FFFF", tsunami, "#FF8C00" },
        { "tsunami without level", "report", "#123456", "black", "#00FFFF", tsunami_unknown, "#00FFFF" },
        { "warning colour", "warning", "#123456", "black", "#00FFFF", {}, "#FF0000" },
        { "custom text colour", "custom_text", "#123456", "black", "#00FFFF", {}, "#01FF00" },
        { "weather keeps passed", "weather", "#FFA500", "black", "#00FFFF", {}, "#FFA500" },
        { "weather clash", "weather", "black", "black", "#00FFFF", {}, "#FFF500" },
        { "volcano keeps passed", "volcano", "#ABCDEF", "black", "#00FFFF", {}, "#ABCDEF" },
        { "invalid colour", "", "no-such-colour", "black", "#00FFFF", {}, "#01FF00" },
        { "untyped clash on black", "", "#000000", "#000000", "#00FFFF", {}, "#01FF00" },
        { "green clash on green", "", "#01FF00", "#01FF00", "#00FFFF", {}, "#FFFF00" },
    };
    CpuBar b;
    for (const Case& c : cases) {
        b.rig.settings.bg_color = c.bg;
        b.rig.settings.report_color = c.report_color;
        // An empty string in the table stands for "no type given", which is not the same as
        // passing an empty type.
        const auto type = c.type.isEmpty() ? std::nullopt : std::optional<QString>(c.type);
        const auto parsed = c.parsed.isEmpty() ? std::nullopt : std::optional<QVariantMap>(c.parsed);
        // Forced, because the line of the previous case is still scrolling.
        ASSERT_TRUE(b.bar->update_text(QStringLiteral("x"), c.passed, std::nullopt, true, type, parsed));
        EXPECT_EQ(b.bar->current_color().name().toUpper(), c.expected) << c.name;
    }
}

TEST(ScrollingTextColors, settingsChangeRecoloursByType)
{
    struct Case
    {
        QString type;
        QString passed;
        QVariantMap parsed;
        QString before, after;
    };
    const QVariantMap tsunami { { QStringLiteral("is_tsunami"), true },
        { QStringLiteral("tsunami_level"), QStringLiteral("major") } };
    // What a settings change does to the line on show depends on its type alone. Weather keeps the
    // colour it was given. A tsunami report loses its level colour for the new report colour, as
    // the parsed data plays no part in recolouring, and a volcano line falls back to the default
    // green.
    const std::vector<Case> cases = {
        { "weather", "#FFA500", {}, "#FFA500", "#FFA500" },
        { "report", "#000001", tsunami, "#FF8C00", "#112233" },
        { "volcano", "#ABCDEF", {}, "#ABCDEF", "#01FF00" },
        { "warning", "#ABCDEF", {}, "#FF0000", "#FF0000" },
    };
    for (const Case& c : cases) {
        // A new bar for each case, since the loop changes the report colour in the settings.
        CpuBar b;
        const auto parsed = c.parsed.isEmpty() ? std::nullopt : std::optional<QVariantMap>(c.parsed);
        b.bar->update_text(QStringLiteral("x"), c.passed, std::nullopt, true, c.type, parsed);
        EXPECT_EQ(b.bar->current_color().name().toUpper(), c.before) << c.type.toStdString();
        b.rig.settings.report_color = QStringLiteral("#112233");
        b.bar->apply_config_changes();
        EXPECT_EQ(b.bar->current_color().name().toUpper(), c.after) << c.type.toStdString();
    }
    // Pieces keep their own colours through a settings change.
    CpuBar b;
    // The last argument is the list of pieces; with it given, text, colour and type can stay
    // empty.
    b.bar->update_text(QString(), QString(), std::nullopt, true, std::nullopt, std::nullopt, std::nullopt,
        false, { { QStringLiteral("a"), QStringLiteral("#FF0000") } });
    b.bar->apply_config_changes();
    // value(0) yields a default piece if the list is empty, so the check fails instead of reading
    // out of range.
    EXPECT_EQ(b.core->pieces().value(0).color, QColor(0xFF, 0, 0));
}

TEST(ScrollingTextLine, piecesSkipEmptyAndDefaultToWhite)
{
    CpuBar b;
    // Four segments cover the rules: one with a colour, one without text that must vanish, one
    // with a line break and no colour, and one that would be black on black.
    const TextColorSegments pieces { { QStringLiteral("警报"), QStringLiteral("#FF0000") },
        { QString(), QStringLiteral("#00FF00") }, { QStringLiteral("\n请避险"), QString() },
        { QStringLiteral("!"), QStringLiteral("#000000") } };
    // With pieces present the plain text, its colour and the type are all disregarded, hence the
    // missing type below.
    ASSERT_TRUE(b.bar->update_text(QStringLiteral("ignored"), QStringLiteral("#00FF00"), std::nullopt, true,
        QStringLiteral("report"), std::nullopt, std::nullopt, false, pieces));
    EXPECT_EQ(b.bar->current_text(), QStringLiteral("警报 请避险!"));
    EXPECT_EQ(b.bar->current_message_type(), std::nullopt);
    const auto& p = b.core->pieces();
    ASSERT_EQ(p.size(), 3);
    EXPECT_EQ(p[0].color, QColor(0xFF, 0, 0));
    EXPECT_EQ(p[1].color, QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(p[2].color, QColor(0x01, 0xFF, 0x00)); // black on black, no type
    // The width that decides when the line has left the bar is the sum of the pieces' advances.
    EXPECT_NEAR(b.core->text_width(), p[0].advance + p[1].advance + p[2].advance, 1e-9);
}

TEST(ScrollingTextFonts, familyResolution)
{
    // Finds the family that the bare request "DejaVu" should lead to: the first installed one
    // whose name only begins that way and which Qt resolves to itself. The name depends on the
    // machine, so it cannot be written into the table.
    const QString dejavu_variant = [] {
        for (const QString& f : QFontDatabase().families()) {
            if (f != QLatin1String("DejaVu") && f.startsWith(QLatin1String("DejaVu"))
                && QFontInfo(QFont(f, 20)).family() == f)
                return f;
        }
        return QString();
    }();
    // Without such a font the prefix case would have no expected value.
    ASSERT_FALSE(dejavu_variant.isEmpty());
    // Blank requests give the default name, and surrounding blanks are cut. An explicit SimSun is
    // turned into its Chinese name, whereas the default for a blank request is not. An unknown
    // family comes back as asked.
    const std::vector<std::pair<QString, QString>> cases = {
        { "", "SimSun" },
        { "  ", "SimSun" },
        { " DejaVu Sans ", "DejaVu Sans" },
        { "DejaVu", dejavu_variant },
        { "SimSun", "宋体" },
        { "宋体", "宋体" },
        { "黑体", "黑体" },
        { "No Such Family", "No Such Family" },
    };
    for (const auto& [requested, expected] : cases)
        EXPECT_EQ(resolve_font_family(requested, 20), expected) << requested.toStdString();
}

TEST(ScrollingTextFonts, chineseLineFallsBackAsAWhole)
{
    CpuBar b; // bar font DejaVu Sans has no Chinese glyphs
    ASSERT_FALSE(font_supports_cjk_line(b.core->bar_font(), QStringLiteral("地震")));
    // The replacement must cover the Latin part as well: the whole line is drawn in one font, not
    // glyph by glyph in two.
    b.bar->update_text(
        QStringLiteral("M5.0 四川地震"), QString(), std::nullopt, true, QStringLiteral("report"));
    const QFont render = b.core->render_font();
    EXPECT_NE(render.family(), b.core->bar_font().family());
    EXPECT_TRUE(font_supports_cjk_line(render, QStringLiteral("M5.0 四川地震")));
    EXPECT_EQ(render.pointSize(), b.core->bar_font().pointSize());

    // The replacement font belongs to the line and not to the bar, so text without Chinese returns
    // to the configured font.
    b.bar->update_text(QStringLiteral("M5.0 Japan"), QString(), std::nullopt, true, QStringLiteral("report"));
    EXPECT_EQ(b.core->render_font().family(), QStringLiteral("DejaVu Sans"));

    // A bar font that has the glyphs is kept.
    CpuBar cjk([](BarSettings& s) { s.font_family = QStringLiteral("Noto Sans CJK SC"); });
    cjk.bar->update_text(QStringLiteral("四川地震"), QString(), std::nullopt, true);
    EXPECT_EQ(cjk.core->render_font().family(), QStringLiteral("Noto Sans CJK SC"));
}

TEST(ScrollingTextBadge, widthClampsAndLineRules)
{
    CpuBar b;
    EXPECT_EQ(b.core->badge_width(), 0);
    // Bad values are corrected rather than refused: 10 ms is raised to 50 and an unreadable colour
    // becomes red. Further down 5000 ms is lowered to 2000, while 0 selects the default of 400.
    b.bar->set_lead_earthquake_badge_flashing(true, 10, QStringLiteral("not a colour"));
    EXPECT_TRUE(b.core->lead_badge_enabled());
    EXPECT_TRUE(b.core->lead_badge_lit());
    EXPECT_EQ(b.core->lead_badge_interval(), 50);
    EXPECT_EQ(b.core->lead_badge_flash_color(), QColor(0xFF, 0, 0));
    QFont bold = b.core->bar_font();
    bold.setBold(true);
    // The width follows the bold form of the bar font, cut to whole pixels, plus 28 and at least
    // 88.
    const int expected
        = std::max(static_cast<int>(QFontMetricsF(bold).horizontalAdvance(kLeadBadgeText)) + 28, 88);
    EXPECT_EQ(b.core->badge_width(), expected);
    b.bar->set_lead_earthquake_badge_flashing(true, 5000, QStringLiteral("#FF8800"));
    EXPECT_EQ(b.core->lead_badge_interval(), 2000);
    EXPECT_EQ(b.core->lead_badge_flash_color(), QColor(0xFF, 0x88, 0x00));
    b.bar->set_lead_earthquake_badge_flashing(true, 0);
    EXPECT_EQ(b.core->lead_badge_interval(), 400);

    // Small fonts still get the minimum width.
    CpuBar tiny([](BarSettings& s) { s.font_size = 10; });
    // At size 10 the measured width falls below the minimum, so 88 applies.
    tiny.bar->set_lead_earthquake_badge_flashing(true);
    EXPECT_EQ(tiny.core->badge_width(), 88);

    // A warning line and a pieced line keep the badge and start right of it; a report drops it.
    b.bar->update_text(QStringLiteral("w"), QString(), std::nullopt, true, QStringLiteral("warning"));
    EXPECT_TRUE(b.core->lead_badge_enabled());
    // A line beside the badge starts that much earlier than the usual 600.
    EXPECT_EQ(b.core->x_position(), 600.0 - expected);
    b.bar->update_text(QString(), QString(), std::nullopt, true, std::nullopt, std::nullopt, std::nullopt,
        false, { { QStringLiteral("hint"), QStringLiteral("#FFFFFF") } });
    EXPECT_TRUE(b.core->lead_badge_enabled());
    // The badge goes before the line is placed, so the report starts at the full 600 again.
    b.bar->update_text(QStringLiteral("r"), QString(), std::nullopt, true, QStringLiteral("report"));
    EXPECT_FALSE(b.core->lead_badge_enabled());
    EXPECT_EQ(b.core->x_position(), 600.0);
}

TEST(ScrollingTextBadge, badgeAndWholeBarFlashExcludeEachOther)
{
    CpuBar b;
    // An interval of 1 ms is raised to 50 and the bad colour becomes red, the same rules as for
    // the badge.
    b.bar->set_alert_flashing(true, QStringLiteral("bad"), 1);
    EXPECT_TRUE(b.core->alert_flash_enabled());
    EXPECT_TRUE(b.core->alert_flash_lit());
    EXPECT_EQ(b.core->alert_flash_interval(), 50);
    EXPECT_EQ(b.core->alert_flash_color(), QColor(0xFF, 0, 0));
    QImage frame = b.bar->grab_frame().convertToFormat(QImage::Format_RGB32);
    // No line has been set, so the middle pixel shows the background, which is red while the flash
    // is lit.
    EXPECT_TRUE(test::near_color(frame.pixel(300, 40), QColor(0xFF, 0, 0), 10));

    // Switching either effect on switches the other off, so the two are not active together.
    b.bar->set_lead_earthquake_badge_flashing(true);
    EXPECT_FALSE(b.core->alert_flash_enabled());
    EXPECT_TRUE(b.core->lead_badge_enabled());
    b.bar->set_alert_flashing(true);
    EXPECT_FALSE(b.core->lead_badge_enabled());
    b.bar->set_alert_flashing(false);
    EXPECT_FALSE(b.core->alert_flash_enabled());
    frame = b.bar->grab_frame().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(test::near_color(frame.pixel(300, 40), QColor(0, 0, 0), 5));
}

TEST(ScrollingTextLine, loadingMessageIsForcedGreen)
{
    CpuBar b;
    b.bar->update_text(QStringLiteral("busy"), QString(), std::nullopt, false, QStringLiteral("report"));
    // The report set before is still scrolling and would block an ordinary line, so getting
    // through shows that this one is forced.
    b.bar->show_loading_message();
    EXPECT_EQ(b.bar->current_text(), kLoadingText);
    EXPECT_EQ(b.bar->current_color(), QColor(0x01, 0xFF, 0x00));
    EXPECT_TRUE(b.core->is_scrolling());
}

TEST(ScrollingTextOpenGL, multisamplingRequest)
{
    // Only 0, 2, 4 and 8 samples are passed on; anything else, negative values included, turns
    // multisampling off.
    const std::vector<std::pair<int, int>> cases
        = { { 0, 0 }, { 2, 2 }, { 4, 4 }, { 8, 8 }, { 6, 0 }, { 16, 0 }, { -1, 0 } };
    for (const auto& [asked, samples] : cases) {
        BarSettings s;
        s.opengl_msaa_samples = asked;
        EXPECT_EQ(ScrollingText::surface_format_for(s).samples(), samples) << asked;
    }
    BarRig rig;
    rig.settings.opengl_msaa_samples = 6;
    rig.settings.vsync_enabled = false;
    // The widget is not shown: the format it asks for can be read without drawing a frame.
    ScrollingText gl(nullptr, rig.env());
    EXPECT_EQ(gl.format().samples(), 0);
    EXPECT_EQ(gl.format().swapInterval(), 0);
    EXPECT_EQ(gl.format().version(), qMakePair(2, 1));
    EXPECT_EQ(gl.format().profile(), QSurfaceFormat::CompatibilityProfile);
    EXPECT_EQ(gl.format().depthBufferSize(), 0);
    EXPECT_EQ(gl.format().stencilBufferSize(), 0);
}

TEST(ScrollingTextPixels, softwareFrames)
{
    BarRig rig;
    ScrollingTextCPU bar(nullptr, rig.env());
    bar.resize(600, 80);
    bar.show();
    // The pixel checks live in a shared helper that needs only a bar and its rig; the size is set
    // beforehand.
    test::check_frames(bar, rig);
}

TEST(ScrollingTextLine, configRefreshRebuildsFontAndFrameTimer)
{
    CpuBar b;
    b.bar->update_text(QStringLiteral("HHHH"), QString(), std::nullopt, true, QStringLiteral("report"));
    // Kept as a yardstick: the same text has to become clearly wider with the larger, bold font.
    const double narrow = b.core->text_width();
    EXPECT_EQ(b.core->timer_interval(), 1000);

    b.rig.settings.font_size = 40;
    b.rig.settings.font_bold = true;
    b.rig.settings.target_fps = 30;
    // Changing the rig's settings is not enough for font and timer; this call rebuilds both and
    // measures the line again.
    b.bar->apply_config_changes();
    EXPECT_EQ(b.core->bar_font().pointSize(), 40);
    EXPECT_TRUE(b.core->bar_font().bold());
    EXPECT_GT(b.core->text_width(), narrow * 1.8);
    EXPECT_EQ(b.core->timer_interval(), 33);
    // The running timer must have taken over the new interval, not just the value the bar reports.
    EXPECT_EQ(b.core->timer()->interval(), b.core->timer_interval());
}
