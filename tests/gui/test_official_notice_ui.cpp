// The notice popups and the notice centre: one popup at a time, newest
// first, plain text only, read marks from the centre and the tray count.

#include "gui/official_notice_ui.h"
#include "utils/notices/official_notice.h"

#include "support/env.h"
#include "support/wait.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Drives the notice popups and the notice centre through the controller that the UI object owns or
// exposes, with fetches built by hand instead of a network. Each test feeds lists of notices,
// newest first, and then checks widgets found by object name, the controller's read state and the
// tray tooltip. Popups appear and close inside the event loop, so the popup test waits on
// conditions while a timer-driven helper closes them. The fixture clears the stored read marks
// first, because leftover marks would change the counts.
OfficialNotice make(qint64 id, const QString& created, const QString& content = QStringLiteral("正文"))
{
    OfficialNotice n;
    n.id = id;
    n.title = QStringLiteral("通知 %1").arg(id);
    n.content = content;
    n.type = QStringLiteral("SECURITY");
    n.created_at_raw = created;
    n.created_at = created;
    return n;
}

// Looks through the top-level widgets and skips hidden ones, so a popup that was closed but not
// yet deleted is not found again. Returns null when nothing matches, or when the match is not a
// QDialog.
QDialog* open_dialog(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

// Holds copies of what a popup showed, since the widgets may be gone by the time a test checks
// them.
struct SeenPopup
{
    QString title;
    QString content;
    Qt::TextFormat format;
};

// Closes every popup as it appears, by the window's close button, and notes it.
class PopupCloser : public QObject
{
public:
    // Polls every 5 ms and handles at most one popup per tick. The entry is added before close(),
    // so a test can see the new entry while the effects of closing are still to come. A popup
    // without a content label is noted with empty text and Qt::AutoText, which fails a plain text
    // check.
    PopupCloser()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (QDialog* d = open_dialog(QStringLiteral("officialNoticePopup"))) {
                auto* label = d->findChild<QLabel*>(QStringLiteral("noticeContent"));
                seen << SeenPopup { d->windowTitle(), label ? label->text() : QString(),
                    label ? label->textFormat() : Qt::AutoText };
                d->close();
            }
        });
        m_timer.start(5);
    }
    // In order of appearance, which is what the newest-first checks rely on.
    QList<SeenPopup> seen;

private:
    QTimer m_timer;
};

class NoticeUiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Done before the UI object is built, so that it cannot pick up read marks left by an
        // earlier test.
        QFile::remove(notices_read_path());
        window = std::make_unique<QWidget>();
        // The tray is passed as a getter, and the tests read the tooltip from the same fixture
        // member.
        ui = new OfficialNoticeUi(window.get(), [this] { return &tray; });
    }
    std::unique_ptr<QWidget> window;
    QSystemTrayIcon tray;
    OfficialNoticeUi* ui = nullptr;
};

}

TEST_F(NoticeUiTest, popupsComeOneAtATimeNewestFirstAsPlainText)
{
    PopupCloser closer;
    const QString html = QStringLiteral("<b>维护</b><script>alert(1)</script>");
    ui->controller().apply_fetched({ make(3, QStringLiteral("2026-03"), html),
        make(2, QStringLiteral("2026-02")), make(1, QStringLiteral("2026-01")) });
    // Waits for the read mark as well as the entry, because the closer records a popup before
    // closing it. Only notice 3 pops up from this first fetch; 2 and 1 stay unread without one.
    ASSERT_TRUE(run_until([&] { return closer.seen.size() == 1 && ui->controller().is_read(3); }));
    EXPECT_EQ(closer.seen.first().title, QStringLiteral("安全通知 · 通知 3"));
    EXPECT_EQ(closer.seen.first().content, html);
    EXPECT_EQ(closer.seen.first().format, Qt::PlainText);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("岚汐（3 条未读通知）"))
        << "counted before the popup was closed";

    // Only 5 and 4 are new here. Notice 3 is already read, and 2 and 1 were in the first fetch, so
    // two more popups bring the total seen from 1 to 3.
    ui->controller().apply_fetched({ make(5, QStringLiteral("2026-05")), make(4, QStringLiteral("2026-04")),
        make(3, QStringLiteral("2026-03")), make(2, QStringLiteral("2026-02")),
        make(1, QStringLiteral("2026-01")) });
    ASSERT_TRUE(run_until([&] { return closer.seen.size() == 3 && ui->controller().is_read(4); }));
    EXPECT_EQ(closer.seen.at(1).title, QStringLiteral("安全通知 · 通知 5"));
    EXPECT_EQ(closer.seen.at(2).title, QStringLiteral("安全通知 · 通知 4"));
    // Five notices less the closed 3, 5 and 4 leaves 2 and 1 unread.
    EXPECT_EQ(ui->controller().unread_count(), 2);
    // Called directly so that the tooltip is set from the current count of 2, not from one taken
    // while a popup was still open.
    ui->on_official_notice_updated();
    EXPECT_EQ(tray.toolTip(), QStringLiteral("岚汐（2 条未读通知）"));
}

TEST_F(NoticeUiTest, noticeCentreMarksReadAndRefreshesTheCount)
{
    // A cold fetch queues only the newest; once it is read, the older unread
    // ones are marked in the centre without any popup.
    ui->controller().apply_fetched({ make(9, QStringLiteral("2026-09")), make(8, QStringLiteral("2026-08")),
        make(7, QStringLiteral("2026-07"), QStringLiteral("<i>x</i>")) });
    // With 9 and 7 read, 8 is the only unread notice: the centre should show three cards but count
    // one unread.
    ui->controller().mark_read(9);
    ui->controller().mark_read(7);
    std::unique_ptr<QDialog> centre(ui->build_notice_center());
    // Both lambdas search again on each call, so the checks hold even if the centre replaces its
    // widgets when it refreshes.
    auto cards = [&] { return centre->findChildren<QWidget*>(QStringLiteral("noticeCard")); };
    auto head = [&] { return centre->findChild<QLabel*>(QStringLiteral("noticeHead"))->text(); };
    ASSERT_EQ(cards().size(), 3);
    EXPECT_EQ(head(), QStringLiteral("未读 1 条 · 每 15 秒自动同步"));
    QWidget* unread_card = nullptr;
    for (QWidget* card : cards())
        if (card->property("unread").toBool())
            unread_card = card;
    ASSERT_TRUE(unread_card);
    EXPECT_EQ(unread_card->property("notice_id").toLongLong(), 8);
    QPushButton* mark = nullptr;
    for (QPushButton* b : unread_card->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("标为已读"))
            mark = b;
    ASSERT_TRUE(mark);
    mark->click();
    // The result is not checked here; the next expectation repeats the comparison and prints the
    // actual text if the wait runs out.
    run_until([&] { return head() == QStringLiteral("未读 0 条 · 每 15 秒自动同步"); });
    EXPECT_EQ(head(), QStringLiteral("未读 0 条 · 每 15 秒自动同步"));
    EXPECT_FALSE(centre->findChild<QPushButton*>(QStringLiteral("markAllRead"))->isEnabled());
    EXPECT_TRUE(ui->controller().is_read(8));
    EXPECT_EQ(tray.toolTip(), QStringLiteral("岚汐"));
    // Covers every label in the centre, including the one for notice 7, whose content contains
    // markup.
    for (QLabel* label : centre->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// The fixture applies no fetch, so the centre is built from a controller that was given no
// notices.
TEST_F(NoticeUiTest, emptyCentreSaysSo)
{
    std::unique_ptr<QDialog> centre(ui->build_notice_center());
    EXPECT_EQ(centre->windowTitle(), QStringLiteral("通知中心"));
    bool found = false;
    for (QLabel* label : centre->findChildren<QLabel*>())
        found = found || label->text() == QStringLiteral("暂无通知");
    EXPECT_TRUE(found);
}
