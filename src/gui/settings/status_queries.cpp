/*
 * Assembles the queries through which the settings window reads the feed state. Installed answers
 * hang on the window as a named child object; status_queries_for() copies them, fills each unset
 * one from the main window and wraps all four so that an exception becomes an empty answer. The
 * result is a copy, so a later install does not change sets already handed out.
 */
#include "gui/settings/status_queries.h"

#include "gui/main_window.h"
#include "gui/settings/settings_window.h"

#include <QPointer>

namespace velmora {

namespace {

// Kept as a child of the window so the answers die with it.
class InstalledQueries : public QObject
{
public:
    InstalledQueries(QObject* parent, StatusQueries q)
        : QObject(parent)
        , queries(std::move(q))
    {
        setObjectName(QStringLiteral("installed_status_queries"));
    }
    StatusQueries queries;
};

// No meta-object of its own: found by name, checked by type.
InstalledQueries* installed_queries(const QObject& window)
{
    for (QObject* child : window.children())
        if (child->objectName() == QLatin1String("installed_status_queries"))
            if (auto* q = dynamic_cast<InstalledQueries*>(child))
                return q;
    return nullptr;
}

template <class T, class Fn> std::function<T()> guarded(Fn fn)
{
    // Holding fn by value lets the wrapper replace the very member it was made from.
    return [fn]() -> T {
        try {
            return fn();
        } catch (...) {
            return T();
        }
    };
}

}

void install_status_queries(SettingsWindow& window, StatusQueries queries)
{
    // The old set must go first: the lookup returns the first matching child, so a leftover would
    // hide the new one.
    delete installed_queries(window);
    new InstalledQueries(&window, std::move(queries));
}

StatusQueries status_queries_for(const SettingsWindow& window)
{
    StatusQueries q;
    if (auto* installed = installed_queries(window))
        q = installed->queries;
    // The lambdas may run after the main window is gone; the QPointer is null by then and they
    // answer empty.
    QPointer<MainWindow> main(window.main_window());
    if (!q.connection_status)
        q.connection_status
            = [main] { return main ? main->get_data_source_status() : QMap<QString, QString>(); };
    if (!q.health_snapshot)
        q.health_snapshot = [main] {
            return main ? main->get_data_source_health_snapshot() : QMap<QString, QVariantMap>();
        };
    if (!q.parsed_status_keys)
        q.parsed_status_keys = [main] { return main ? main->get_parsed_status_keys() : QSet<QString>(); };
    if (!q.custom_source_status)
        q.custom_source_status
            = [main](const QString& url) { return main ? main->get_custom_source_status(url) : QString(); };
    q.connection_status = guarded<QMap<QString, QString>>(q.connection_status);
    q.health_snapshot = guarded<QMap<QString, QVariantMap>>(q.health_snapshot);
    q.parsed_status_keys = guarded<QSet<QString>>(q.parsed_status_keys);
    // guarded() builds functions without arguments, so the query that takes a URL gets its own
    // wrapper around a copy.
    auto custom = q.custom_source_status;
    q.custom_source_status = [custom](const QString& url) {
        try {
            return custom(url);
        } catch (...) {
            return QString();
        }
    };
    return q;
}

}
