#pragma once

// Where the browser sign-in against the DuDav account service (ZIvor) lives,
// and the two application identities of this program at DuDav: the ZIvor
// client of the sign-in and the DuDav CEA application. The identities are
// supplied by the installation (installation.json); a value in the settings
// file's WS_CONFIG wins when the user has put one there. None is ever logged.

#include <QPair>
#include <QString>

namespace velmora {

class Config;

inline const QString ZIVOR_LOOPBACK_HOST = QStringLiteral("127.0.0.1");
inline constexpr quint16 ZIVOR_LOOPBACK_PORT = 18765;
// The redirect address registered for the client.
inline const QString ZIVOR_REDIRECT_URI = QStringLiteral("http://127.0.0.1:18765/callback");

// The callback address on another loopback port (tests).
QString zivor_redirect_uri(quint16 port);

// The service's base URL (the "zivor" entry of the host table) and its endpoints.
QString zivor_issuer();
QString zivor_authorize_endpoint();
QString zivor_token_endpoint();
QString zivor_userinfo_endpoint();

QString get_zivor_app_id(const Config& config);
QString get_zivor_app_secret(const Config& config);
// (client id, client secret).
QPair<QString, QString> get_zivor_client_credentials(const Config& config);

// The DuDav CEA application pair; the settings window only tells whether both are set.
QPair<QString, QString> get_vedad_cea_app_credentials(const Config& config);
bool vedad_cea_app_configured(const Config& config);

}
