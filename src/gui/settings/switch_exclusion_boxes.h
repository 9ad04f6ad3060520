#pragma once

// The two exclusions between source switches, acted out on the data-source
// page's check boxes while the user ticks them: the weather-warning box
// ticked last wins, and the P2PQuake JMA report box never stays on together
// with a main-side JMA report box. The rules themselves are the core ones.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;

namespace velmora::settings {

class SwitchExclusionBoxes : public QObject
{
    Q_OBJECT

public:
    explicit SwitchExclusionBoxes(QObject* parent = nullptr);

    // Boxes by switch name; boxes of other switches are ignored. Wiring again
    // replaces the earlier wiring instead of adding to it.
    void wire_weather_source_mutex(const QMap<QString, QCheckBox*>& boxes);
    void wire_jma_report_mutex(const QMap<QString, QCheckBox*>& boxes);
    // After a bulk change (select all, the default selection): the main side wins.
    void apply_jma_report_mutex_to_ui();

private:
    using Group = QMap<QString, QPointer<QCheckBox>>;
    void wire(Group& group, const QStringList& names, const QMap<QString, QCheckBox*>& boxes,
        const std::function<void(QCheckBox*)>& tip, void (SwitchExclusionBoxes::*handler)(const QString&));
    void on_weather_changed(const QString& name);
    void on_jma_changed(const QString& name);
    static void turn_off(const QMap<QString, QPointer<QCheckBox>>& boxes, const QStringList& names);

    QMap<QString, QPointer<QCheckBox>> m_weather;
    QMap<QString, QPointer<QCheckBox>> m_jma;
    bool m_weather_sync = false;
    bool m_jma_sync = false;
};

} // namespace velmora::settings
