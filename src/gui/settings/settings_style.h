#pragma once

// The look shared by the settings window and its tabs: palette, layout
// constants and style sheets, and the deferral that applies style sheets once
// after a page's widget tree exists.

#include <QString>

class QWidget;

namespace velmora::settings {

inline const QString COLOR_PAGE_BG = QStringLiteral("#F3F1ED");
inline const QString COLOR_CARD_BG = QStringLiteral("#F7F5F1");
inline const QString COLOR_INPUT_BG = QStringLiteral("#FFFEFC");
inline const QString COLOR_TEXT = QStringLiteral("#1F2937");
inline const QString COLOR_TEXT_SECONDARY = QStringLiteral("#6B7280");
inline const QString COLOR_BORDER = QStringLiteral("#E5E2DC");
inline const QString COLOR_ACCENT = QStringLiteral("#3B82F6");
inline const QString COLOR_ACCENT_HOVER = QStringLiteral("#2563EB");
inline const QString COLOR_ACCENT_PRESSED = QStringLiteral("#1D4ED8");
inline const QString COLOR_LINK = QStringLiteral("#3B82F6");

constexpr int MARGIN_TAB = 14;
constexpr int SPACING_TAB = 12;
constexpr int SPACING_BLOCK = 12;
constexpr int GROUP_MARGIN_LEFT = 14;
constexpr int GROUP_MARGIN_TOP = 12;
constexpr int GROUP_MARGIN_RIGHT = 14;
constexpr int GROUP_MARGIN_BOTTOM = 12;
constexpr int GROUP_SPACING = 8;
constexpr int SETTINGS_DEFAULT_WIDTH = 500;
constexpr int SETTINGS_MAX_WIDTH = 520;
constexpr int SETTINGS_MIN_WIDTH = 460;

extern const QString STYLE_TAB_WIDGET;
extern const QString STYLE_CLEAR_CHILD_BG;
extern const QString STYLE_GROUPBOX;
extern const QString STYLE_INNER_BLOCK;
extern const QString STYLE_SECTION_TITLE;
extern const QString STYLE_CARD_SUBHEAD;
extern const QString STYLE_LABEL;
extern const QString STYLE_HINT;
extern const QString STYLE_VALUE;
extern const QString STYLE_CHECKBOX;
extern const QString STYLE_CHECKBOX_SOURCE;
extern const QString STYLE_CHECKBOX_LOG;
extern const QString STYLE_CHECKBOX_SMALL;
extern const QString STYLE_RADIO;
extern const QString STYLE_PROVIDER_RADIO;
extern const QString STYLE_SLIDER;
extern const QString STYLE_SPINBOX;
extern const QString STYLE_COMBOBOX;
extern const QString STYLE_LINEEDIT;
extern const QString STYLE_ABOUT_ITEM;
extern const QString STYLE_STATUS_CONNECTED;
extern const QString STYLE_STATUS_NEUTRAL;
extern const QString STYLE_SAVE_BTN;
extern const QString STYLE_SELECT_ALL_BTN;
extern const QString STYLE_SECONDARY_BTN;
extern const QString STYLE_CANCEL_BTN;

// While deferral is on, set_widget_style queues instead of setting; the flush
// applies the queue in order and skips widgets destroyed meanwhile. Building
// a page of several hundred widgets thus polishes the tree once.
void begin_defer_widget_styles();
void set_widget_style(QWidget* widget, const QString& style);
void flush_deferred_widget_styles();
bool widget_styles_deferred();

} // namespace velmora::settings
