#pragma once

// The modal dialog in which a text colour of the bar is chosen: a preview,
// 48 preset swatches, the system colour dialog for any other colour, an
// optional reset to the colour's default, and OK / Cancel.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace velmora {

// The preset swatches, 6 rows of 8; four colours stand twice.
const QStringList& colors_48();

class Color48Picker : public QDialog
{
    Q_OBJECT

public:
    // Colour texts are kept as given (in capitals), not validated: what the
    // user's settings hold comes back unchanged when nothing else is chosen.
    explicit Color48Picker(const QString& initial_color = QStringLiteral("#000000"),
        const std::optional<QString>& default_color = std::nullopt, QWidget* parent = nullptr);

    QString get_color() const { return m_selected; }
    std::optional<QString> default_color() const { return m_default; }
    // Makes `color` the selection, as a swatch click does.
    void select_color(const QString& color);
    // "打开颜色选择器"; a test replaces the system dialog through this hook.
    void set_custom_color_source(std::function<QString(const QString& current)> source);

Q_SIGNALS:
    void colorSelected(const QString& color);

private:
    void update_preview();
    void open_custom_dialog();

    QString m_selected;
    std::optional<QString> m_default;
    QLabel* m_swatch = nullptr;
    QLabel* m_value = nullptr;
    std::function<QString(const QString&)> m_custom_source;
};

} // namespace velmora
