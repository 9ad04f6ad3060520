#pragma once

// The light look of every dialog and message box. The bar window is painted
// black, and under a dark desktop theme a child dialog would inherit a dark
// palette that a style sheet alone does not cover (title area, scroll bar
// tracks, message box bodies), so dialogs get both a light palette and a
// light style sheet from here.

#include <QMessageBox>
#include <QString>

class QWidget;

namespace velmora {

// Both scroll bar orientations and the scroll area corner; callers append it
// to a dialog's own style sheet.
extern const char* const LIGHT_SCROLLBAR_QSS;
// The one style sheet of every themed message box.
extern const char* const MESSAGE_BOX_QSS;

// Window, Base and Button take `bg`, WindowText, Text and ButtonText take
// `text`, in every colour group; other roles stay as they were.
void apply_light_palette(QWidget* widget, const QString& bg = QStringLiteral("#FFFFFF"),
    const QString& text = QStringLiteral("#1F2937"));

// The dialog style sheet around `bg`: the dialog itself, transparent labels,
// check boxes, radio buttons and frames, and border-free scroll areas.
QString light_dialog_stylesheet(const QString& bg = QStringLiteral("#FFFFFF"));

// A themed box, not shown yet, with no icon, title, text or buttons.
QMessageBox* styled_message_box(QWidget* parent = nullptr);
// A themed box with icon, title and text, not shown yet (the show_ functions
// run it; tests and the screenshot tool look at it).
QMessageBox* themed_message_box(
    QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

// Modal boxes with the default single OK button.
void show_info(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_critical(QWidget* parent, const QString& title, const QString& text);
// Modal question; the standard button code the user chose.
int show_question(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
    QMessageBox::StandardButton default_button = QMessageBox::Yes);

}
