#pragma once

// The rows of the data-source page: every switch with its caption, default
// and status tooltip, in screen order, and the poll grids.

#include <QString>
#include <QVector>

namespace velmora::settings {

struct SwitchRow
{
    QString name; // configuration field, also the box's name without "_cb"
    QString label;
    bool default_on = true;
};

// Status tooltips of the parse-status rows.
extern const QString TOOLTIP_PARSED_INITIAL_ALL; // DuDav, Wolfx, P2PQuake
extern const QString TOOLTIP_PARSED; // Nerith
extern const QString TOOLTIP_PARSED_INITIAL; // EQSC
extern const QString TOOLTIP_PARSED_EXPIRED; // PancakesAPI

// DuDav rows: left column first, then right column.
const QVector<SwitchRow>& vedad_switch_rows();
int vedad_left_column_rows();
// The 52 Nerith rows in the order of the sub-source table.
QVector<SwitchRow> nerith_switch_rows();
const QVector<SwitchRow>& wolfx_switch_rows();
const QVector<SwitchRow>& eqsc_switch_rows();
const QVector<SwitchRow>& p2pquake_switch_rows();
// Without the GlobalQuake threshold row, which stands after the first one.
const QVector<SwitchRow>& openquake_switch_rows();
const QVector<SwitchRow>& krel_switch_rows();

struct PollRow
{
    QString url;
    QString label;
};
QVector<PollRow> eqsc_poll_rows();

}
