#pragma once

// Small pieces the audio and advanced pages are built from: a titled card,
// wrapped hints, labels and check boxes in the window's styles.

#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace velmora::settings {

// A card with `title` (none when empty) and its vertical layout.
QGroupBox* make_card(const QString& title, QVBoxLayout** layout, int spacing);
QLabel* styled_label(const QString& text, const QString& style, const QString& tooltip = {});
// A hint that wraps and never widens the window.
QLabel* wrapped_hint(const QString& text, const QString& tooltip = {});
QCheckBox* styled_check(const QString& text, const QString& style, const QString& tooltip = {});
// Left indent of the hints under radios and check boxes.
QWidget* indented(QWidget* child, int indent);

} // namespace velmora::settings
