#pragma once

// Window services for tests that build the whole main window but need no feed.
// Header-only so that benchmarks can use it too.

#include "gui/main_window.h"

#include <memory>

namespace velmora::test {

// No WebSocket links, no HTTP polling, and no first-start change list (it is
// modal and would hold the run).
inline WindowServices offline_window_services()
{
    WindowServices services = default_window_services();
    services.create_ws_manager = [](FeedMessageCallback, Config&) { return std::unique_ptr<FeedLink>(); };
    services.create_http_poller = [](FeedMessageCallback, Config&) { return std::unique_ptr<FeedLink>(); };
    services.show_changelog_if_needed = [](MainWindow&) {};
    return services;
}

}
