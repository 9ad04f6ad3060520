/*
 * Lets the user settle on one colour from 48 swatches, a free colour dialog or an optional
 * default. All three ways end in select_color, which updates m_selected and the preview together.
 * Nothing leaves the dialog until the confirm button emits colorSelected and accepts; cancelling
 * rejects without the signal.
 */
#include "gui/settings/colour_picker.h"

#include "gui/qt_light_theme.h"

#include <QColor>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

const QStringList& colors_48()
{
    // Built once on first use and kept for the life of the program, which makes returning a
    // reference valid. The six rows of eight match the picker's grid. Some values occur twice,
    // "#FF0000" for one, so a colour does not identify a single position.
    static const QStringList list {
        // clang-format off
        "#000000", "#FFFFFF", "#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF",
        "#800000", "#008000", "#000080", "#808000", "#800080", "#008080", "#808080", "#C0C0C0",
        "#FF8080", "#FF4040", "#FF0000", "#CC0000", "#990000", "#660000", "#FFC0C0", "#FFA0A0",
        "#80FF80", "#40FF40", "#00FF00", "#00CC00", "#009900", "#006600", "#C0FFC0", "#A0FFA0",
        "#8080FF", "#4040FF", "#0000FF", "#0000CC", "#000099", "#000066", "#C0C0FF", "#A0A0FF",
        "#FFFF80", "#FFFF40", "#FFFF00", "#CCCC00", "#999900", "#666600", "#FFFFC0", "#FFFFA0",
        // clang-format on
    };
    return list;
}

namespace {

QString button_style(const QString& bg, const QString& hover, const QString& pressed, const QString& text,
    const QString& padding, bool bold)
{
    // The placeholders do not appear in argument order: the text colour is %4 but stands in the
    // first rule. The arguments are replaced in a single pass, and %6 becomes empty unless bold is
    // asked for.
    return QStringLiteral("QPushButton { background-color: %1; color: %4; border: none; border-radius: 4px; "
                          "font-size: 13px; padding: %5;%6 }"
                          "QPushButton:hover { background-color: %2; }"
                          "QPushButton:pressed { background-color: %3; }")
        .arg(bg, hover, pressed, text, padding, bold ? QStringLiteral(" font-weight: bold;") : QString());
}

QLabel* text_label(const QString& text, bool bold = false)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 13px; color: #333333;%1")
                             .arg(bold ? QStringLiteral(" font-weight: bold;") : QString()));
    return label;
}

}

// Starts from the given colour in upper case, or black if it is empty. The text is not checked for
// being a colour; update_preview copes with that.
Color48Picker::Color48Picker(
    const QString& initial_color, const std::optional<QString>& default_color, QWidget* parent)
    : QDialog(parent)
    , m_selected(initial_color.isEmpty() ? QStringLiteral("#000000") : initial_color.toUpper())
{
    // An empty default counts as no default, and the reset button is then left out.
    if (default_color && !default_color->isEmpty())
        m_default = default_color->toUpper();
    setWindowTitle(QStringLiteral("选择颜色"));
    setModal(true);
    setMinimumSize(400, 350);
    apply_light_palette(this, QStringLiteral("#FFFFFF"));
    setStyleSheet(light_dialog_stylesheet(QStringLiteral("#FFFFFF")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(15);

    auto* preview = new QHBoxLayout;
    preview->setSpacing(10);
    preview->addWidget(text_label(QStringLiteral("当前颜色:")));
    m_swatch = new QLabel;
    m_swatch->setObjectName(QStringLiteral("color_preview"));
    m_swatch->setFixedSize(80, 40);
    preview->addWidget(m_swatch);
    m_value = new QLabel;
    m_value->setObjectName(QStringLiteral("color_value"));
    m_value->setMinimumWidth(100);
    m_value->setStyleSheet(QStringLiteral("font-size: 13px; color: #333333; font-family: monospace;"));
    preview->addWidget(m_value);
    preview->addStretch();
    layout->addLayout(preview);

    layout->addWidget(text_label(QStringLiteral("48色标准颜色:"), true));
    auto* grid = new QGridLayout;
    grid->setSpacing(5);
    const QStringList& swatches = colors_48();
    for (int i = 0; i < swatches.size(); ++i) {
        const QString color = swatches.at(i);
        auto* b = new QPushButton;
        b->setFixedSize(40, 40);
        b->setToolTip(color);
        b->setStyleSheet(QStringLiteral(
            "QPushButton { background-color: %1; border: 2px solid #CCCCCC; border-radius: 4px; }")
                             .arg(color));
        // The colour is captured by value because the loop variable is gone when the click
        // arrives.
        connect(b, &QPushButton::clicked, this, [this, color] { select_color(color); });
        // Eight swatches per row: index 17 goes to row 2, column 1.
        grid->addWidget(b, i / 8, i % 8);
    }
    layout->addLayout(grid);

    auto* custom = new QHBoxLayout;
    custom->setSpacing(10);
    custom->addWidget(text_label(QStringLiteral("自定义颜色:")));
    auto* open = new QPushButton(QStringLiteral("打开颜色选择器"));
    open->setStyleSheet(button_style(QStringLiteral("#4A90E2"), QStringLiteral("#357ABD"),
        QStringLiteral("#2E5F8F"), QStringLiteral("white"), QStringLiteral("8px 15px"), false));
    connect(open, &QPushButton::clicked, this, &Color48Picker::open_custom_dialog);
    custom->addWidget(open);
    custom->addStretch();
    layout->addLayout(custom);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    if (m_default) {
        auto* reset = new QPushButton(QStringLiteral("恢复默认"));
        reset->setStyleSheet(button_style(QStringLiteral("#FF9800"), QStringLiteral("#F57C00"),
            QStringLiteral("#E65100"), QStringLiteral("white"), QStringLiteral("8px 15px"), false));
        // Dereferencing is sound here because the button is created only when m_default holds a
        // value.
        connect(reset, &QPushButton::clicked, this, [this] { select_color(*m_default); });
        buttons->addWidget(reset);
    }
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("确定"));
    ok->setStyleSheet(button_style(QStringLiteral("#4CAF50"), QStringLiteral("#45a049"),
        QStringLiteral("#3d8b40"), QStringLiteral("white"), QStringLiteral("8px 20px"), true));
    connect(ok, &QPushButton::clicked, this, [this] {
        // Emitted before accept(), so directly connected listeners have the colour by the time the
        // dialog reports that it was accepted.
        Q_EMIT colorSelected(m_selected);
        accept();
    });
    buttons->addWidget(ok);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setStyleSheet(button_style(QStringLiteral("#CCCCCC"), QStringLiteral("#BBBBBB"),
        QStringLiteral("#AAAAAA"), QStringLiteral("black"), QStringLiteral("8px 20px"), false));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The standard source is Qt's colour dialog, opened on the current colour. Cancelling there
    // yields an invalid colour, which becomes an empty string and so means no change.
    m_custom_source = [this](const QString& current) {
        const QColor chosen = QColorDialog::getColor(QColor(current), this, QStringLiteral("选择自定义颜色"));
        return chosen.isValid() ? chosen.name().toUpper() : QString();
    };
    // Needs both the swatch and the value label, so it can run only after they have been created
    // above.
    update_preview();
}

void Color48Picker::select_color(const QString& color)
{
    // Upper case keeps the displayed and emitted text uniform, whichever way the colour was
    // chosen.
    m_selected = color.toUpper();
    update_preview();
}

// Replaces the Qt dialog as the origin of free colours. The function gets the current colour and
// returns the new one, or an empty string to leave the selection alone.
void Color48Picker::set_custom_color_source(std::function<QString(const QString&)> source)
{
    m_custom_source = std::move(source);
}

void Color48Picker::open_custom_dialog()
{
    // An unset source behaves like a cancelled dialog: the empty result leaves selection and
    // preview as they were.
    const QString chosen = m_custom_source ? m_custom_source(m_selected) : QString();
    if (!chosen.isEmpty())
        select_color(chosen);
}

void Color48Picker::update_preview()
{
    // A stored text that is no colour keeps its place in the value label; the
    // swatch then stays empty instead of feeding the style sheet parser garbage.
    const QString fill = QColor::isValidColor(m_selected) ? m_selected : QStringLiteral("transparent");
    m_swatch->setStyleSheet(
        QStringLiteral("background-color: %1; border: 2px solid #333333; border-radius: 4px;").arg(fill));
    // Shows the text as it is, even when it is no valid colour, because this is also what the
    // confirm button would emit.
    m_value->setText(m_selected);
}

} // namespace velmora
