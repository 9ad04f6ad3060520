// The advanced page's status line of a polled custom source asks the main
// window's HTTP poller, whose answer reaches the line on the next refresh.

#include "config/config.h"
#include "gui/main_window.h"
#include "gui/settings/advanced_tab.h"
#include "gui/settings/settings_window.h"

#include "support/env.h"
#include "support/offline_window.h"

#include <QLabel>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Shows that the advanced page's label takes its text from whichever poller the main window was
// given. AnsweringPoller keeps a pointer to a string owned by the test, so the test can change the
// answer after the poller exists. The poller factory has to be in the services before the main
// window is built, and the settings window reaches the poller through its pointer to that main
// window.
class AnsweringPoller : public FeedLink
{
public:
    explicit AnsweringPoller(QString* answer)
        : m_answer(answer)
    {
    }
    void start() override { }
    void reload() override { }
    bool stop(int) override { return true; }
    QString custom_source_status(const QString& url) const override
    {
        // The URL must match the configured one exactly; any other gets "unknown", which would
        // fail the "ok" and "error" rows.
        return url == QLatin1String("http://127.0.0.1:9/feed") ? *m_answer : QStringLiteral("unknown");
    }

private:
    QString* m_answer;
};

}

TEST(CustomSourceStatusLine, showsWhatTheHttpPollerAnswers)
{
    Config config(test::make_temp_dir(QStringLiteral("custom-status")));
    config.update(
        [](ConfigState& s) { s.custom_data_source_url = QStringLiteral("http://127.0.0.1:9/feed"); });
    QString answer = QStringLiteral("unknown");
    WindowServices services = test::offline_window_services();
    // The factory and the poller both refer to `answer`, so that string is declared before the
    // main window and outlives it.
    services.create_http_poller
        = [&answer](FeedMessageCallback, Config&) { return std::make_unique<AnsweringPoller>(&answer); };
    WindowOptions options;
    options.timings.autostart = false;
    MainWindow main(config, services, options);
    main.show();
    main.start_background_tasks();

    SettingsWindow w(config, &main);
    w.show();
    w.notebook()->setCurrentIndex(SettingsWindow::ADVANCED_TAB);
    auto* tab = dynamic_cast<AdvancedTab*>(w.tab(SettingsWindow::ADVANCED_TAB));
    ASSERT_TRUE(tab);
    auto* line = w.findChild<QLabel*>(QStringLiteral("custom_source_status_label"));
    ASSERT_TRUE(line);
    const struct
    {
        const char* answer;
        const char* shown;
    } rows[] = { { "unknown", "状态：未连接" }, { "ok", "状态：已连接" }, { "error", "状态：已断开" } };
    for (const auto& row : rows) {
        answer = QString::fromLatin1(row.answer);
        tab->refresh_status();
        EXPECT_EQ(line->text(), QString::fromUtf8(row.shown)) << row.answer;
    }
}
