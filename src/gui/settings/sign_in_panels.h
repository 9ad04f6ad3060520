#pragma once

// The three sign-ins of the data-source page: the EQSC key test, the Nerith
// key exchange for a long-term token (and its clearing), and the DuDav
// browser sign-in. Each runs on a worker thread that touches no widget and
// no configuration; results come back to the GUI thread and are dropped when
// the window has gone meanwhile.

#include "utils/signin/zivor_login.h"

#include <QObject>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class SettingsWindow;

struct SignInWidgets
{
    QLineEdit* eqsc_entry = nullptr;
    QPushButton* eqsc_button = nullptr;
    QLabel* eqsc_status = nullptr;
    QLineEdit* nerith_entry = nullptr;
    QPushButton* nerith_button = nullptr;
    QPushButton* nerith_clear_button = nullptr;
    QLabel* nerith_status = nullptr;
    QLineEdit* vedad_entry = nullptr;
    QPushButton* vedad_button = nullptr;
    QLabel* vedad_status = nullptr;
};

class SignInPanels : public QObject
{
public:
    SignInPanels(SettingsWindow& window, const SignInWidgets& widgets);

    void on_eqsc_test_clicked();
    void on_nerith_test_clicked();
    void on_nerith_clear_clicked();
    void on_vedad_unified_login();
    void refresh_eqsc_status(bool force = false);
    void refresh_nerith_status(bool force = false);

    bool eqsc_testing() const { return m_eqsc_testing; }
    bool nerith_testing() const { return m_nerith_testing; }
    bool vedad_login_running() const { return m_vedad_running; }

    // How the browser sign-in is run (tests: another callback port and opener).
    void set_browser_login_options(const ZIvorLoginOptions& options) { m_login_options = options; }

    // Sign-in workers of any window still running; they outlive their window.
    static int workers_running();

private:
    void on_eqsc_finished(bool ok, const QString& message, const QString& key);
    void on_nerith_finished(bool ok, const QString& message, const QString& token, double expire_at);
    void on_vedad_progress(const QString& text);
    void on_vedad_finished(const ZIvorLoginResult& result);
    void set_line(QLabel* label, const QString& text, const QString& color);
    void report_failure(QLabel* line, const QString& message);

    SettingsWindow& m_window;
    SignInWidgets m_w;
    ZIvorLoginOptions m_login_options;
    bool m_eqsc_testing = false;
    bool m_nerith_testing = false;
    bool m_vedad_running = false;
};

}
