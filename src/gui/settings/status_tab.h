#pragma once

// The "数据源状态" page of the settings window: one card per endpoint with
// its status word and a strip of one mark per minute the page was shown.

#include "gui/settings/settings_tab.h"
#include "gui/settings/status_cards.h"

#include <QMap>
#include <QStringList>
#include <QVector>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace velmora {

class StatusTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("数据源状态"); }
    QWidget* build() override;
    void refresh_status() override;

    // What the page shows, for tests and tools.
    QStringList card_urls() const { return m_order; }
    QString card_title(const QString& url) const;
    QString card_status_text(const QString& url) const;
    QString card_status_color(const QString& url) const;
    QVector<MinuteMark> card_strip(const QString& url) const;
    bool shows_empty_label() const { return m_empty_label != nullptr; }

private:
    struct Card
    {
        QFrame* frame = nullptr;
        QLabel* title_label = nullptr;
        QLabel* status_label = nullptr;
        QVector<QFrame*> bars;
        QVector<MinuteMark> drawn;
        QString title;
        QString word;
        QString color;
    };

    void update_cards();
    void clear_cards();
    Card* create_card(const QString& url);
    void update_card(
        Card& card, const QString& title, const StatusChip& chip, const QVector<MinuteMark>& strip);
    void take_layout_items();

    QVBoxLayout* m_cards_layout = nullptr;
    QWidget* m_cards_container = nullptr;
    QLabel* m_empty_label = nullptr;
    QMap<QString, Card> m_cards;
    QStringList m_order;
    StatusHistory m_history;
};

}
