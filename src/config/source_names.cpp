/*
 * Turns feed URLs into short source names through a chain of tests where the first match wins, and
 * source names into organisation labels by a lookup in the source-type table. Both hand back their
 * input when nothing matches, so a non-empty argument does not end in an empty result.
 */
#include "config/source_names.h"

#include "config/catalogue.h"
#include "config/source_types.h"

namespace velmora {

const QVector<QPair<QString, QString>>& organization_names()
{
    static const QVector<QPair<QString, QString>> rows = [] {
        QVector<QPair<QString, QString>> out;
        // Rows with a null organization have no label and are skipped, so this list can be shorter
        // than the type table.
        for (const source_types::SourceTypeInfo& row : source_types::all())
            if (row.organization)
                out.append({ QString::fromUtf8(row.type), QString::fromUtf8(row.organization) });
        return out;
    }();
    return rows;
}

QString get_organization_name(const QString& source_name)
{
    const QString label = source_types::organization(source_name);
    return label.isEmpty() ? source_name : label;
}

namespace {
bool is_ws_scheme(const QString& url)
{
    const QString u = url.toLower();
    return u.startsWith(QLatin1String("ws://")) || u.startsWith(QLatin1String("wss://"));
}
}

QString get_source_name(const QString& url, const QString& custom_data_source_url)
{
    if (!custom_data_source_url.isEmpty() && url == custom_data_source_url)
        return QStringLiteral("custom");

    QString norm = url;
    while (norm.endsWith(QLatin1Char('/')))
        norm.chop(1);

    if (norm == NERITH_TYPHOON_HTTP.get())
        return QStringLiteral("nerith_typhoon");
    for (const auto& pair : EQSC_HTTP_URL_TO_NAME) {
        if (norm == pair.first)
            return pair.second;
    }
    // The link rewritten to the backup server keeps the name.
    if (is_nerith_project_url(norm) && is_ws_scheme(norm))
        return QStringLiteral("nerith");
    if (is_vedad_url(norm) && is_ws_scheme(norm))
        return QStringLiteral("vedad");
    // The domain may sit anywhere in the URL, but the scheme must be a WebSocket one; an HTTP URL
    // on the same host falls through.
    if (norm.toLower().contains(KREL_API_DOMAIN->toLower()) && is_ws_scheme(norm))
        return QStringLiteral("krel");

    const std::pair<const Lazy<QString>*, const char*> fixed[] = {
        { &WOLFX_ALL_EEW_URL, "wolfx_all_eew" },
        { &WOLFX_CWA_EEW_URL, "wolfx_cwa_eew" },
        { &NOWQUAKE_CENCINT_WSS_URL, "cenc-ir" },
        { &P2PQUAKE_WSS_URL, "p2pquake_ws" },
        { &OPENQUAKE_WS_ALL_URL, "openquake" },
    };
    for (const auto& [constant, name] : fixed) {
        if (norm == constant->get())
            return QString::fromLatin1(name);
    }
    return url;
}

}
