/*
 * Shows official notices in two ways: as popups that appear one after another, and as a notice
 * centre listing them with their read state. A timer asks the controller to fetch; the
 * controller's callback emits official_notice_updated, whose queued slot refreshes the tray
 * tooltip and opens the next popup. Read marks and the popup queue live in the controller, so both
 * views work from the same state. Both dialogs run through exec(), which keeps handling events, so
 * slots here can be entered again while a dialog is open.
 */
#include "gui/official_notice_ui.h"

#include "base/logger.h"
#include "gui/qt_light_theme.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QVariant>

namespace velmora {

namespace {

const char* const kAckButtonQss = "QPushButton { background-color: #4A90E2; color: white; font-size: 14px;"
                                  " border: none; border-radius: 4px; }"
                                  "QPushButton:hover { background-color: #357ABD; }";

void theme_notice_dialog(QDialog* dialog)
{
    apply_light_palette(dialog, QStringLiteral("#f5f5f5"), QStringLiteral("#333333"));
    dialog->setStyleSheet(
        light_dialog_stylesheet(QStringLiteral("#f5f5f5")) + QString::fromLatin1(LIGHT_SCROLLBAR_QSS));
}

// Texts from the network: never interpreted as markup.
QLabel* plain_label(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

QString what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

}

OfficialNoticeUi::OfficialNoticeUi(
    QWidget* window, TrayProvider tray, OfficialNoticeController::Fetcher fetcher)
    : QObject(window)
    , m_window(window)
    , m_tray(std::move(tray))
{
    // The callback does nothing but emit. With the queued connection below, the slot runs later in
    // this object's thread, whichever thread the controller calls from, so widgets are not touched
    // from a fetch thread.
    m_controller = std::make_unique<OfficialNoticeController>(
        [this] { Q_EMIT official_notice_updated(); }, std::move(fetcher));
    connect(this, &OfficialNoticeUi::official_notice_updated, this,
        &OfficialNoticeUi::on_official_notice_updated, Qt::QueuedConnection);
    m_poll_timer.setInterval(POLL_INTERVAL_MS);
    connect(&m_poll_timer, &QTimer::timeout, this, &OfficialNoticeUi::poll_official_notices);
}

// The controller goes first: it waits for a callback that is emitting.
OfficialNoticeUi::~OfficialNoticeUi()
{
    // Done in the destructor body, while this object's signal and other members still exist for a
    // callback in progress.
    m_controller.reset();
}

// The first fetch has its own delay, while the repeating timer starts at once. With first_poll_ms
// 2000, fetches start 2000 ms after the call and then at each multiple of POLL_INTERVAL_MS counted
// from the call, not from the first fetch.
void OfficialNoticeUi::start_polling(int first_poll_ms)
{
    QTimer::singleShot(first_poll_ms, this, &OfficialNoticeUi::poll_official_notices);
    m_poll_timer.start();
}

// A failed start is logged at debug level and not retried here; the next timer tick tries again.
void OfficialNoticeUi::poll_official_notices()
{
    try {
        m_controller->start_fetch_async();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("官方通知轮询启动失败: %1").arg(what(e)));
    }
}

// The count is added just when something is unread: 0 gives the bare title, 3 gives the title
// followed by "（3 条未读通知）".
QString OfficialNoticeUi::tray_tooltip() const
{
    const int n = m_controller->unread_count();
    return n == 0 ? QStringLiteral("岚汐") : QStringLiteral("岚汐（%1 条未读通知）").arg(n);
}

void OfficialNoticeUi::on_official_notice_updated()
{
    try {
        // The provider is asked on each update, so the tray icon need not exist when this object
        // is built. Without a provider or an icon the tooltip is skipped and the popup still
        // comes.
        if (QSystemTrayIcon* tray = m_tray ? m_tray() : nullptr)
            tray->setToolTip(tray_tooltip());
        show_next_notice_popup();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("处理官方通知更新失败: %1").arg(what(e)));
    }
}

// Builds the popup without showing it. The caller deletes the dialog; the parent is there for
// modality and as a fallback owner.
QDialog* OfficialNoticeUi::build_notice_popup(const OfficialNotice& notice)
{
    auto* dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("officialNoticePopup"));
    // Closing must not delete the dialog, because show_next_notice_popup deletes it itself after
    // exec() returns.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(type_label(notice.type) + QStringLiteral(" · ") + notice.title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    theme_notice_dialog(dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(10);
    layout->setContentsMargins(20, 16, 20, 14);
    layout->addWidget(
        plain_label(notice.created_at, QStringLiteral("color: #888; font-size: 12px;"), dialog));

    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the label follow the width of the viewport, so word wrap works and long notices scroll
    // vertically within the 260 pixel limit.
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(120);
    scroll->setMaximumHeight(260);
    QLabel* content
        = plain_label(notice.content, QStringLiteral("font-size: 14px; color: #333; padding: 4px;"), scroll);
    content->setObjectName(QStringLiteral("noticeContent"));
    content->setWordWrap(true);
    content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(content);
    layout->addWidget(scroll);

    auto* ok = new QPushButton(QStringLiteral("知道了"), dialog);
    ok->setMinimumSize(96, 34);
    ok->setStyleSheet(QString::fromLatin1(kAckButtonQss));
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    dialog->setMinimumWidth(360);
    dialog->adjustSize();
    return dialog;
}

void OfficialNoticeUi::show_next_notice_popup()
{
    // exec() below runs a nested event loop in which further updates arrive and call this method
    // again. The flag is tested before pop_popup(), since a notice taken from the controller and
    // then not shown would be lost as a popup.
    if (m_popup_open)
        return;
    const std::optional<OfficialNotice> notice = m_controller->pop_popup();
    if (!notice)
        return;
    m_popup_open = true;
    try {
        QDialog* dialog = build_notice_popup(*notice);
        dialog->exec();
        delete dialog;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("显示官方通知弹窗失败: %1").arg(what(e)));
    }
    // However the popup ended, the notice counts as read.
    m_controller->mark_read(notice->id);
    m_popup_open = false;
    // The next popup is started from the event loop, not by recursion, so the stack does not grow
    // with the number of notices. The chain ends when pop_popup() has nothing more to give.
    QTimer::singleShot(80, this, &OfficialNoticeUi::show_next_notice_popup);
}

QDialog* OfficialNoticeUi::build_notice_center()
{
    auto* dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("officialNoticeCenter"));
    dialog->setWindowTitle(QStringLiteral("通知中心"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    theme_notice_dialog(dialog);
    dialog->resize(480, 520);
    fill_notice_center(dialog);
    return dialog;
}

// Fills a new dialog and also rebuilds an open one after a read mark, always from a fresh snapshot
// of the controller.
void OfficialNoticeUi::fill_notice_center(QDialog* dialog)
{
    if (QLayout* old = dialog->layout()) {
        // Rebuilt in place after a read mark: widgets go with their layout.
        for (QWidget* child : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            child->hide();
            child->deleteLater();
        }
        // A widget accepts a new layout just when it has none, so the old one has to go before the
        // next QVBoxLayout is created.
        delete old;
    }
    const QList<OfficialNotice> items = m_controller->snapshot();
    const int unread = m_controller->unread_count();
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);
    QLabel* head = plain_label(QStringLiteral("未读 %1 条 · 每 15 秒自动同步").arg(unread),
        QStringLiteral("color: #666; font-size: 12px;"), dialog);
    head->setObjectName(QStringLiteral("noticeHead"));
    layout->addWidget(head);

    auto* tools = new QHBoxLayout;
    auto* all_read = new QPushButton(QStringLiteral("全部标为已读"), dialog);
    all_read->setObjectName(QStringLiteral("markAllRead"));
    all_read->setEnabled(unread > 0);
    auto* refresh = new QPushButton(QStringLiteral("立即刷新"), dialog);
    tools->addWidget(all_read);
    tools->addWidget(refresh);
    tools->addStretch(1);
    layout->addLayout(tools);
    QPointer<QDialog> guard(dialog);
    // The handler marks, rebuilds the list, then reports the update. That last call may open a
    // popup and block in its exec(), so the list has to be current before it. guard turns null if
    // the dialog has been deleted.
    connect(all_read, &QPushButton::clicked, this, [this, guard] {
        m_controller->mark_all_read();
        if (guard)
            fill_notice_center(guard);
        on_official_notice_updated();
    });
    connect(refresh, &QPushButton::clicked, this, &OfficialNoticeUi::poll_official_notices);

    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    auto* cards = new QVBoxLayout(list);
    cards->setSpacing(8);
    cards->setContentsMargins(0, 0, 4, 0);
    if (items.isEmpty())
        cards->addWidget(plain_label(QStringLiteral("暂无通知"),
            QStringLiteral("color: #888; font-size: 13px; padding: 12px;"), list));
    for (const OfficialNotice& n : items) {
        const bool read = m_controller->is_read(n.id);
        auto* card = new QFrame(list);
        card->setObjectName(QStringLiteral("noticeCard"));
        card->setProperty("notice_id", QVariant(n.id));
        card->setProperty("unread", QVariant(!read));
        // The selector names the card itself. QLabel derives from QFrame, so a plain QFrame rule
        // would also draw the border and background around the labels inside.
        card->setStyleSheet(
            QStringLiteral("QFrame#noticeCard { background-color: %1; border: 1px solid #e5e5e5;"
                           " border-radius: 8px; }")
                .arg(read ? QStringLiteral("#ffffff") : QStringLiteral("#FFF8E7")));
        auto* box = new QVBoxLayout(card);
        box->setContentsMargins(12, 10, 12, 10);
        auto* row = new QHBoxLayout;
        row->addWidget(plain_label(
            type_label(n.type), QStringLiteral("color: #D97706; font-size: 11px; font-weight: 600;"), card));
        if (!read)
            row->addWidget(plain_label(QStringLiteral("未读"),
                QStringLiteral("color: #EF4444; font-size: 11px; font-weight: 700;"), card));
        row->addStretch(1);
        row->addWidget(plain_label(n.created_at, QStringLiteral("color: #999; font-size: 11px;"), card));
        box->addLayout(row);
        QLabel* title
            = plain_label(n.title, QStringLiteral("font-size: 14px; font-weight: 700; color: #222;"), card);
        title->setWordWrap(true);
        box->addWidget(title);
        QLabel* content = plain_label(n.content, QStringLiteral("font-size: 13px; color: #444;"), card);
        content->setWordWrap(true);
        content->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->addWidget(content);
        if (!read) {
            auto* mark = new QPushButton(QStringLiteral("标为已读"), card);
            // The id is copied for the lambda, because the loop's notice no longer exists when the
            // button is clicked.
            const qint64 id = n.id;
            connect(mark, &QPushButton::clicked, this, [this, guard, id] {
                m_controller->mark_read(id);
                if (guard)
                    fill_notice_center(guard);
                on_official_notice_updated();
            });
            box->addWidget(mark, 0, Qt::AlignLeft);
        }
        cards->addWidget(card);
    }
    // Takes up the spare height, so a short list stays at the top instead of being spread over the
    // whole area.
    cards->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    bottom->addWidget(close);
    layout->addLayout(bottom);
}

// Blocks until the centre is closed, then deletes the dialog. Opening it marks nothing as read;
// that takes one of the buttons.
void OfficialNoticeUi::open_notice_center()
{
    try {
        QDialog* dialog = build_notice_center();
        dialog->exec();
        delete dialog;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("打开通知中心失败: %1").arg(what(e)));
    }
}

}
