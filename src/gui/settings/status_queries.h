#pragma once

// Where the settings window reads what the feed layer is doing: copies made
// by the main window at the call. Tests and tools install their own answers.

#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace velmora {

class SettingsWindow;

struct StatusQueries
{
    // endpoint URL or logical key -> "connected", "connecting", "disconnected", "unconnected"
    std::function<QMap<QString, QString>()> connection_status;
    // endpoint URL -> health record (connection_state, heartbeat_state, enabled, connect_host ...)
    std::function<QMap<QString, QVariantMap>()> health_snapshot;
    // status keys of every source that delivered a parsed record since start
    std::function<QSet<QString>()> parsed_status_keys;
    // the HTTP poller's answer for the custom source ("ok", "error", ...)
    std::function<QString(const QString& url)> custom_source_status;
};

// The installed answers, else the window's main window, else empty answers.
// Every member is set; a failing query gives an empty answer.
StatusQueries status_queries_for(const SettingsWindow& window);
void install_status_queries(SettingsWindow& window, StatusQueries queries);

}
