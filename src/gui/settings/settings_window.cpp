/*
 * Builds the settings dialog, fits it to the screen and drives the timers that refresh its status
 * pages. Construction creates the first tab and the button row; the other six tabs come either at
 * once or later through complete_secondary_tabs(). Pages are appended to m_tabs and to the
 * notebook together, so one index serves both. Building runs with painting off and widget styles
 * held back, and the caller turns painting on again once fonts are set. Showing the window refits
 * it and starts the timer its current page needs; hiding it stops both timers.
 */
#include "gui/settings/settings_window.h"

#include "gui/settings/control_binding.h"

#include "gui/main_window.h"
#include "gui/qt_light_theme.h"
#include "gui/screen_placement.h"
#include "gui/settings/about_tab.h"
#include "gui/settings/advanced_tab.h"
#include "gui/settings/appearance_tab.h"
#include "gui/settings/audio_tab.h"
#include "gui/settings/data_source_tab.h"
#include "gui/settings/display_tab.h"
#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"
#include "gui/settings/status_tab.h"

#include "base/logger.h"
#include "base/screen_geometry.h"
#include "config/config.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace velmora {

using namespace settings;

// The limits stay 40 px inside the available area and the starting height leaves 100 px free. On
// an area 768 px high the limit is 728 and the starting height min(800, 668) = 668; from 900 px
// upward it is 800.
SettingsWindowSize initial_settings_window_size(const QRect& screen)
{
    SettingsWindowSize s;
    s.max_width = std::min(SETTINGS_MAX_WIDTH, screen.width() - 40);
    s.max_height = screen.height() - 40;
    s.min_width = SETTINGS_MIN_WIDTH;
    s.size = QSize(std::min(SETTINGS_DEFAULT_WIDTH, s.max_width), std::min(800, screen.height() - 100));
    return s;
}

// Keeps the current size where it still fits. A width over the limit, or more than 8 px above the
// default, falls back to the default width, while a height is cut only when it exceeds the limit,
// for example from 1000 to 728 on an area 768 px high.
SettingsWindowSize adjusted_settings_window_size(const QRect& screen, const QSize& current)
{
    SettingsWindowSize s;
    s.max_width = std::min(SETTINGS_MAX_WIDTH, screen.width() - 40);
    s.max_height = screen.height() - 40;
    // On a screen narrower than 500 px the minimum gives way.
    s.min_width = std::min(SETTINGS_MIN_WIDTH, s.max_width);
    s.size = current;
    if (current.width() > s.max_width || current.width() > SETTINGS_DEFAULT_WIDTH + 8)
        s.size.setWidth(std::min(SETTINGS_DEFAULT_WIDTH, s.max_width));
    if (current.height() > s.max_height)
        s.size.setHeight(s.max_height);
    return s;
}

SettingsWindow::SettingsWindow(Config& config, QWidget* parent, SettingsWindowOptions options)
    : QDialog(parent)
    , m_config(config)
    , m_options(options)
    , m_defer_secondary_tabs(options.defer_secondary_tabs)
    , m_secondary_tabs_ready(!options.defer_secondary_tabs)
{
    m_status_refresh_timer.setInterval(m_options.status_refresh_ms);
    m_custom_source_status_timer.setInterval(m_options.status_refresh_ms);
    connect(&m_status_refresh_timer, &QTimer::timeout, this, &SettingsWindow::on_status_refresh_tick);
    // start_page_timers() runs this timer only for the advanced page, so the handler does not look
    // at the current index. tab() gives null while that page is not built.
    connect(&m_custom_source_status_timer, &QTimer::timeout, this, [this] {
        if (SettingsTab* t = tab(ADVANCED_TAB))
            t->refresh_status();
    });
    setup_ui();
    // Wiring waits until all seven tabs exist and hold their loaded values. With deferred tabs
    // complete_secondary_tabs() does it instead.
    if (m_secondary_tabs_ready)
        wire_dirty_tracking();
    // Single shot: one start leads to at most one perform_auto_save(), and starting it again while
    // it runs begins the delay anew.
    m_auto_save_timer.setSingleShot(true);
    m_auto_save_timer.setInterval(m_options.auto_save_delay_ms);
    connect(&m_auto_save_timer, &QTimer::timeout, this, &SettingsWindow::perform_auto_save);
}

SettingsWindow::~SettingsWindow() = default;

// Null without a parent and also when the parent is some other kind of widget, so callers must
// check.
MainWindow* SettingsWindow::main_window() const
{
    return qobject_cast<MainWindow*>(parentWidget());
}

// Any index without a built tab gives null: -1 from an empty notebook, or 1 to 6 while the
// secondary tabs are still deferred.
SettingsTab* SettingsWindow::tab(int index) const
{
    return index >= 0 && index < int(m_tabs.size()) ? m_tabs[std::size_t(index)].get() : nullptr;
}

// The parent decides which screen counts, because the dialog is centred over it.
QRect SettingsWindow::reference_screen() const
{
    return available_geometry_for(parentWidget() ? parentWidget() : this);
}

void SettingsWindow::setup_ui()
{
    setWindowTitle(QStringLiteral("设置"));
    setModal(false);
    const SettingsWindowSize size = initial_settings_window_size(reference_screen());
    setMinimumSize(size.min_width, 300);
    setMaximumSize(size.max_width, size.max_height);
    resize(size.size);

    build_with_styles_deferred([&] {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 8, 10, 10);
        layout->setSpacing(6);
        m_notebook = new SettingsNotebook(this);
        layout->addWidget(m_notebook, 1);

        add_tab(std::make_unique<AppearanceTab>(*this));
        if (!m_defer_secondary_tabs)
            create_secondary_tabs();
        create_bottom_buttons(layout);
        if (!m_defer_secondary_tabs)
            tighten_horizontal_hints();
    });
    apply_window_chrome();
    // Must follow the style flush and the window's own style sheet, since it reads the font each
    // widget ended up with.
    apply_settings_font();
    setUpdatesEnabled(true);
    adjust_window_to_screen();
    // Connected last: the first page added to an empty QTabWidget becomes current and emits
    // currentChanged, which would run start_page_timers() during construction. showEvent() makes
    // that first call instead.
    connect(m_notebook, &QTabWidget::currentChanged, this, &SettingsWindow::on_settings_tab_changed);
}

// On success painting is still off when this returns, so the caller can finish fonts without a
// visible intermediate state and must then call setUpdatesEnabled(true). If `build` throws, both
// the style deferral and the paint block are undone here before the exception goes on.
void SettingsWindow::build_with_styles_deferred(const std::function<void()>& build)
{
    setUpdatesEnabled(false);
    begin_defer_widget_styles();
    try {
        build();
    } catch (...) {
        flush_deferred_widget_styles();
        setUpdatesEnabled(true);
        throw;
    }
    flush_deferred_widget_styles();
}

// Both appends happen here so that positions in m_tabs and in the notebook stay equal. Loading
// comes after build(), because the controls it fills must exist.
void SettingsWindow::add_tab(std::unique_ptr<SettingsTab> tab)
{
    QWidget* page = tab->build();
    const QString title = tab->title();
    m_tabs.push_back(std::move(tab));
    m_notebook->addTab(page, title);
    m_tabs.back()->load_from_config(m_config);
}

// The order must match TabIndex from DISPLAY_TAB to ABOUT_TAB: positions come from appending after
// the appearance page, and tab(AUDIO_TAB) simply takes element 2.
void SettingsWindow::create_secondary_tabs()
{
    add_tab(std::make_unique<DisplayTab>(*this));
    add_tab(std::make_unique<AudioTab>(*this));
    add_tab(std::make_unique<DataSourceTab>(*this));
    add_tab(std::make_unique<StatusTab>(*this));
    add_tab(std::make_unique<AdvancedTab>(*this));
    add_tab(std::make_unique<AboutTab>(*this));
}

// Calling it again does nothing, as does calling it on a window that was built whole. The ready
// flag is set only at the end, after the build, the fonts and the tracking.
void SettingsWindow::complete_secondary_tabs()
{
    if (m_secondary_tabs_ready)
        return;
    build_with_styles_deferred([this] {
        create_secondary_tabs();
        tighten_horizontal_hints();
    });
    apply_settings_font();
    setUpdatesEnabled(true);
    wire_dirty_tracking();
    m_secondary_tabs_ready = true;
    m_defer_secondary_tabs = false;
}

void SettingsWindow::create_bottom_buttons(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(6);
    auto* restore = new QPushButton(QStringLiteral("恢复默认"), this);
    set_widget_style(restore, STYLE_SECONDARY_BTN);
    connect(restore, &QPushButton::clicked, this, &SettingsWindow::restore_default_and_confirm);
    row->addWidget(restore);
    row->addStretch();
    m_auto_save_cb = new QCheckBox(QStringLiteral("自动保存"), this);
    m_auto_save_cb->setObjectName(QStringLiteral("auto_save_settings_cb"));
    set_widget_style(m_auto_save_cb, STYLE_CHECKBOX_SMALL);
    // The appearance page has already loaded by the time this box is created and bound, so its
    // first state is set by hand.
    m_auto_save_cb->setChecked(m_config.gui_config().auto_save_settings);
    m_auto_save_cb->setToolTip(QStringLiteral("修改后约 0.8 秒自动写入配置；关闭窗口时不再询问是否保存。"));
    row->addWidget(m_auto_save_cb);
    // Reloaded and stored with the appearance page; quiet, so a reload
    // neither marks the window nor starts a save.
    settings::ControlBinding auto_save = settings::check_row(
        m_auto_save_cb, m_auto_save_cb->objectName(), QStringLiteral("GUI_CONFIG.auto_save_settings"),
        APPEARANCE_TAB, [](const ConfigState& s) { return s.gui_config.auto_save_settings; },
        [](ConfigState& s, bool on) { s.gui_config.auto_save_settings = on; });
    auto_save.quiet = true;
    settings::table_of(this).add(std::move(auto_save));
    auto* save_page = new QPushButton(QStringLiteral("保存当前页"), this);
    set_widget_style(save_page, STYLE_SECONDARY_BTN);
    connect(save_page, &QPushButton::clicked, this, &SettingsWindow::save_current_tab_settings);
    row->addWidget(save_page);
    auto* save_all = new QPushButton(QStringLiteral("保存全部"), this);
    set_widget_style(save_all, STYLE_SAVE_BTN);
    connect(save_all, &QPushButton::clicked, this, [this] { save_all_settings(true); });
    row->addWidget(save_all);
    auto* cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    set_widget_style(cancel_btn, STYLE_CANCEL_BTN);
    connect(cancel_btn, &QPushButton::clicked, this, &SettingsWindow::cancel);
    row->addWidget(cancel_btn);
    layout->addLayout(row);
}

// Keeps long texts from forcing the window wider than its limits. Runs once all pages exist, as it
// searches the whole dialog.
void SettingsWindow::tighten_horizontal_hints()
{
    const int wide = SETTINGS_DEFAULT_WIDTH - 80;
    for (QLabel* label : findChildren<QLabel*>()) {
        if (!label->wordWrap()) {
            // Plain labels that fit stay as they are. Rich text is skipped too, because measuring
            // it would count the markup as visible characters.
            const QFontMetrics metrics(label->font());
            if (label->textFormat() == Qt::RichText || metrics.horizontalAdvance(label->text()) <= wide)
                continue;
            label->setWordWrap(true);
        }
        label->setMinimumWidth(0);
        // With the Ignored policy the label's text width no longer counts in the layout; it takes
        // what is there and wraps.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        edit->setMinimumWidth(0);
        edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    for (FittingScrollArea* area : findChildren<FittingScrollArea*>())
        area->setMinimumWidth(0);
}

void SettingsWindow::apply_window_chrome()
{
    apply_light_palette(this, COLOR_PAGE_BG, COLOR_TEXT);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(COLOR_PAGE_BG));
    palette.setColor(QPalette::Base, QColor(COLOR_INPUT_BG));
    for (const auto role : { QPalette::AlternateBase, QPalette::Button, QPalette::Light, QPalette::Midlight })
        palette.setColor(role, QColor(COLOR_CARD_BG));
    setPalette(palette);
    setAttribute(Qt::WA_StyledBackground, true);
    // Between equally specific rules the later one wins in a Qt style sheet, so the order of these
    // pieces matters.
    setStyleSheet(QStringLiteral("QDialog { background-color: #F3F1ED; }")
        + light_dialog_stylesheet(COLOR_PAGE_BG) + QString::fromLatin1(LIGHT_SCROLLBAR_QSS) + STYLE_TAB_WIDGET
        + STYLE_CLEAR_CHILD_BG
        + QStringLiteral("QCheckBox, QRadioButton { spacing: 8px; background-color: transparent; }"));
}

void SettingsWindow::apply_settings_font()
{
    // Widgets whose style sheet sets a size get their font from the style
    // sheet, not from the window, so the family is set on each of them.
    const QString family = settings_font_family();
    if (family.isEmpty())
        return;
    QList<QWidget*> widgets = findChildren<QWidget*>();
    // The window comes first: children that inherit their font then already have the family and
    // are skipped below.
    widgets.prepend(this);
    for (QWidget* w : widgets) {
        // Polishing applies the style sheet, so font() returns the final size. Only the family is
        // changed on that copy, which keeps the size.
        w->ensurePolished();
        if (w->font().family() == family)
            continue;
        QFont f = w->font();
        f.setFamily(family);
        w->setFont(f);
    }
}

void SettingsWindow::adjust_window_to_screen()
{
    const QRect screen = reference_screen();
    const SettingsWindowSize s = adjusted_settings_window_size(screen, size());
    setMinimumWidth(s.min_width);
    setMaximumWidth(s.max_width);
    setMaximumHeight(s.max_height);
    // Must come before the placement, which reads width() and height(). With a parent frame at x =
    // 100, 1200 px wide, and a dialog of 600 px, x becomes 100 + 300 = 400.
    resize(s.size);
    QPoint corner;
    if (QWidget* parent = parentWidget()) {
        const QRect frame = parent->frameGeometry();
        const int x = frame.x() + (frame.width() - width()) / 2;
        const int y = frame.y() + (frame.height() - height()) / 2;
        corner = screens::clamp_top_left_to_screen(x, y, width(), height(), screen, 10);
    } else {
        corner = screens::center_top_left_on_screen(width(), height(), screen);
    }
    move(corner);
}

void SettingsWindow::reload_controls_from_config()
{
    for (const auto& t : m_tabs)
        t->load_from_config(m_config);
    // Cleared last, so a mark set by controls changing during the load does not remain.
    clear_settings_dirty();
}

void SettingsWindow::update_weather_image(const QVariantMap& weather_data)
{
    Q_UNUSED(weather_data);
}

void SettingsWindow::cancel()
{
    try {
        // Values only in memory (tests, sign-ins, a failed write) give way to the stored ones.
        m_config.load_config();
        reload_controls_from_config();
    } catch (const std::exception& e) {
        log_error(QStringLiteral("取消时恢复配置失败: %1").arg(QString::fromUtf8(e.what())));
    }
    // Set before close(), which delivers the close event at once. It is reached after a failed
    // reload too, so cancelling closes the window either way.
    m_closing_without_prompt = true;
    close();
}

// ---- page timers ---------------------------------------------------------------------------

void SettingsWindow::start_page_timers(int index, bool refresh_now)
{
    // At most one of the two timers runs after this call, and a page without live status stops
    // both. `refresh_now` fills the page at once instead of leaving it unchanged until the first
    // tick, 2 seconds with the default options.
    if (index == DATA_SOURCE_TAB || index == STATUS_TAB) {
        // start() on a running timer would restart its interval, so switching between the two
        // status pages leaves the rhythm alone.
        if (!m_status_refresh_timer.isActive())
            m_status_refresh_timer.start();
        if (refresh_now)
            if (SettingsTab* t = tab(index))
                t->refresh_status();
    } else {
        m_status_refresh_timer.stop();
    }
    if (index == ADVANCED_TAB) {
        if (!m_custom_source_status_timer.isActive())
            m_custom_source_status_timer.start();
        if (refresh_now)
            if (SettingsTab* t = tab(index))
                t->refresh_status();
    } else {
        m_custom_source_status_timer.stop();
    }
}

void SettingsWindow::on_settings_tab_changed(int index)
{
    start_page_timers(index, true);
}

void SettingsWindow::on_status_refresh_tick()
{
    if (!isVisible())
        return;
    const int index = m_notebook->currentIndex();
    if (index == DATA_SOURCE_TAB || index == STATUS_TAB)
        if (SettingsTab* t = tab(index))
            t->refresh_status();
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Repeated at each show, because the screen or the parent's position may have changed while
    // the window was hidden.
    adjust_window_to_screen();
    start_page_timers(m_notebook->currentIndex(), true);
}

void SettingsWindow::hideEvent(QHideEvent* event)
{
    // Nothing polls while the window is hidden; showEvent() starts the right timer again.
    m_status_refresh_timer.stop();
    m_custom_source_status_timer.stop();
    QDialog::hideEvent(event);
}

} // namespace velmora
