#pragma once

#include "data_sources/frame_processing.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace velmora {

class Config;

// The protocol timings read once when the manager is built.
struct WsConnectionSettings
{
    int max_reconnect_attempts = -1;
    int ping_interval = 30;
    int ping_timeout = 10;
    int close_timeout = 5;
    int connection_timeout = 10;
};

// Everything the WebSocket layer reads of the configuration, each read taken
// afresh from the thread-safe configuration object (section copies only).
class WsConfigAccess
{
public:
    explicit WsConfigAccess(Config& config)
        : m_config(config)
    {
    }

    WsConnectionSettings connection_settings() const;
    double startup_stagger_seconds() const;
    QString vedad_token() const;
    QString nerith_login_token() const;
    QString nerith_refresh_token() const;
    QString nerith_endpoint_mode() const;
    QString performance_mode() const; // empty when unset
    QStringList ws_urls() const;
    QVariantMap enabled_sources() const;
    QString custom_data_source_url() const;
    QString source_name(const QString& url) const;

    // The URLs that should be connected (switch clean-ups applied first).
    QStringList collect_desired_ws_urls() const;

    // What frame processing needs to know, for one frame of one link.
    FrameContext frame_context(
        const QString& url, const QString& source_name, const QString& manager_type) const;

    Config& config() const { return m_config; }

private:
    Config& m_config;
};

}
