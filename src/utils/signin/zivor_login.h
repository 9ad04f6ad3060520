#pragma once

// Browser sign-in at the DuDav account service (ZIvor): the OAuth 2.0
// authorization-code flow with PKCE (S256) through the user's own browser,
// the redirect caught by a short-lived HTTP server on 127.0.0.1, the code
// exchanged for the DuDav API token. Blocks its caller for the whole sign-in
// (run it on a worker thread), never throws and writes no log line: the
// verifier, the code, the tokens and the client secret stay inside.

#include "utils/signin/zivor_credentials.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace velmora {

class Config;

struct ZIvorLoginResult
{
    bool ok = false;
    QString message; // for the user: success or the reason of failure
    QString api_token; // the DuDav API token, to be stored as vedad_token
    QString access_token; // the OAuth access token (user information only)
    QString username;
    QString user_id;
};

// Opens a URL in the user's browser; false when that failed. Called on the
// sign-in's thread.
using BrowserOpener = std::function<bool(const QUrl& url)>;

struct ZIvorLoginOptions
{
    double timeout_seconds = 180.0; // at least 30 s are always waited
    bool open_browser = true;
    std::function<void(const QString& url)> on_authorize_url;
    std::function<void(const QString& text)> on_status; // progress texts
    // How the browser is opened; the desktop's opener lives with the windows
    // (gui/zivor_browser.h). Empty: the browser cannot be opened from here.
    BrowserOpener open_url;
    // The callback port; anything but the registered one is for tests.
    quint16 callback_port = ZIVOR_LOOPBACK_PORT;
};

ZIvorLoginResult login_with_browser(const Config& config, const ZIvorLoginOptions& options = {});

// The page the browser shows after the redirect (title and body escaped).
QByteArray zivor_result_page(const QString& title, const QString& body);

}
