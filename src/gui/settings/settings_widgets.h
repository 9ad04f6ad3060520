#pragma once

// Building blocks every settings tab uses: the scroll area that never widens
// the window, the tab bar whose tabs are as wide as their titles, and the
// helpers that prepare a tab body, a card and a save row.

#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>

#include <functional>

class QGroupBox;
class QPushButton;
class QVBoxLayout;
class QBoxLayout;

namespace velmora::settings {

class ContentWidthTabBar : public QTabBar
{
    Q_OBJECT

public:
    static constexpr int PAD_H = 20;
    static constexpr int PAD_V = 14;
    static constexpr int GAP = 4;

    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override;
};

// The window's tab widget: content-wide tabs that never shrink their titles,
// with scroll buttons when they do not fit.
class SettingsNotebook : public QTabWidget
{
    Q_OBJECT

public:
    explicit SettingsNotebook(QWidget* parent = nullptr);
};

// Its body follows the viewport's width, so no text can ask the dialog for
// more room than it has.
class FittingScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit FittingScrollArea(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

struct TabShell
{
    FittingScrollArea* scroll = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* layout = nullptr;
};

// A scroll area and a prepared body with the tab margins; the tab puts the
// body into the scroll area once it is filled (scroll->setWidget(body)).
TabShell make_settings_tab_shell();
void prepare_scroll_body(QWidget* body);
QGroupBox* prep_groupbox(QGroupBox* group);
QWidget* prep_card_block(QWidget* block = nullptr);
// A centred "保存" button under a tab's controls.
QPushButton* add_tab_save_row(QBoxLayout* layout, const std::function<void()>& on_save);

} // namespace velmora::settings
