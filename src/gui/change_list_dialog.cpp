/*
 * Builds the change list dialog and decides whether a start needs to show it.
 * show_changelog_if_needed() compares the version stored in the configuration with the running
 * one, has build_change_list_dialog() make the window, runs it modally and then stores the
 * version. The builder first creates all widgets, then measures the wrapped text at a fixed width
 * and derives the heights from it. That order matters, because label heights depend on both the
 * width and the polished style sheet fonts.
 */
#include "gui/change_list_dialog.h"

#include "base/logger.h"
#include "base/screen_geometry.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "gui/qt_light_theme.h"
#include "gui/screen_placement.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setStyleSheet(QStringLiteral("background-color: #e0e0e0; max-height: 1px;"));
    return line;
}

QLabel* wrapped_label(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(style);
    return label;
}

}

// Returns the dialog sized and placed but not shown. It does not delete itself on closing, so the
// caller deletes it unless the parent does so first.
QDialog* build_change_list_dialog(QWidget* parent, const QRect& screen, const QString& version,
    const QString& declaration, const QString& changes)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("更新说明"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog->setMinimumWidth(300);
    apply_light_palette(dialog, QStringLiteral("#f5f5f5"), QStringLiteral("#333333"));
    dialog->setStyleSheet(light_dialog_stylesheet(QStringLiteral("#f5f5f5")) + LIGHT_SCROLLBAR_QSS);

    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(12);
    layout->setContentsMargins(22, 16, 22, 14);

    auto* heading = new QLabel(QStringLiteral("更新说明  v%1").arg(version), dialog);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: #333333; "
                                          "padding-bottom: 2px; background-color: #f5f5f5;"));
    layout->addWidget(heading);
    layout->addWidget(separator(dialog));
    QLabel* declaration_label = wrapped_label(declaration,
        QStringLiteral("color: #B22222; font-weight: bold; font-size: 15px; line-height: 1.55; "
                       "padding: 8px 0 4px 0; margin: 0; background-color: #f5f5f5;"),
        dialog);
    layout->addWidget(declaration_label);
    layout->addWidget(separator(dialog));

    auto* scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("changeListScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The list is fixed to the inner width and wraps, so only vertical scrolling is needed.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    QLabel* list = wrapped_label(changes,
        QStringLiteral("font-size: 15px; color: #333333; line-height: 1.7; padding: 8px 2px; "
                       "background-color: #f5f5f5;"),
        scroll);
    scroll->setWidget(list);
    layout->addWidget(scroll);

    auto* ok = new QPushButton(QStringLiteral("确定"), dialog);
    ok->setMinimumSize(96, 36);
    ok->setStyleSheet(QStringLiteral("QPushButton { background-color: #4A90E2; color: white; border: none; "
                                     "border-radius: 4px; font-size: 14px; }"
                                     "QPushButton:hover { background-color: #357ABD; }"
                                     "QPushButton:pressed { background-color: #2E5F8F; }"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);

    // Sizing by the screen: a list too tall for it scrolls inside the dialog.
    // The labels' style sheet fonts count only once they are polished.
    dialog->ensurePolished();
    // The width leaves 48 px of the screen free within 360..560: a screen 1920 wide gives 560, one
    // 500 wide gives 452. The floor of 360 holds even on a narrower screen.
    const int dialog_width = std::min(560, std::max(360, screen.width() - 48));
    // 44 is the sum of the layout's left and right margins, 22 each, so a dialog of 560 leaves 516
    // for the text.
    const int inner_width = std::max(280, dialog_width - 44);
    declaration_label->setFixedWidth(inner_width);
    declaration_label->setMaximumHeight(declaration_label->heightForWidth(inner_width));
    list->setFixedWidth(inner_width);
    const int list_height = list->heightForWidth(inner_width);
    // The list gets its full height plus 16 until that passes 45 % of the screen, or 180 on a low
    // one. On a screen 1080 high, a list of 1000 is cut to 486 and scrolls, while a list of 50
    // takes just 66.
    int scroll_height = std::min(list_height + 16, std::max(180, int(screen.height() * 0.45)));
    scroll_height = std::max(scroll_height, std::min(96, list_height + 16));
    scroll->setFixedHeight(scroll_height);
    dialog->setFixedWidth(dialog_width);
    dialog->adjustSize();
    const int limit = int(screen.height() * 0.92);
    // The other widgets can still make the dialog too tall, and only the scroll area can give way.
    // On a screen 1080 high the limit is 993: a dialog of 1050 takes 1050 - 993 + 8 = 65 from the
    // scroll area, so 486 becomes 421. It keeps at least 100.
    if (dialog->height() > limit) {
        scroll->setFixedHeight(std::max(100, scroll_height - (dialog->height() - limit + 8)));
        dialog->adjustSize();
    }
    // Centring needs the final size, so it comes after the last adjustSize().
    dialog->move(screens::center_top_left_on_screen(dialog->width(), dialog->height(), screen));
    return dialog;
}

bool show_changelog_if_needed(QWidget* window, Config& config)
{
    try {
        if (config.gui_config().last_seen_changelog_version == APP_VERSION)
            return false;
        // exec() runs its own event loop, in which the parent may be destroyed and take the dialog
        // with it. The guarded pointer is then null, and the delete below does nothing instead of
        // freeing it twice.
        QPointer<QDialog> dialog
            = build_change_list_dialog(window, available_geometry_for(window), APP_VERSION,
                APP_DECLARATION_TEXT.join(QLatin1Char('\n')), CHANGELOG_TEXT.join(QLatin1Char('\n')));
        dialog->exec();
        delete dialog.data();
        // However it was closed, this version's list counts as seen.
        config.update([](ConfigState& st) { st.gui_config.last_seen_changelog_version = APP_VERSION; });
        config.save_config();
        log_debug(QStringLiteral("已记录更新说明已读版本: %1").arg(APP_VERSION));
        return true;
    } catch (const std::exception& e) {
        // A std::exception from any step is logged and reported as false, so it does not reach the
        // caller.
        log_error(QStringLiteral("显示更新说明失败: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

}
