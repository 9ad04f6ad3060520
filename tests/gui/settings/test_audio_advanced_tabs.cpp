// The settings window against a real settings file in a temporary folder:
// every editable control of the window in the binding table, every row walked
// both ways and through cancel; then the audio and advanced pages' own rules,
// the risk dialog, and a simulated warning reaching the running bar.

#include "config/catalogue.h"
#include "config/config.h"
#include "config/nerith_endpoint.h"
#include "config/switch_exclusions.h"
#include "gui/settings/advanced_tab.h"
#include "gui/settings/audio_tab.h"
#include "gui/settings/control_binding.h"
#include "gui/settings/settings_window.h"

#include "gui/settings/settings_test_support.h"
#include "support/env.h"
#include "support/qt_printers.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using velmora::settings::ControlBinding;
using velmora::settings::table_of;
using velmora::test::answer_next_box;
using velmora::test::button_with_text;

namespace {

// Checks that the window's editable controls are tied to rows of a binding table, and that those
// rows carry values correctly between controls, memory and file. A row names its control and its
// configuration key and can supply a sample value, so the walk through the table works without
// knowing the settings one by one. The other tests cover what a row cannot express, such as two
// levels behind one box, tests that play unsaved values, a dialog guarding a switch, and messages
// explaining a refusal. Modal boxes stop the calling code, so their answers are prepared before
// the action that opens them.
constexpr int kTabs[] = { SettingsWindow::AUDIO_TAB, SettingsWindow::ADVANCED_TAB };

// Answers the next modal dialog that is not a message box: Escape.
std::shared_ptr<int> reject_next_dialog()
{
    // Shared with the caller, who gets it before any dialog has opened and reads it later: 0 means
    // none was seen, 1 that one was rejected.
    auto seen = std::make_shared<int>(0);
    // Has no parent, so both ways out of the handler below have to delete it.
    auto* timer = new QTimer;
    timer->setInterval(5);
    auto ticks = std::make_shared<int>(0);
    // A modal dialog runs its own event loop, in which this timer keeps firing while the caller is
    // stuck in the call that opened the dialog. The counters are captured as shared pointers, so
    // they stay valid after this function has returned.
    QObject::connect(timer, &QTimer::timeout, [timer, seen, ticks] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("alert_risk_dialog")) {
            // Gives up after about two seconds, 401 ticks of 5 ms, so a watcher that expects no
            // dialog does not run on through the following tests.
            if (++*ticks > 400) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        ++*seen;
        timer->stop();
        timer->deleteLater();
        // Last, because rejecting ends the dialog's loop and lets the waiting caller go on; the
        // count and the timer are settled by then.
        dialog->reject();
    });
    timer->start();
    return seen;
}

// Unlike a window kept in the fixture, the windows here are owned by the test bodies, so they are
// gone before the configuration they refer to. The helpers turn the binding table into a list of
// rows and a set of sample values that the save rules accept.
class TabsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = test::make_temp_dir(QStringLiteral("tabs"));
        m_config = std::make_unique<Config>(m_dir);
        // Done before the callback is added, so that m_announced starts from zero.
        m_config->save_config();
        m_config->add_config_callback([this] { ++m_announced; });
    }
    // The window is shown because some checks depend on it: the elided file name needs a button
    // with a real width, and modal boxes need a running window.
    std::unique_ptr<SettingsWindow> open_window()
    {
        auto w = std::make_unique<SettingsWindow>(*m_config);
        w->show();
        return w;
    }
    // Every row of the window, whichever tab added it.
    std::vector<const ControlBinding*> rows(SettingsWindow& w) const
    {
        // Holds pointers into the window's own table, so the list must not be used after the
        // window is gone.
        std::vector<const ControlBinding*> out;
        for (const ControlBinding& row : table_of(&w).rows())
            out.push_back(&row);
        return out;
    }
    // Boolean rows take the opposite of the state they start from.
    static QVariant sample_of(const ControlBinding& row, const ConfigState& base)
    {
        // A row without a sample has to be a boolean one, since its value is read as a bool and
        // turned round: stored true gives false.
        return row.sample.isValid() ? row.sample : QVariant(!row.from_config(base).toBool());
    }
    // The samples of every row; the source switches of the two exclusions are
    // then settled the way a save settles them (one weather source, the main
    // JMA side), so the walk never asks for a state the rules forbid.
    static QMap<QString, QVariant> samples_of(
        const std::vector<const ControlBinding*>& all, const ConfigState& base)
    {
        QMap<QString, QVariant> out;
        SwitchStates states;
        // Leads from a switch's bare name, as the exclusion rules use it, back to the row that
        // holds it. The rules know names and the samples are stored by row.
        QMap<QString, QString> row_of_switch;
        const QString prefix = QStringLiteral("MESSAGE_CONFIG.");
        for (const ControlBinding* row : all) {
            out.insert(row->name, sample_of(*row, base));
            if (row->key.startsWith(prefix)) {
                states.insert(row->key.mid(prefix.size()), out.value(row->name).toBool());
                row_of_switch.insert(row->key.mid(prefix.size()), row->name);
            }
        }
        QStringList off = jma_report_settle_turn_off(states);
        bool weather_on = false;
        for (const QString& name : weather_exclusion_group()) {
            // Keeps the first weather source that is on, in the order of the group, and turns off
            // those after it. With the first off and the next two on, the second stays and the
            // third goes. The flag is updated after the test, or the first one would turn itself
            // off.
            if (states.value(name) && weather_on)
                off << name;
            weather_on = weather_on || states.value(name);
        }
        // Replaces the samples entered above, so this has to follow the loop over all rows.
        for (const QString& name : off)
            out.insert(row_of_switch.value(name), false);
        // The auxiliary master off takes its links with it; a Wolfx list on
        // brings the Wolfx link along.
        const auto row_of_source = [&all](const QString& key) -> const ControlBinding* {
            for (const ControlBinding* row : all) {
                if (row->key == QStringLiteral("ENABLED_SOURCES.") + key)
                    return row;
            }
            // A source without a row is skipped by the callers, which check for null.
            return nullptr;
        };
        // With the master sampled off, its links are sampled off as well, or the save would store
        // something other than the sample. The Wolfx step below is needed just when the master is
        // not off, since otherwise both lists have been turned off here.
        const ControlBinding* aux = row_of_source(AUX_SOURCES_MASTER_KEY);
        if (aux && !out.value(aux->name).toBool()) {
            for (const QString& key : aux_links()) {
                if (const ControlBinding* row = row_of_source(key))
                    out.insert(row->name, false);
            }
        } else if (const ControlBinding* wolfx = row_of_source(WOLFX_MASTER_KEY)) {
            // Either list alone is enough: with one of them on, the Wolfx link must be on too,
            // whatever its own sample said.
            for (const QString& list : { WOLFX_CENC_EQLIST_URL.get(), WOLFX_JMA_EQLIST_URL.get() }) {
                if (const ControlBinding* row = row_of_source(list); row && out.value(row->name).toBool())
                    out.insert(wolfx->name, true);
            }
        }
        return out;
    }
    // The links that stay off while the auxiliary master is off.
    static QStringList aux_links()
    {
        // Shared by the sampling and by the table walk, which must agree on which rows may be held
        // back in the first round. A link added under the master belongs in this list.
        return { WOLFX_MASTER_KEY, WOLFX_CWA_EEW_URL.get(), WOLFX_CENC_EQLIST_URL.get(),
            WOLFX_JMA_EQLIST_URL.get(), P2PQUAKE_WSS_URL.get(), OPENQUAKE_WS_ALL_URL.get(),
            EQSC_HTTP_MASTER.get() };
    }
    template <class T> T* control(SettingsWindow& w, const char* name)
    {
        // Does not check the result. A misspelt name, or a type that does not match, gives null
        // and the test crashes at its first use.
        return w.findChild<T*>(QString::fromLatin1(name));
    }
    AudioTab* audio(SettingsWindow& w) { return dynamic_cast<AudioTab*>(w.tab(SettingsWindow::AUDIO_TAB)); }
    AdvancedTab* advanced(SettingsWindow& w)
    {
        return dynamic_cast<AdvancedTab*>(w.tab(SettingsWindow::ADVANCED_TAB));
    }

    QString m_dir;
    std::unique_ptr<Config> m_config;
    int m_announced = 0;
};

} // namespace

TEST_F(TabsTest, everyEditableControlOfBothPagesHasARow)
{
    auto w = open_window();
    for (const int tab : kTabs) {
        const QStringList bound = table_of(w.get()).names(tab);
        // The tab constants serve both as keys into the binding table and as page numbers of the
        // notebook.
        QWidget* page = w->notebook()->widget(tab);
        QStringList unbound;
        // Collects the names instead of failing at once, so one run reports all controls without a
        // row. A control with no object name is listed by its class.
        const auto check = [&](QWidget* c) {
            // The radio of place-name correction is the other half of the Baidu row.
            if (!bound.contains(c->objectName()) && c->objectName() != QLatin1String("fix_radio"))
                unbound << (c->objectName().isEmpty() ? c->metaObject()->className() : c->objectName());
        };
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
            // Leaves out plain push buttons, which start an action and hold no value.
            if (b->isCheckable())
                check(b);
        }
        for (QAbstractSpinBox* s : page->findChildren<QAbstractSpinBox*>())
            check(s);
        for (QComboBox* c : page->findChildren<QComboBox*>())
            check(c);
        for (QLineEdit* e : page->findChildren<QLineEdit*>()) {
            // Spin boxes and editable combo boxes contain a line edit of their own. The outer
            // control has been checked already, and the inner one has no row.
            if (!qobject_cast<QAbstractSpinBox*>(e->parentWidget())
                && !qobject_cast<QComboBox*>(e->parentWidget()))
                check(e);
        }
        EXPECT_TRUE(unbound.isEmpty()) << "tab " << tab << ": " << unbound.join(", ").toStdString();
    }
    // A fixed number notices what the loop above cannot: a control removed together with its row.
    // Adding or removing a row on either page means changing these counts.
    EXPECT_EQ(table_of(w.get()).names(SettingsWindow::AUDIO_TAB).size(), 17);
    EXPECT_EQ(table_of(w.get()).names(SettingsWindow::ADVANCED_TAB).size(), 14);
}

namespace {

// Editable controls that edit no configuration value: object name -> why.
// None today; read-only text boxes (the format examples) are not counted as
// editable at all.
const QMap<QString, QString>& exempt_controls()
{
    // Static because the function returns a reference to it.
    static const QMap<QString, QString> list {};
    return list;
}

// Where a control sits, for a failure message about a control without a name.
QString described(const QWidget* control)
{
    QStringList path;
    for (const QObject* o = control; o; o = o->parent()) {
        // Containers without a name are left out of the path, but the control itself is always
        // included, by its class if need be. Prepending puts the outermost object first and the
        // control last.
        if (!o->objectName().isEmpty() || o == control)
            path.prepend(o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className())
                                                   : o->objectName());
        // Comes after the entry is added, so the window's own name is part of the path if it has
        // one.
        if (qobject_cast<const SettingsWindow*>(o))
            break;
    }
    // The control is the last entry, so its caption lands there, giving something like
    // page/QCheckBox "caption".
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        path.last() += QStringLiteral(" \"%1\"").arg(button->text());
    return path.join(QLatin1Char('/'));
}

} // namespace

TEST_F(TabsTest, everyEditableControlOfTheWindowBelongsToARowOrIsExempt)
{
    auto w = open_window();
    // Compares widgets by address, not by name, so an unnamed control cannot slip through. A row
    // can own several widgets, such as the radios of one choice, and all of them count as bound.
    QSet<const QWidget*> bound;
    for (const ControlBinding& row : table_of(w.get()).rows()) {
        for (QWidget* widget : row.widgets())
            bound.insert(widget);
    }
    QList<QWidget*> editable;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
        if (b->isCheckable())
            editable << b;
    }
    for (QAbstractSpinBox* s : w->findChildren<QAbstractSpinBox*>())
        editable << s;
    for (QComboBox* c : w->findChildren<QComboBox*>())
        editable << c;
    for (QSlider* s : w->findChildren<QSlider*>())
        editable << s;
    for (QPlainTextEdit* e : w->findChildren<QPlainTextEdit*>()) {
        if (!e->isReadOnly())
            editable << e;
    }
    for (QTextEdit* e : w->findChildren<QTextEdit*>()) {
        if (!e->isReadOnly())
            editable << e;
    }
    // The editors inside spin boxes and combo boxes belong to them.
    for (QLineEdit* e : w->findChildren<QLineEdit*>()) {
        if (!qobject_cast<QAbstractSpinBox*>(e->parentWidget())
            && !qobject_cast<QComboBox*>(e->parentWidget()))
            editable << e;
    }
    // Guards against an empty success: if the search found few or no controls, the lists below
    // would be empty and the test would pass without having checked anything.
    ASSERT_GT(editable.size(), 100);
    QStringList unbound;
    QStringList exempt_but_bound;
    for (const QWidget* control : editable) {
        const bool exempt = exempt_controls().contains(control->objectName());
        if (!bound.contains(control) && !exempt)
            unbound << described(control);
        // An exemption has to go once the control gets a row, or it would hide the loss of that
        // row later.
        if (bound.contains(control) && exempt)
            exempt_but_bound << control->objectName();
    }
    EXPECT_TRUE(unbound.isEmpty()) << "no row: " << unbound.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(exempt_but_bound.isEmpty())
        << "exempt yet bound: " << exempt_but_bound.join(QStringLiteral(", ")).toStdString();
}

// Walks the table in three directions: controls through a save to the file, the file through a
// reload to the controls, and cancel, which must return to the file. A new row is covered without
// a change here, provided it is boolean or brings a sample.
TEST_F(TabsTest, tableWalkControlsToFileAndFileToControlsAndCancel)
{
    // Controls -> save -> the file read by a new configuration. The second
    // round starts from what the first stored, so every switch is also
    // walked back, and the links the auxiliary master held off are walked on.
    const QStringList ruled = weather_exclusion_group() + jma_report_exclusion_group();
    QStringList held_by_aux;
    for (int round = 0; round < 2; ++round) {
        // A new window in each round, so the second one is built from what the first round saved.
        auto w = open_window();
        const auto all = rows(*w);
        const ConfigState base = m_config->snapshot();
        const QMap<QString, QVariant> sample = samples_of(all, base);
        for (const ControlBinding* row : all) {
            // Only the switches the exclusions settle may keep their start
            // value, and in the first round the links the master holds off.
            const bool settled = row->from_config(base) == sample.value(row->name);
            // Cutting off the prefix length also yields some text for keys of other sections, so
            // the prefix itself is tested as well.
            const bool aux_link
                = aux_links().contains(row->key.mid(QStringLiteral("ENABLED_SOURCES.").size()))
                && row->key.startsWith(QStringLiteral("ENABLED_SOURCES."));
            if (round == 0 && aux_link && settled) {
                held_by_aux << row->name;
            } else if (round == 0 && !ruled.contains(row->key.section(QLatin1Char('.'), 1))) {
                // The sample must differ from the starting value, or the comparison after the save
                // would pass even for a row that does nothing. section() from field 1 drops the
                // part before the first dot, so the name can be looked up among the exclusion
                // switches.
                ASSERT_FALSE(settled) << row->name.toStdString();
            } else if (round == 1 && held_by_aux.contains(row->name)) {
                // The links held off in the first round have to change now, so that each has been
                // switched on once by the end.
                ASSERT_FALSE(settled) << row->name.toStdString();
            }
            // Set without the questions a user's click would raise; no answers are prepared in
            // this loop.
            row->set_quietly(sample.value(row->name));
        }
        ASSERT_TRUE(w->save_all_settings(false));
        // Read by a new configuration, so a row that reached memory but not the file fails below.
        const ConfigState stored = Config(m_dir).snapshot();
        for (const ControlBinding* row : all) {
            EXPECT_EQ(row->from_config(stored), sample.value(row->name))
                << "round " << round << " " << row->name.toStdString() << " " << row->key.toStdString();
        }
    }
    // The file -> a reload of a window opened on the defaults.
    const QString other = test::make_temp_dir(QStringLiteral("tabs-back"));
    Config fresh(other);
    fresh.save_config();
    // Declared after its configuration, so it is destroyed before it.
    SettingsWindow w(fresh);
    const auto all = rows(w);
    const ConfigState base = fresh.snapshot();
    const QMap<QString, QVariant> sample = samples_of(all, base);
    {
        // A second configuration writes the file behind the back of the one the window uses. The
        // scope ends before the file is read again.
        Config writer(other);
        writer.update([&](ConfigState& s) {
            for (const ControlBinding* row : all)
                row->to_config(s, sample.value(row->name));
        });
        ASSERT_TRUE(writer.save_config());
    }
    // Needed before the reload of the controls, which takes its values from memory and would
    // otherwise show the defaults again.
    ASSERT_TRUE(fresh.load_config());
    w.reload_controls_from_config();
    for (const ControlBinding* row : all)
        EXPECT_EQ(row->control_value(), sample.value(row->name)) << row->name.toStdString();
    EXPECT_FALSE(w.is_settings_dirty());

    // Cancel: the stored file again, whatever the controls and memory hold.
    const QString defaults_dir = test::make_temp_dir(QStringLiteral("tabs-defaults"));
    // A configuration on an empty folder supplies the default values to compare with.
    const ConfigState defaults = Config(defaults_dir).snapshot();
    {
        Config writer(other);
        writer.update([&](ConfigState& s) { s = defaults; });
        ASSERT_TRUE(writer.save_config());
    }
    // Cancel is expected to close the window, and the visibility check below means something only
    // if it was visible before.
    w.show();
    // Now all three places differ: the controls hold the samples, memory holds a rate of 222 and
    // the file holds the defaults. A cancel that returned to memory instead of the file would show
    // 222.
    fresh.update([](ConfigState& s) { s.alert_config.tts_rate = 222; });
    button_with_text(&w, QStringLiteral("取消"))->click();
    EXPECT_FALSE(w.isVisible());
    for (const ControlBinding* row : all)
        EXPECT_EQ(row->control_value(), row->from_config(defaults)) << row->name.toStdString();
    // The walk's save chose the Nerith server for the whole process.
    set_nerith_endpoint_mode(NERITH_ENDPOINT_MODE_AUTO);
}

TEST_F(TabsTest, audioPageRules)
{
    m_config->update([](ConfigState& s) {
        // The page has one box for both warning levels. With one on and the other off it has to
        // choose, and it shows off; the save then writes that choice to both.
        s.alert_config.felt_tts_enabled = true;
        s.alert_config.critical_tts_enabled = false;
        s.alert_config.tts_cooldown_seconds = 0;
        s.alert_config.tts_repeat_policy = QStringLiteral("sometimes");
    });
    auto w = open_window();
    // The file button shortens its text to its own width, so its page has to be laid out before
    // that text is compared.
    w->notebook()->setCurrentIndex(SettingsWindow::AUDIO_TAB);
    QApplication::processEvents();
    auto* eew = control<QCheckBox>(*w, "tier_eew_cb");
    EXPECT_FALSE(eew->isChecked()) << "one warning level alone shows the box off";
    EXPECT_EQ(control<QSpinBox>(*w, "tts_cooldown_spin")->value(), 60) << "a stored 0 counts as 60";
    EXPECT_EQ(control<QComboBox>(*w, "tts_policy_combo")->currentData().toString(), "smart");
    auto* nhk_file = control<QPushButton>(*w, "nhk_path_btn");
    const auto shown_as = [nhk_file](const QString& name) {
        // Repeats the shortening the button uses: its width less 12 pixels, but at least 40. A
        // button 200 wide leaves 188 for the name, one 30 wide still 40. A change there has to be
        // made here too.
        return nhk_file->fontMetrics().elidedText(
            name, Qt::ElideMiddle, std::max(40, nhk_file->width() - 12));
    };
    EXPECT_EQ(nhk_file->text(), shown_as("NHK一級ニュースベル.wav"));
    EXPECT_EQ(nhk_file->toolTip(), "media/NHK一級ニュースベル.wav");

    control<QSpinBox>(*w, "warning_tts_repeat_spin")->setValue(3);
    audio(*w)->save_audio_settings();
    AlertConfig a = m_config->alert_config();
    // Was on before the save, so this shows that the single box overrules a level which differed
    // from it.
    EXPECT_FALSE(a.felt_tts_enabled);
    EXPECT_FALSE(a.critical_tts_enabled);
    EXPECT_EQ(a.felt_tts_repeat, 3);
    EXPECT_EQ(a.critical_tts_repeat, 3);
    // The 0 in memory has been replaced by the 60 the page showed, so saving an untouched page can
    // change a value.
    EXPECT_EQ(a.tts_cooldown_seconds, 60);
    EXPECT_EQ(a.tts_repeat_policy, "smart");
    // The button shows the default bell, but the stored path stays empty: the default is displayed
    // and not turned into a choice.
    EXPECT_EQ(a.nhk_news_bell_path, "");

    // A chosen file shows its last component, backslashes included.
    table_of(w.get()).find("nhk_path_btn")->set_control(QStringLiteral("C:\\声音\\bell.wav"));
    EXPECT_EQ(nhk_file->text(), shown_as("bell.wav"));
    EXPECT_EQ(nhk_file->toolTip(), "C:\\声音\\bell.wav");

    // Tests play what the page shows: the values are in memory before the call.
    AudioFeedback seen;
    // A copy taken inside the hook, so it shows what playback would find at that moment and not
    // what is set later.
    AlertConfig at_nhk;
    QStringList spoken;
    seen.nhk_news_bell = [&](Config& c) { at_nhk = c.alert_config(); };
    seen.jma_eew_alert = [](Config&) {};
    // Notes the kind together with the rate in memory, for example warning210. Returning false for
    // tsunami plays the case in which there is nothing to read out.
    seen.speech_sample = [&](Config& c, const QString& kind) {
        spoken << kind + QString::number(c.alert_config().tts_rate);
        return kind != QLatin1String("tsunami");
    };
    audio(*w)->set_feedback(seen);
    control<QCheckBox>(*w, "nhk_news_bell_cb")->setChecked(false);
    control<QSpinBox>(*w, "nhk_repeat_spin")->setValue(4);
    control<QSpinBox>(*w, "tts_rate_spin")->setValue(210);
    control<QPushButton>(*w, "nhk_test_btn")->click();
    EXPECT_EQ(at_nhk.nhk_news_bell_repeat, 4);
    EXPECT_FALSE(at_nhk.nhk_news_bell_enabled) << "the test plays with the switch off too";
    control<QPushButton>(*w, "warning_tts_test_btn")->click();
    // Prepared for the tsunami button alone. The warning sample before it succeeds and is expected
    // to open no box.
    const auto box = answer_next_box();
    control<QPushButton>(*w, "tsunami_tts_test_btn")->click();
    EXPECT_EQ(spoken, (QStringList { "warning210", "tsunami210" }));
    EXPECT_EQ(box->title, "测试朗读");
    EXPECT_EQ(box->text, "暂无海啸样例，请稍后再试。");
    // The rate is 210 on the page and in memory by now; the file still has 150.
    EXPECT_EQ(Config(m_dir).alert_config().tts_rate, 150) << "tests write nothing to the file";

    // The page's own save writes the file and announces nothing.
    const int announced = m_announced;
    const auto saved = answer_next_box();
    button_with_text(w.get(), QStringLiteral("保存音频设置"))->click();
    EXPECT_EQ(saved->text, "音频设置已保存");
    EXPECT_EQ(Config(m_dir).alert_config().tts_rate, 210);
    // Compared with the count just before the click, so earlier announcements do not matter.
    EXPECT_EQ(m_announced, announced);
}

// A user's tick has to be confirmed, while a stored value is simply shown. Both go through the
// same box, so the page must tell a click from a reload.
TEST_F(TabsTest, riskDialogGuardsTheAlertSwitchButNeverAReload)
{
    m_config->update([](ConfigState& s) { s.alert_config.enabled = false; });
    auto w = open_window();
    auto* enable = control<QCheckBox>(*w, "alert_enable_cb");
    // A second round shows that declining is not remembered: the next tick asks again.
    for (int round = 0; round < 2; ++round) {
        // Installed first, because the dialog opens inside setChecked() and does not return by
        // itself.
        const auto dialogs = reject_next_dialog();
        enable->setChecked(true);
        EXPECT_EQ(*dialogs, 1) << "round " << round;
        EXPECT_FALSE(enable->isChecked()) << "declining unticks the box";
    }
    m_config->update([](ConfigState& s) { s.alert_config.enabled = true; });
    // If the reload did open the dialog, this watcher would reject it, so the checks below fail
    // instead of the test hanging.
    const auto dialogs = reject_next_dialog();
    w->reload_controls_from_config();
    QApplication::processEvents();
    EXPECT_TRUE(enable->isChecked());
    EXPECT_EQ(*dialogs, 0);
}

TEST_F(TabsTest, advancedPageChecksItsValuesOnSave)
{
    m_config->update(
        [](ConfigState& s) { s.custom_data_source_url = QStringLiteral("wss://127.0.0.1:9/old"); });
    // The refused address must leave the old one in the file, so the old one has to be in the file
    // to begin with.
    m_config->save_config();
    auto w = open_window();
    auto* url = control<QLineEdit>(*w, "custom_url_entry");
    auto* split = control<QCheckBox>(*w, "split_date_checkbox");
    struct UrlCase
    {
        const char* typed;
        const char* stored;
        bool warned;
    };
    const UrlCase cases[] = {
        { "ftp://127.0.0.1/feed", "wss://127.0.0.1:9/old", true },
        { "HTTPS://127.0.0.1:8/Feed", "HTTPS://127.0.0.1:8/Feed", false },
        { "  ", "", false },
    };
    for (const UrlCase& c : cases) {
        url->setText(QString::fromLatin1(c.typed));
        // Turned round in each pass, so the stored flag has to change every time; one that was not
        // saved because of the bad address would show.
        split->setChecked(!split->isChecked());
        const bool split_now = split->isChecked();
        const auto warning = answer_next_box();
        // A refused address gives two boxes, the warning and then the report of success. An
        // accepted one gives a single box, and preparing a second answer would leave it waiting
        // for a box that never comes.
        const auto done = c.warned ? answer_next_box() : warning;
        EXPECT_TRUE(advanced(*w)->save_advanced_settings(true)) << c.typed;
        const Config stored(m_dir);
        // The first case keeps the old address, the second replaces it with its capitals kept, and
        // the third, only spaces, clears it. The order matters, since the first relies on the
        // address stored at the start.
        EXPECT_EQ(stored.custom_data_source_url(), QString::fromLatin1(c.stored)) << c.typed;
        EXPECT_EQ(stored.log_config().split_by_date, split_now) << "the rest is saved: " << c.typed;
        EXPECT_EQ(warning->title, c.warned ? "警告" : "成功") << c.typed;
        EXPECT_EQ(url->text(), QString::fromLatin1(c.typed)) << "the entry keeps what was typed";
    }
    // Saving this page also takes the performance mode off its preset.
    EXPECT_EQ(Config(m_dir).gui_config().performance_mode, "custom");

    // Baidu without its key: translation stays off, the typed id is stored.
    control<QRadioButton>(*w, "baidu_radio")->setChecked(true);
    control<QLineEdit>(*w, "baidu_app_id_entry")->setText(QStringLiteral(" 123 "));
    control<QLineEdit>(*w, "baidu_secret_entry")->clear();
    const auto baidu = answer_next_box();
    // Puts the values in memory without the save of the file, so the checks below ask m_config and
    // not a new configuration.
    EXPECT_TRUE(advanced(*w)->apply_advanced_settings_to_config(true));
    EXPECT_EQ(baidu->text, "启用百度翻译需要 AppID 与密钥，翻译功能将保持禁用。");
    const TranslationConfig t = m_config->translation_config();
    EXPECT_FALSE(t.enabled);
    EXPECT_TRUE(t.use_place_name_fix);
    EXPECT_EQ(t.baidu_app_id, "123");
    // The page keeps the user's choice although translation stayed off, so adding the missing key
    // is enough to complete it.
    EXPECT_TRUE(control<QRadioButton>(*w, "baidu_radio")->isChecked());
}

// The simulation is replaced by a function that returns whether a sequence started. After a
// refusal the page has to find the reason from its own values: the switch, then the magnitude
// limit, then a general message.
TEST_F(TabsTest, simulationExplainsWhyNoSequenceStarted)
{
    auto w = open_window();
    struct SimCase
    {
        bool enabled;
        double min_mag;
        bool started;
        const char* title;
        const char* text_part;
    };
    const SimCase cases[] = {
        { true, 5.0, true, "模拟预警", "已触发模拟预警" },
        { false, 3.0, false, "模拟预警", "请先勾选" },
        { true, 5.5, false, "模拟预警", "当前最低震级阈值为 5.5 M" },
        { true, 3.0, false, "模拟预警", "告警序列未能启动" },
    };
    for (const SimCase& c : cases) {
        // Set quietly, because a normal tick would open the risk dialog and wait for an answer.
        table_of(w.get()).find("alert_enable_cb")->set_quietly(c.enabled);
        control<QDoubleSpinBox>(*w, "min_mag_spin")->setValue(c.min_mag);
        double asked = 0;
        // Replaced in each pass, since it refers to that pass's variables. It notes the magnitude
        // and ignores the place and the last number.
        advanced(*w)->set_alert_simulation([&](const QString&, double magnitude, double) {
            asked = magnitude;
            return c.started;
        });
        const auto box = answer_next_box();
        button_with_text(w.get(), QStringLiteral("模拟预警"))->click();
        // Expected in the refused cases too, so the simulation is asked first and the explanation
        // is chosen after its answer. The magnitude of 5.0 is below the limit of 5.5 in the third
        // case, which gives that message.
        EXPECT_EQ(asked, 5.0);
        EXPECT_EQ(box->title, c.title);
        EXPECT_TRUE(box->text.contains(QString::fromUtf8(c.text_part))) << box->text.toStdString();
        // The screen values go to memory before the simulation, even when nothing starts, so the
        // simulation works with the limit the user sees.
        EXPECT_EQ(m_config->alert_config().min_magnitude, c.min_mag) << "the values on screen are in memory";
    }
    // Without a main window there is nobody to ask.
    advanced(*w)->set_alert_simulation({});
    const auto box = answer_next_box();
    button_with_text(w.get(), QStringLiteral("模拟预警"))->click();
    EXPECT_EQ(box->text, "未找到主窗口接口，无法模拟预警。");
}

// The text depends on the scheme of the address: web addresses ask a lookup function for their
// state, socket addresses use a map of connection states. An address missing from either one, or
// with another scheme, counts as not connected.
TEST(CustomSourceStatusText, followsTheSchemeAndTheFeedStates)
{
    const auto http = [](const QString& url) {
        // Answers by the end of the address, so a row picks its state by its path; anything else,
        // such as /new, is unknown.
        return url.endsWith("/ok") ? QStringLiteral("ok")
            : url.endsWith("/bad") ? QStringLiteral("error")
                                   : "unknown";
    };
    const QMap<QString, QString> ws { { "wss://127.0.0.1/a", "connected" },
        { "ws://127.0.0.1/b", "connecting" }, { "wss://127.0.0.1/c", "disconnected" } };
    struct Row
    {
        const char* url;
        // When false, even an address whose state is ok shows as not connected, as the second row
        // has it.
        bool main;
        const char* shown;
    };
    const Row rows[] = {
        { "", false, "状态：未配置" },
        { "https://127.0.0.1/ok", false, "状态：未连接" },
        { "HTTPS://127.0.0.1/ok", true, "状态：已连接" },
        { "http://127.0.0.1/bad", true, "状态：已断开" },
        { "http://127.0.0.1/new", true, "状态：未连接" },
        { "wss://127.0.0.1/a", true, "状态：已连接" },
        { "ws://127.0.0.1/b", true, "状态：重连中" },
        { "wss://127.0.0.1/c", true, "状态：已断开" },
        { "wss://127.0.0.1/unsaved", true, "状态：未连接" },
        { "ftp://127.0.0.1/x", true, "状态：未连接" },
    };
    for (const Row& r : rows)
        EXPECT_EQ(custom_source_status_text(QString::fromLatin1(r.url), r.main, http, ws),
            QString::fromUtf8(r.shown))
            << r.url;
    // An empty function stands for no lookup at all. It must be tested before the call, since
    // calling an empty std::function throws.
    EXPECT_EQ(custom_source_status_text("https://127.0.0.1/ok", true, {}, ws), "状态：未连接")
        << "no poller to ask";
}
