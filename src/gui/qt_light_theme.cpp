/*
 * Gives dialogs and message boxes a light look that does not depend on the desktop palette. A box
 * takes one path: styled_message_box sets palette and style sheet, themed_message_box adds icon,
 * title and text, and the show_ functions run it through run_and_dispose, which waits for the user
 * and then deletes it. A box taken straight from the two builders is not disposed of here; it
 * lives until its caller or its parent deletes it.
 */
#include "gui/qt_light_theme.h"

#include <QColor>
#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace velmora {

const char* const LIGHT_SCROLLBAR_QSS
    = "QScrollBar:vertical { background: #F3F1ED; width: 10px; margin: 0; }"
      "QScrollBar::handle:vertical { background: #C8C4BC; min-height: 28px; border-radius: 5px; }"
      "QScrollBar::handle:vertical:hover { background: #A8A49C; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: #F3F1ED; }"
      "QScrollBar:horizontal { background: #F3F1ED; height: 10px; margin: 0; }"
      "QScrollBar::handle:horizontal { background: #C8C4BC; min-width: 28px; border-radius: 5px; }"
      "QScrollBar::handle:horizontal:hover { background: #A8A49C; }"
      "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
      "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: #F3F1ED; }"
      "QAbstractScrollArea::corner { background: #F3F1ED; }";

const char* const MESSAGE_BOX_QSS
    = "QMessageBox { background-color: #FFFFFF; }"
      "QMessageBox QLabel { background-color: #FFFFFF; color: #1F2937; }"
      "QMessageBox QPushButton { background: #F3F1ED; color: #1F2937; border: 1px solid #E5E2DC; "
      "border-radius: 8px; padding: 6px 16px; min-width: 70px; }"
      "QMessageBox QPushButton:hover { background: #EAE7E1; }";

void apply_light_palette(QWidget* widget, const QString& bg, const QString& text)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    const QColor background(bg);
    const QColor foreground(text);
    // Disabled gets the same colours as the other groups, so the palette does not grey out
    // disabled text.
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        for (const auto role : { QPalette::Window, QPalette::Base, QPalette::Button })
            palette.setColor(group, role, background);
        for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
            palette.setColor(group, role, foreground);
    }
    widget->setPalette(palette);
    // Without auto fill a child widget does not paint its own Window colour, and its parent would
    // show through.
    widget->setAutoFillBackground(true);
}

QString light_dialog_stylesheet(const QString& bg)
{
    // One arg(bg) fills all three %1 places, since QString::arg replaces every occurrence of the
    // lowest marker. The last rule matches by object name, so the scroll body has to be called
    // settingsScrollBody to get the colour.
    return QStringLiteral("QDialog { background-color: %1; }"
                          "QDialog QLabel { background: transparent; }"
                          "QDialog QCheckBox { background: transparent; }"
                          "QDialog QRadioButton { background: transparent; }"
                          "QDialog QFrame { background: transparent; }"
                          "QScrollArea { background-color: %1; border: none; }"
                          "QScrollArea > QWidget > QWidget#settingsScrollBody { background-color: %1; }")
        .arg(bg);
}

QMessageBox* styled_message_box(QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    apply_light_palette(box, QStringLiteral("#FFFFFF"), QStringLiteral("#1F2937"));
    // The sheet has rules for the box, its labels and its buttons; the palette set before serves
    // what the sheet does not name.
    box->setStyleSheet(QString::fromLatin1(MESSAGE_BOX_QSS));
    return box;
}

QMessageBox* themed_message_box(
    QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox* box = styled_message_box(parent);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(text);
    return box;
}

namespace {

// Takes over a box made with new. The exec() code is stored before the delete, so nothing reads
// the box afterwards.
int run_and_dispose(QMessageBox* box)
{
    // The parent may go while the box runs its own loop; the guard keeps the
    // delete safe.
    QPointer<QMessageBox> guard(box);
    const int code = box->exec();
    if (guard)
        delete guard.data();
    return code;
}

}

void show_info(QWidget* parent, const QString& title, const QString& text)
{
    run_and_dispose(themed_message_box(parent, QMessageBox::Information, title, text));
}

void show_warning(QWidget* parent, const QString& title, const QString& text)
{
    run_and_dispose(themed_message_box(parent, QMessageBox::Warning, title, text));
}

void show_critical(QWidget* parent, const QString& title, const QString& text)
{
    run_and_dispose(themed_message_box(parent, QMessageBox::Critical, title, text));
}

int show_question(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    QMessageBox* box = themed_message_box(parent, QMessageBox::Question, title, text);
    box->setStandardButtons(buttons);
    // Has to follow setStandardButtons: QMessageBox ignores a default button that it does not
    // contain yet.
    box->setDefaultButton(default_button);
    // The code is the value of the chosen standard button. With the default Yes and No, Escape
    // counts as No.
    return run_and_dispose(box);
}

}
