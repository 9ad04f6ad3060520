// The background picture choice of the appearance page: the built-in combo
// mirrors the path field, and picking or re-cropping a picture writes its
// files at once while the configuration follows only on save.

#include "gui/images/builtin_backgrounds.h"
#include "gui/settings/appearance_background.h"
#include "gui/settings/appearance_tab.h"
#include "gui/settings/display_tab.h"
#include "gui/settings/settings_window.h"
#include "gui/settings/tab_controls.h"

#include "base/logger.h"
#include "config/config.h"
#include "gui/qt_light_theme.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace velmora {

using namespace settings;

namespace {

// Separates a picture the user brought from a blank field or a built-in choice; the handlers below
// use it to decide whether the current field may be kept.
bool is_user_picture(const QString& value)
{
    return !value.trimmed().isEmpty() && !is_builtin_background(value);
}

}

// An explicit tooltip wins; otherwise a built-in value shows its display name, and anything else
// clears the tooltip so that the previous picture's text does not linger. The combo is not touched
// here, so callers follow up with sync_bg_preset_combo.
void AppearanceTab::set_background_field(const QString& value, const QString& tooltip)
{
    m_bg_path->setText(value);
    if (!tooltip.isEmpty())
        m_bg_path->setToolTip(tooltip);
    else if (is_builtin_background(value))
        m_bg_path->setToolTip(QStringLiteral("内置：%1").arg(builtin_display_name(value)));
    else
        m_bg_path->setToolTip(QString());
}

void AppearanceTab::sync_bg_preset_combo(const QString& path)
{
    if (!m_bg_preset)
        return;
    const QString value = path.trimmed();
    {
        // Changing the index would emit the combo's change signal, and a handler such as
        // on_bg_preset_changed could then open the picture dialog during a mere update.
        const QSignalBlocker block(m_bg_preset);
        // Index 0 stands for no picture and the last index for a user picture. select_combo_data
        // selects a built-in entry as part of the test, so on success neither branch runs; on
        // failure the combo falls back to index 0.
        if (value.isEmpty() || (is_builtin_background(value) && !select_combo_data(m_bg_preset, value)))
            m_bg_preset->setCurrentIndex(0);
        else if (!is_builtin_background(value))
            m_bg_preset->setCurrentIndex(m_bg_preset->count() - 1);
    }
    m_bg_crop->setEnabled(!value.isEmpty());
}

void AppearanceTab::on_bg_preset_changed(int index)
{
    if (index == m_bg_preset->count() - 1) {
        // With a user picture already in the field, the last entry just keeps it. Otherwise the
        // dialog opens, and pick_background_image updates the combo itself, hence the early
        // return.
        if (!is_user_picture(m_bg_path->text())) {
            pick_background_image();
            return;
        }
    } else if (index == 0) {
        set_background_field(QString(), {});
    } else {
        set_background_field(m_bg_preset->itemData(index).toString(), {});
    }
    sync_bg_preset_combo(m_bg_path->text());
}

void AppearanceTab::pick_background_image()
{
    const auto& choose = appearance_dialogs().choose_picture;
    const QString picked = choose ? choose(&window()) : QString();
    std::optional<QImage> image;
    if (!picked.isEmpty())
        image = crop_background_image(picked);
    // A cancelled choice, an unset chooser and a cancelled crop all end here. The combo may
    // already stand on the last entry, so it is set back from the field: after a built-in choice
    // and a cancel, the field is empty and the combo returns to index 0.
    if (!image) {
        // A built-in choice is not brought back; a user picture stays.
        if (!is_user_picture(m_bg_path->text()))
            set_background_field(QString(), {});
        sync_bg_preset_combo(m_bg_path->text());
        return;
    }
    // The result can be ignored: on failure store_background has told the user and left the field
    // alone, so the sync below shows the earlier choice again.
    store_background(picked, *image, false);
    sync_bg_preset_combo(m_bg_path->text());
}

void AppearanceTab::recrop_background_image()
{
    const QString value = m_bg_path->text().trimmed();
    if (value.isEmpty()) {
        show_info(&window(), QStringLiteral("提示"), QStringLiteral("请先选择背景图后再裁切。"));
        return;
    }
    QString source;
    bool keep_source = true;
    if (is_builtin_background(value)) {
        // A re-cropped built-in picture becomes a user picture, because store_background puts the
        // stored name into the field.
        source = resolve_background_image_file(value);
        if (source.isEmpty()) {
            show_critical(&window(), QStringLiteral("错误"), QStringLiteral("找不到内置背景图文件。"));
            return;
        }
        keep_source = false;
    } else {
        source
            = resolve_custom_background_source(value, window().config().gui_config().background_image_path);
        if (source.isEmpty()) {
            show_critical(&window(), QStringLiteral("错误"),
                QStringLiteral(
                    "找不到可裁切的原图。请重新「选择…」上传图片（上传时会保留原图供再次裁切）。"));
            return;
        }
    }
    const std::optional<QImage> image = crop_background_image(source);
    if (!image)
        return;
    store_background(source, *image, keep_source);
    sync_bg_preset_combo(m_bg_path->text());
}

// Empties the field and the combo only; picture files already stored stay on disk.
void AppearanceTab::clear_background_image()
{
    set_background_field(QString(), {});
    sync_bg_preset_combo(QString());
}

std::optional<QImage> AppearanceTab::crop_background_image(const QString& src_path)
{
    SettingsWindow& w = window();
    QSize fields;
    if (const auto* display = dynamic_cast<const DisplayTab*>(w.tab(SettingsWindow::DISPLAY_TAB)))
        fields = display->pending_window_size();
    QSize bar;
    if (QWidget* main = w.parentWidget())
        bar = main->size();
    const GUIConfig gui = w.config().gui_config();
    // Three candidates go in: the size still being edited on the display page, the main window's
    // current size and the configured size. A missing page or parent leaves its QSize invalid.
    const QSize size = background_crop_size(fields, bar, QSize(gui.window_width, gui.window_height));
    const auto& crop = appearance_dialogs().crop_file;
    if (!crop)
        return std::nullopt;
    std::optional<QImage> image = crop(&w, src_path, size.width(), size.height());
    if (!image || image->isNull())
        return std::nullopt;
    // The caller gets exactly the computed size, even if that means stretching: a 900x100 crop for
    // a 1000x100 target is widened without regard to its proportions.
    if (image->size() != size)
        return image->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image->copy();
}

// Returns the stored name, or an empty string on failure. The field changes only after the files
// were stored, so a failed attempt keeps the previous choice.
QString AppearanceTab::store_background(const QString& src_path, const QImage& image, bool keep_source)
{
    try {
        const StoredBackground stored = store_background_image(src_path, image, keep_source);
        if (stored.png_write_failed) {
            show_critical(&window(), QStringLiteral("错误"), QStringLiteral("保存裁切后的背景图失败"));
            return {};
        }
        // Thrown so that a reported error shares the logging and message below with exceptions
        // from the storing itself.
        if (!stored.error.isEmpty())
            throw std::runtime_error(stored.error.toStdString());
        log_info(QStringLiteral("已保存自定义背景(裁切): %1")
                     .arg(user_backgrounds_dir() + QStringLiteral("/") + stored.name));
        set_background_field(stored.name, QStringLiteral("自定义：%1").arg(stored.name));
        return stored.name;
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        log_error(QStringLiteral("保存背景图失败: %1").arg(what));
        show_critical(&window(), QStringLiteral("错误"), QStringLiteral("保存背景图失败: %1").arg(what));
        return {};
    }
}

} // namespace velmora
