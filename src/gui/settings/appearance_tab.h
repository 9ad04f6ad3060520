#pragma once

// The "外观" page of the settings window: the bar's font, background
// picture with blur and overlay, watermark and the three message colours,
// with the save it shares with the "显示" page.

#include "gui/settings/settings_tab.h"

#include <QImage>
#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QGridLayout;

namespace velmora {

namespace settings {
class ControlBindingTable;
}

class AppearanceTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("外观"); }
    QWidget* build() override;
    void load_from_config(const Config& config) override;
    // This page's fields; the display page writes its own.
    bool apply_to_config(Config& config, bool show_messages) override;
    // The save of both the appearance and the display page: apply, one
    // write, then announce and report.
    bool save_page() override;

    // The background path field is the one truth; the combo follows it.
    void sync_bg_preset_combo(const QString& path);
    void pick_background_image();
    void recrop_background_image();
    void clear_background_image();

    // Colour rows by type: "report", "warning", "custom_text".
    void open_color_picker(const QString& color_type);
    void reset_color(const QString& color_type);
    QString pending_color(const QString& color_type) const;

private:
    struct ColorRow
    {
        QString type;
        QString default_color;
        QString pending;
        QLabel* swatch = nullptr;
        QLabel* label = nullptr;
        QPushButton* change = nullptr;
    };

    // The controls that edit one configuration field each, as rows of the window's table.
    void bind_rows();
    void bind_font_and_picture_rows(settings::ControlBindingTable& table);
    void bind_watermark_size_row(settings::ControlBindingTable& table);
    void bind_color_row(settings::ControlBindingTable& table, ColorRow& color);
    QWidget* build_font_group();
    QWidget* build_background_group();
    QWidget* build_watermark_group();
    QWidget* build_color_group();
    void add_color_row(QGridLayout* grid, int row, const QString& label, ColorRow& color);
    ColorRow* color_row(const QString& color_type);
    void on_color_selected(const QString& color_type, const QString& color);
    void show_color(ColorRow& row);
    void on_bg_preset_changed(int index);
    void set_background_field(const QString& value, const QString& tooltip);
    // Crops a picture to the bar's pixel size; nothing when cancelled.
    std::optional<QImage> crop_background_image(const QString& src_path);
    // Stores a crop, puts its name into the field and reports failures; the
    // stored name or empty.
    QString store_background(const QString& src_path, const QImage& image, bool keep_source);
    bool shared_save_ready() const;

    QComboBox* m_font_family = nullptr;
    QComboBox* m_font_size = nullptr;
    QCheckBox* m_font_bold = nullptr;
    QCheckBox* m_font_italic = nullptr;
    QComboBox* m_bg_preset = nullptr;
    QLineEdit* m_bg_path = nullptr;
    QPushButton* m_bg_crop = nullptr;
    QSlider* m_blur = nullptr;
    QSlider* m_overlay = nullptr;
    QLineEdit* m_watermark_text = nullptr;
    QComboBox* m_watermark_font = nullptr;
    QCheckBox* m_watermark_auto = nullptr;
    QSpinBox* m_watermark_size = nullptr;
    QComboBox* m_watermark_position = nullptr;
    ColorRow m_colors[3];
};

} // namespace velmora
