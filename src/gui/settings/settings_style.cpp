/*
 * Holds the style sheets of the settings window as constants, and the queue through which sheets
 * are put on widgets. set_widget_style applies a sheet at once, or appends it to g_pending between
 * begin_defer_widget_styles and flush_deferred_widget_styles. Code that builds a page calls the
 * first before creating widgets and the second once the tree stands; sheets set in between have no
 * effect until then. The queue and its switch are shared by the whole process, so two pages cannot
 * be deferred separately.
 */
#include "gui/settings/settings_style.h"

#include <QPointer>
#include <QVector>
#include <QWidget>

#include <utility>

namespace velmora::settings {

// The unselected tab has a transparent bottom border of the same 3px as the selected one, so the
// text does not jump on selection. The selected title is bold and wider;
// ContentWidthTabBar::tabSizeHint leaves room for that and for the padding here: 8 + 8 plus the
// 2px margin is 18, within its PAD_H of 20.
const QString STYLE_TAB_WIDGET = QStringLiteral(
    "QTabWidget::pane { border: none; border-top: 1px solid #E5E2DC; background-color: #F3F1ED; "
    "padding-top: 4px; }"
    "QTabWidget::tab-bar { background-color: #F3F1ED; }"
    "QTabBar { background-color: #F3F1ED; qproperty-drawBase: 0; }"
    "QTabBar::tab { background: transparent; color: #6B7280; font-size: 14px; padding: 7px 8px 6px 8px; "
    "margin-right: 2px; border: none; border-bottom: 3px solid transparent; }"
    "QTabBar::tab:selected { color: #1F2937; font-weight: bold; border-bottom: 3px solid #3B82F6; }"
    "QTabBar::tab:!selected:hover { background: #EAE7E1; color: #1F2937; border-bottom: 3px solid #D4D0C8; "
    "border-top-left-radius: 8px; border-top-right-radius: 8px; }"
    "QTabBar QToolButton { background: #EAE7E1; border: 1px solid #E5E2DC; border-radius: 4px; "
    "margin: 2px 0; width: 24px; }"
    "QTabBar QToolButton:hover { background: #E0DCD4; }");

const QString STYLE_CLEAR_CHILD_BG
    = QStringLiteral("QLabel, QCheckBox, QRadioButton, QSlider { background-color: transparent; }"
                     "QTabWidget, QTabBar { background-color: #F3F1ED; }");

// The last two rules have equal specificity, so their order counts: the first paints descendants
// in the card colour, the later one makes labels, check boxes, radio buttons and sliders
// transparent again. The 18px top margin is where the title sits, since its origin is the margin.
const QString STYLE_GROUPBOX = QStringLiteral(
    "QGroupBox { font-weight: bold; font-size: 19px; color: #1F2937; background-color: #F7F5F1; "
    "border: 1px solid #E5E2DC; border-radius: 12px; margin-top: 18px; padding-top: 20px; "
    "padding-bottom: 12px; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 14px; padding: 0 10px; "
    "background-color: #F7F5F1; }"
    "QGroupBox QWidget { background-color: #F7F5F1; }"
    "QGroupBox QLabel, QGroupBox QCheckBox, QGroupBox QRadioButton, QGroupBox QSlider { "
    "background-color: transparent; color: #1F2937; }");

// Without a selector the rule also reaches the child widgets of the block.
const QString STYLE_INNER_BLOCK = QStringLiteral("background-color: #F7F5F1;");
const QString STYLE_SECTION_TITLE = QStringLiteral(
    "font-weight: bold; font-size: 19px; color: #1F2937; margin-bottom: 4px; background: transparent;");
const QString STYLE_CARD_SUBHEAD
    = QStringLiteral("font-weight: bold; font-size: 17px; color: #1F2937; "
                     "margin-top: 6px; margin-bottom: 2px; background: transparent;");
const QString STYLE_LABEL
    = QStringLiteral("font-size: 17px; color: #1F2937; line-height: 24px; background: transparent;");
const QString STYLE_HINT
    = QStringLiteral("font-size: 15px; color: #6B7280; line-height: 22px; background: transparent;");
const QString STYLE_VALUE
    = QStringLiteral("font-size: 17px; color: #1F2937; min-width: 40px; background: transparent;");
const QString STYLE_CHECKBOX
    = QStringLiteral("QCheckBox { font-size: 17px; color: #1F2937; spacing: 8px; background: transparent; }");
// No colour is given here or in STYLE_CHECKBOX_LOG, so the text colour comes from an enclosing
// sheet or the palette.
const QString STYLE_CHECKBOX_SOURCE
    = QStringLiteral("QCheckBox { font-size: 17px; line-height: 24px; "
                     "padding: 2px 0; spacing: 8px; background: transparent; }");
const QString STYLE_CHECKBOX_LOG
    = QStringLiteral("QCheckBox { font-size: 17px; padding: 2px 0; spacing: 8px; background: transparent; }");
const QString STYLE_CHECKBOX_SMALL
    = QStringLiteral("QCheckBox { font-size: 16px; color: #1F2937; spacing: 8px; background: transparent; }");
const QString STYLE_RADIO = QStringLiteral(
    "QRadioButton { font-size: 17px; color: #1F2937; spacing: 8px; background: transparent; }");
const QString STYLE_PROVIDER_RADIO = QStringLiteral("QRadioButton { font-size: 17px; font-weight: bold; "
                                                    "color: #1F2937; padding: 6px 4px; spacing: 8px; "
                                                    "background: transparent; }");
// The handle is taller than the groove, and the negative margin lets it stick out: 6 + 5 + 5 =
// 16px. The radius of 8, half of that, makes it round.
const QString STYLE_SLIDER = QStringLiteral(
    "QSlider::groove:horizontal { height: 6px; background: #E5E2DC; border-radius: 3px; }"
    "QSlider::handle:horizontal { width: 16px; height: 16px; background: #3B82F6; margin: -5px 0; "
    "border-radius: 8px; }"
    "QSlider::handle:horizontal:hover { background: #2563EB; }");
const QString STYLE_SPINBOX = QStringLiteral(
    "QSpinBox, QDoubleSpinBox { padding: 7px 10px; border: 1px solid #E5E2DC; border-radius: 8px; "
    "font-size: 17px; background-color: #FFFEFC; color: #1F2937; min-height: 28px; }"
    "QSpinBox:focus, QDoubleSpinBox:focus { border: 1px solid #3B82F6; }");
// The right padding of 28px keeps the text clear of the 24px drop-down.
const QString STYLE_COMBOBOX = QStringLiteral(
    "QComboBox { padding: 7px 28px 7px 10px; border: 1px solid #E5E2DC; border-radius: 8px; "
    "font-size: 17px; min-height: 32px; background-color: #FFFEFC; color: #1F2937; }"
    "QComboBox:focus { border: 1px solid #3B82F6; }"
    "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 24px; "
    "border: none; }"
    "QComboBox QAbstractItemView { border: 1px solid #E5E2DC; background-color: #FFFEFC; outline: 0; "
    "font-size: 17px; padding: 2px; }"
    "QComboBox QAbstractItemView::item { min-height: 34px; padding: 6px 10px; }"
    "QComboBox QAbstractItemView::item:selected { background-color: #3B82F6; color: #FFFFFF; }");
const QString STYLE_LINEEDIT = QStringLiteral(
    "QLineEdit { padding: 7px 10px; border: 1px solid #E5E2DC; border-radius: 8px; font-size: 17px; "
    "background-color: #FFFEFC; color: #1F2937; min-height: 28px; }"
    "QLineEdit:focus { border: 1px solid #3B82F6; }");
const QString STYLE_ABOUT_ITEM = QStringLiteral("font-size: 17px; color: #6B7280; background: transparent;");
const QString STYLE_STATUS_CONNECTED
    = QStringLiteral("font-size: 15px; color: #15803D; font-weight: bold; background: transparent;");
const QString STYLE_STATUS_NEUTRAL
    = QStringLiteral("font-size: 15px; color: #6B7280; background: transparent;");
const QString STYLE_SAVE_BTN = QStringLiteral(
    "QPushButton { background-color: #3B82F6; color: #FFFFFF; border: none; border-radius: 8px; "
    "font-size: 15px; font-weight: bold; padding: 6px 12px; min-height: 30px; }"
    "QPushButton:hover { background-color: #2563EB; }"
    "QPushButton:pressed { background-color: #1D4ED8; }");
// Has to stay below STYLE_SAVE_BTN: constants in one file are initialized in the order they are
// written, and above it this would copy a string not yet constructed.
const QString STYLE_SELECT_ALL_BTN = STYLE_SAVE_BTN;
const QString STYLE_SECONDARY_BTN
    = QStringLiteral("QPushButton { background-color: #FFFEFC; color: #1F2937; border: 1px solid #E5E2DC; "
                     "border-radius: 8px; font-size: 15px; padding: 6px 10px; min-height: 30px; }"
                     "QPushButton:hover { background-color: #EAE7E1; border: 1px solid #3B82F6; }"
                     "QPushButton:pressed { background-color: #E0DCD4; }");
const QString STYLE_CANCEL_BTN = QStringLiteral(
    "QPushButton { background-color: #E8E4DE; color: #1F2937; border: none; border-radius: 8px; "
    "font-size: 15px; padding: 6px 10px; min-height: 30px; }"
    "QPushButton:hover { background-color: #DCD7CF; }"
    "QPushButton:pressed { background-color: #D0CBC2; }");

namespace {

// GUI thread only, like every widget call.
bool g_defer = false;
// QPointer turns null when its widget is destroyed, so a queued entry cannot dangle.
QVector<std::pair<QPointer<QWidget>, QString>> g_pending;

}

// Calls do not nest: a second begin discards what is queued, and one flush ends the deferral.
void begin_defer_widget_styles()
{
    g_defer = true;
    g_pending.clear();
}

void set_widget_style(QWidget* widget, const QString& style)
{
    if (!widget)
        return;
    // A widget styled twice is queued twice; setStyleSheet replaces the former sheet, so the later
    // one wins as it would without deferral.
    if (g_defer)
        g_pending.append({ QPointer<QWidget>(widget), style });
    else
        widget->setStyleSheet(style);
}

void flush_deferred_widget_styles()
{
    // The switch goes off and the queue is emptied before any sheet is applied, so a
    // set_widget_style call triggered meanwhile takes effect at once and does not alter the list
    // being walked.
    g_defer = false;
    const auto pending = std::exchange(g_pending, {});
    for (const auto& [widget, style] : pending) {
        if (widget)
            widget->setStyleSheet(style);
    }
}

bool widget_styles_deferred()
{
    return g_defer;
}

} // namespace velmora::settings
