/*
 * Picks the application identities and builds the addresses the sign-in uses. The three endpoints
 * are fixed paths on one issuer base, so they move together when that base changes. An identity is
 * looked up again on each call, with the settings file asked before the installation values.
 */
#include "utils/signin/zivor_credentials.h"

#include "config/config.h"
#include "config/endpoints.h"

namespace velmora {

namespace {

// The settings file's value when set, else the installation's.
QString chosen(const QString& setting, const QString& installed)
{
    // Blanks count as unset, so a stray space in the settings does not hide the installed value.
    const QString s = setting.trimmed();
    return s.isEmpty() ? installed.trimmed() : s;
}

}

QString zivor_redirect_uri(quint16 port)
{
    return QStringLiteral("http://%1:%2/callback").arg(ZIVOR_LOOPBACK_HOST).arg(port);
}

QString zivor_issuer()
{
    return endpoints::http_url(Service::ZIvor, QString());
}

QString zivor_authorize_endpoint()
{
    return zivor_issuer() + QStringLiteral("/oauth2/authorize");
}

QString zivor_token_endpoint()
{
    return zivor_issuer() + QStringLiteral("/oauth2/token");
}

QString zivor_userinfo_endpoint()
{
    return zivor_issuer() + QStringLiteral("/oauth2/userinfo");
}

QString get_zivor_app_id(const Config& config)
{
    return chosen(config.ws_config().zivor_client_id, installation_values().zivor_client_id);
}

QString get_zivor_app_secret(const Config& config)
{
    return chosen(config.ws_config().zivor_client_secret, installation_values().zivor_client_secret);
}

QPair<QString, QString> get_zivor_client_credentials(const Config& config)
{
    return { get_zivor_app_id(config), get_zivor_app_secret(config) };
}

QPair<QString, QString> get_vedad_cea_app_credentials(const Config& config)
{
    const WebSocketConfig ws = config.ws_config();
    const InstallationValues& installed = installation_values();
    // Id and secret fall back separately: an id set in the settings with a blank secret is paired
    // with the installed secret.
    return { chosen(ws.vedad_cea_app_id, installed.vedad_cea_app_id),
        chosen(ws.vedad_cea_app_secret, installed.vedad_cea_app_secret) };
}

bool vedad_cea_app_configured(const Config& config)
{
    const auto pair = get_vedad_cea_app_credentials(config);
    return !pair.first.isEmpty() && !pair.second.isEmpty();
}

}
