#pragma once

// The desktop side of the browser sign-in: the default browser opened
// through the desktop services, from whichever thread the sign-in runs on.

#include "utils/signin/zivor_login.h"

#include <QUrl>

namespace velmora {

// Opens `url` in the desktop's default browser. Off the GUI thread the call
// is posted to it and waited for at most `wait_ms`; false when the desktop
// refused or did not answer in time.
bool open_in_desktop_browser(const QUrl& url, int wait_ms = 10000);

// `login_with_browser` with the desktop browser as its opener, for the
// settings window's worker thread.
ZIvorLoginResult login_with_desktop_browser(const Config& config, ZIvorLoginOptions options = {});

}
