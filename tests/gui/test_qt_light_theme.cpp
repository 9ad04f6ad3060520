// The light dialog theme: the palette roles it sets and keeps, what the dialog
// style sheet makes transparent, and themed message boxes over a black window.

#include "gui/qt_light_theme.h"

#include "support/qt_printers.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The share of pixels darker than a grey of 60.
double dark_share(const QImage& image)
{
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 60)
                ++dark;
        }
    }
    // The cast avoids integer division: 30 dark pixels of 1000 give 0.03, not 0. The lower bound
    // of 1 makes an empty image give 0 instead of dividing by zero.
    return double(dark) / std::max(1, image.width() * image.height());
}

// A black window like the bar, as the parent of the dialogs.
std::unique_ptr<QWidget> black_window()
{
    auto w = std::make_unique<QWidget>();
    QPalette p = w->palette();
    for (const auto role : { QPalette::Window, QPalette::Base, QPalette::Button })
        p.setColor(role, Qt::black);
    for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(role, Qt::white);
    w->setPalette(p);
    // A style sheet without a selector also reaches child widgets, dialogs included, so a dialog
    // parented here turns black unless its own style overrides it.
    w->setStyleSheet("background-color: black;");
    return w;
}

// Presses Enter in the modal box once it runs.
void press_enter_in_modal()
{
    // The zero timer fires only once an event loop runs, which here is the one inside the modal
    // box. So this must be called before the blocking call, once per box. With no modal widget
    // active the key press is skipped.
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            QTest::keyClick(modal, Qt::Key_Return);
    });
}

}

TEST(LightTheme, paletteSetsItsSixRolesInEveryGroupAndKeepsTheRest)
{
    QWidget w;
    QPalette before = w.palette();
    // Two marker colours in roles the theme should leave alone; they are compared again at the
    // end.
    before.setColor(QPalette::Highlight, QColor("#123456"));
    before.setColor(QPalette::ToolTipBase, QColor("#654321"));
    w.setPalette(before);
    apply_light_palette(&w, "#f5f5f5", "#333333");
    const QPalette p = w.palette();
    // Checked group by group, because a palette can hold a different colour for inactive or
    // disabled widgets than for active ones.
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        for (const auto role : { QPalette::Window, QPalette::Base, QPalette::Button })
            EXPECT_EQ(p.color(group, role), QColor("#f5f5f5")) << group << ' ' << role;
        for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
            EXPECT_EQ(p.color(group, role), QColor("#333333")) << group << ' ' << role;
    }
    EXPECT_EQ(p.color(QPalette::Highlight), QColor("#123456"));
    EXPECT_EQ(p.color(QPalette::ToolTipBase), QColor("#654321"));
    EXPECT_TRUE(w.autoFillBackground());
}

TEST(LightTheme, dialogLabelsShowTheDialogBackground)
{
    auto parent = black_window();
    QDialog dialog(parent.get());
    apply_light_palette(&dialog, "#f5f5f5", "#333333");
    dialog.setStyleSheet(light_dialog_stylesheet("#f5f5f5") + LIGHT_SCROLLBAR_QSS);
    auto* layout = new QVBoxLayout(&dialog);
    // Spaces only, so no glyph can cover the pixel sampled at the label's centre.
    auto* label = new QLabel(QStringLiteral("  "), &dialog);
    // A label that would paint red if the style sheet let it.
    QPalette red = label->palette();
    red.setColor(QPalette::Window, Qt::red);
    label->setPalette(red);
    // Without this the label would not fill itself with the red palette colour, and the test would
    // pass whatever the style sheet did.
    label->setAutoFillBackground(true);
    label->setMinimumSize(120, 40);
    layout->addWidget(label);
    dialog.resize(200, 100);
    const QImage shot = dialog.grab().toImage();
    // Taken after grab(), which lays out the dialog although it was never shown. The label is a
    // direct child, so its geometry is already in the dialog's coordinates.
    const QPoint inside_label = label->geometry().center();
    EXPECT_EQ(QColor(shot.pixel(inside_label)), QColor("#f5f5f5")) << "the label paints no background";
    // A point in the layout margin, outside the label, to check the dialog's own background.
    EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor("#f5f5f5"));
}

TEST(LightTheme, messageBoxOverABlackWindowIsLight)
{
    auto parent = black_window();
    // The box has a parent as well as a unique_ptr. It is declared after the parent and so
    // destroyed first, which detaches it and avoids a double delete.
    std::unique_ptr<QMessageBox> box(themed_message_box(parent.get(), QMessageBox::Warning,
        QStringLiteral("提示"), QStringLiteral("配置保存失败，请检查磁盘权限后重试。")));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("提示"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->palette().color(QPalette::Window), QColor("#FFFFFF"));
    EXPECT_EQ(box->styleSheet(), QString::fromLatin1(MESSAGE_BOX_QSS));
    box->show();
    QApplication::processEvents();
    const QImage shot = box->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor("#FFFFFF"));
    // The limit is above zero because dark text and icon strokes count too: in a 200 by 100 image,
    // fewer than 1000 pixels may be dark.
    EXPECT_LT(dark_share(shot), 0.05) << "no black band around the text or the buttons";
    const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1) << "the default single OK button";
    const QImage button = buttons.first()->grab().toImage();
    // Sampled near the top edge at mid width, to stay clear of the caption.
    EXPECT_EQ(QColor(button.pixel(button.width() / 2, 3)), QColor("#F3F1ED")) << "light button face";

    // Built without arguments, it must have no text or icon but still carry the same style sheet
    // as the themed box.
    std::unique_ptr<QMessageBox> bare(styled_message_box());
    EXPECT_TRUE(bare->text().isEmpty());
    EXPECT_EQ(bare->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(bare->styleSheet(), box->styleSheet());
}

// Enter activates a box's default button, so the returned value shows which button was the
// default. Each call blocks until its box closes, so a key press is queued before each one.
TEST(LightTheme, modalBoxesReturnTheChosenButton)
{
    press_enter_in_modal();
    EXPECT_EQ(show_question(nullptr, "问", "继续吗？"), int(QMessageBox::Yes)) << "Yes is the default";
    press_enter_in_modal();
    // Naming No as the default must change the answer, which shows that the argument is used and
    // Yes is not fixed.
    EXPECT_EQ(show_question(nullptr, "问", "继续吗？", QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
        int(QMessageBox::No));
    // The last two boxes have no result to compare; the test only needs them to close on Enter and
    // return.
    press_enter_in_modal();
    show_info(nullptr, "信息", "已完成");
    press_enter_in_modal();
    show_critical(nullptr, "错误", "失败");
}
