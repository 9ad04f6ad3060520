#pragma once

// The two exclusions among parse-switch boxes while the user edits them: one
// weather-warning source at most, and the P2PQuake JMA report never together
// with a main provider's JMA report. The save applies the same rules to the
// configuration; these keep the screen from showing what a save would change.

#include <QList>
#include <QObject>

class QCheckBox;

namespace velmora::settings {

class SwitchExclusions : public QObject
{
public:
    using QObject::QObject;

    // The box ticked last wins among `boxes`.
    void wire_weather(const QList<QCheckBox*>& boxes);
    // Ticking `p2p` unticks every main box; ticking a main box unticks `p2p`.
    // The main boxes never exclude each other.
    void wire_jma(const QList<QCheckBox*>& main_boxes, QCheckBox* p2p);
    // After a bulk change: when a main box and `p2p` are both ticked, `p2p` goes.
    void settle_jma_main_preferred();

private:
    void on_weather_toggled(QCheckBox* box, bool on);
    void on_jma_toggled(QCheckBox* box, bool on);

    QList<QCheckBox*> m_weather;
    QList<QCheckBox*> m_jma_main;
    QCheckBox* m_jma_p2p = nullptr;
    bool m_weather_sync = false;
    bool m_jma_sync = false;
};

}
