#pragma once

// The window side of the maker's notices: the 15 s poll, one popup at a time
// for each new unread notice, the notice centre with its read marks and the
// unread count in the tray tooltip. Notice texts come from the network and
// are always shown as plain text.

#include "utils/notices/official_notice.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QDialog;
class QSystemTrayIcon;
class QWidget;

namespace velmora {

class OfficialNoticeUi : public QObject
{
    Q_OBJECT

public:
    using TrayProvider = std::function<QSystemTrayIcon*()>;

    // `window` is the bar window the dialogs belong to; `fetcher` replaces
    // the request (tests).
    OfficialNoticeUi(QWidget* window, TrayProvider tray, OfficialNoticeController::Fetcher fetcher = {});
    ~OfficialNoticeUi() override;

    // The first poll after `first_poll_ms`, then every 15 s.
    void start_polling(int first_poll_ms = 1200);
    void poll_official_notices();
    void open_notice_center();

    OfficialNoticeController& controller() { return *m_controller; }
    // "岚汐" or "岚汐（{n} 条未读通知）".
    QString tray_tooltip() const;

    // The dialogs, built but not shown (the methods above run them).
    QDialog* build_notice_popup(const OfficialNotice& notice);
    QDialog* build_notice_center();

Q_SIGNALS:
    // Emitted on the fetch thread after each applied fetch.
    void official_notice_updated();

public Q_SLOTS:
    void on_official_notice_updated();
    void show_next_notice_popup();

private:
    void fill_notice_center(QDialog* dialog);

    QPointer<QWidget> m_window;
    TrayProvider m_tray;
    QTimer m_poll_timer;
    bool m_popup_open = false;
    std::unique_ptr<OfficialNoticeController> m_controller;
};

}
