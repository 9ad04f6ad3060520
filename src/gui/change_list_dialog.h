#pragma once

// The change list shown once for each program version, the first start
// included: the declaration in red above the list of changes.

#include <QRect>
#include <QString>

class QDialog;
class QWidget;

namespace velmora {

class Config;

// Builds the dialog, sized and centred for the work area `screen`: a list too
// tall for the screen scrolls inside a lowered scroll area.
QDialog* build_change_list_dialog(QWidget* parent, const QRect& screen, const QString& version,
    const QString& declaration, const QString& changes);

// Shows the list modally unless this version's list was seen already, then
// records the version. True when the dialog was shown.
bool show_changelog_if_needed(QWidget* window, Config& config);

}
