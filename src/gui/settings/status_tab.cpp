/*
 * Draws one card per endpoint and keeps the cards in step with the feed state. build() creates the
 * page with an empty card container; each refresh_status() then queries both status maps, removes
 * cards whose endpoint has gone, creates missing ones and updates the rest in place. Cards are
 * keyed by URL, m_order remembers the order last laid out, and m_history keeps the minute marks
 * apart from the cards, so deleting a card loses no history. Marks are taken during a refresh, so
 * a minute without one leaves no mark.
 */
#include "gui/settings/status_tab.h"

#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"
#include "gui/settings/settings_window.h"
#include "gui/settings/status_queries.h"

#include "base/clock.h"
#include "base/logger.h"
#include "config/config.h"
#include "config/source_names.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

using namespace settings;

namespace {

QString bar_style(MinuteMark mark)
{
    switch (mark) {
    case MinuteMark::Ok:
        return QStringLiteral("background: #2ECC71; border-radius: 2px;");
    case MinuteMark::Bad:
        return QStringLiteral("background: #E74C3C; border-radius: 2px;");
    // None leaves the switch and takes the grey below, the same look that a new bar starts with.
    case MinuteMark::None:
        break;
    }
    return QStringLiteral("background: #DDE2E6; border-radius: 2px;");
}

QString status_style(const QString& color)
{
    return QStringLiteral("font-size: 13px; color: %1;").arg(color);
}

}

QWidget* StatusTab::build()
{
    TabShell shell = make_settings_tab_shell();
    shell.scroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; background: #F3F1ED; }"));
    auto* title = new QLabel(QStringLiteral("服务器状态"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 20px; color: #1F2937;"));
    shell.layout->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("每分钟记录一次，最多最近 60 分钟"));
    hint->setWordWrap(true);
    set_widget_style(hint, STYLE_HINT);
    shell.layout->addWidget(hint);
    m_cards_container = new QWidget;
    m_cards_container->setObjectName(QStringLiteral("data_source_status_cards_container"));
    m_cards_layout = new QVBoxLayout(m_cards_container);
    m_cards_layout->setContentsMargins(0, 6, 0, 0);
    m_cards_layout->setSpacing(10);
    shell.layout->addWidget(m_cards_container);
    shell.layout->addStretch();
    // The scroll area takes ownership of the body, so the returned widget carries the whole page.
    shell.scroll->setWidget(shell.body);
    return shell.scroll;
}

void StatusTab::refresh_status()
{
    // An exception may stop the update halfway. It is logged and goes no further, and the next
    // refresh works from the maps again.
    try {
        update_cards();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("更新数据源健康状态失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

void StatusTab::update_cards()
{
    // Before build() has run there is no layout to fill, so a refresh does nothing.
    if (!m_cards_layout)
        return;
    const StatusQueries queries = status_queries_for(window());
    const QMap<QString, QString> status = queries.connection_status();
    const QMap<QString, QVariantMap> health = queries.health_snapshot();
    const QStringList urls = status_card_urls(status, health);
    if (urls.isEmpty()) {
        // A placeholder already on screen without cards is left alone, so repeated empty refreshes
        // do not recreate it. Queries that fail also answer empty and lead here.
        if (!m_cards.isEmpty() || !m_empty_label) {
            clear_cards();
            m_empty_label = new QLabel(QStringLiteral("暂无可展示的数据源状态"));
            m_empty_label->setStyleSheet(QStringLiteral("font-size: 15px; color: #8A8A8A; padding: 8px 0;"));
            m_cards_layout->addWidget(m_empty_label);
        }
        return;
    }
    if (m_empty_label) {
        m_cards_layout->removeWidget(m_empty_label);
        delete m_empty_label;
        m_empty_label = nullptr;
    }
    // keys() returns a copy, which makes it possible to take entries out of m_cards inside the
    // loop.
    for (const QString& url : m_cards.keys()) {
        if (urls.contains(url))
            continue;
        Card card = m_cards.take(url);
        m_cards_layout->removeWidget(card.frame);
        delete card.frame;
    }
    // Removed endpoints are dropped from the old order before comparing, since their frames have
    // already left the layout. With a, b, c on screen and b gone, the kept order a, c equals the
    // new list and no new layout is needed; a changed order or an added endpoint does need one.
    QStringList kept;
    for (const QString& url : m_order)
        if (m_cards.contains(url))
            kept << url;
    m_order = kept;
    bool rebuild = m_order != urls;

    const Config& config = window().config();
    const QString custom = config.custom_data_source_url();
    const QString mode = config.ws_config().nerith_endpoint_mode;
    // Read once before the loop, so that all endpoints of this pass are recorded under the same
    // minute.
    const QString minute = clock::now().toLocalTime().toString(QStringLiteral("yyyyMMddHHmm"));
    for (const QString& url : urls) {
        const QVariantMap record = health.value(url);
        QString name = get_source_name(url, custom);
        if (name.isEmpty())
            name = url;
        const QString title
            = compact_source_label(url, name, record.value(QStringLiteral("connect_host")).toString(), mode);
        const EndpointView view = endpoint_view(url, status, record);
        const StatusChip chip = status_chip(view.connection_state, view.heartbeat_state);
        // Recording comes before strip() below, so the card already shows the mark of the current
        // minute.
        m_history.record(url, minute, minute_mark(view));
        // The pointer is used within this round of the loop only; a later create_card() inserts
        // into m_cards and could move entries.
        Card* card = m_cards.contains(url) ? &m_cards[url] : nullptr;
        if (!card) {
            card = create_card(url);
            rebuild = true;
        }
        update_card(*card, title, chip, m_history.strip(url));
    }
    if (rebuild) {
        // The slots are emptied and refilled in the order of urls, with the stretch last so that
        // the cards stay at the top. Each URL has a card by now, as the loop above created the
        // missing ones.
        take_layout_items();
        for (const QString& url : urls)
            m_cards_layout->addWidget(m_cards[url].frame);
        m_cards_layout->addStretch();
        // Stored last: if an exception cuts the pass short, m_order still differs from the same
        // list next time and the layout is done again.
        m_order = urls;
    } else {
        bool has_stretch = false;
        for (int i = 0; i < m_cards_layout->count(); ++i)
            has_stretch = has_stretch || m_cards_layout->itemAt(i)->spacerItem();
        if (!has_stretch)
            m_cards_layout->addStretch();
    }
}

void StatusTab::take_layout_items()
{
    // The cards stay; only their layout slots and the stretch go.
    while (QLayoutItem* item = m_cards_layout->takeAt(0))
        delete item;
}

void StatusTab::clear_cards()
{
    if (!m_cards_layout)
        return;
    // Deleting a frame also deletes its labels and bars, which are its children.
    for (Card& card : m_cards) {
        m_cards_layout->removeWidget(card.frame);
        delete card.frame;
    }
    m_cards.clear();
    m_order.clear();
    // The label leaves the layout and is deleted here, so the loop below does not meet it again.
    if (m_empty_label) {
        m_cards_layout->removeWidget(m_empty_label);
        delete m_empty_label;
        m_empty_label = nullptr;
    }
    while (QLayoutItem* item = m_cards_layout->takeAt(0)) {
        // For the stretch widget() is null, and deleting null does nothing.
        delete item->widget();
        delete item;
    }
}

StatusTab::Card* StatusTab::create_card(const QString& url)
{
    Card card;
    card.frame = new QFrame(m_cards_container);
    card.frame->setStyleSheet(
        QStringLiteral("QFrame { background: #F7F5F1; border: 1px solid #E5E2DC; border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(card.frame);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    auto* top = new QHBoxLayout;
    card.title_label = new QLabel(card.frame);
    // QLabel is a QFrame, so the card's style sheet rule would also give the labels a border and
    // background; their own style switches both off.
    card.title_label->setStyleSheet(QStringLiteral(
        "font-weight: bold; font-size: 14px; color: #1F2937; border: none; background: transparent;"));
    top->addWidget(card.title_label);
    top->addStretch();
    card.status_label = new QLabel(card.frame);
    top->addWidget(card.status_label);
    layout->addLayout(top);
    auto* strip = new QHBoxLayout;
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(2);
    for (int i = 0; i < kStatusStripMarks; ++i) {
        auto* bar = new QFrame(card.frame);
        bar->setFixedSize(5, 14);
        bar->setStyleSheet(bar_style(MinuteMark::None));
        strip->addWidget(bar);
        // bars and drawn run in parallel: drawn[i] names the mark that bars[i] is styled for, and
        // update_card() trusts it when it skips a bar.
        card.bars << bar;
        card.drawn << MinuteMark::None;
    }
    strip->addStretch();
    layout->addLayout(strip);
    // This appends after an existing stretch; the caller lays out all cards again after a
    // creation, which puts the frame in its place.
    m_cards_layout->addWidget(card.frame);
    // Returns the address of the stored copy, not of the local card, so that updates reach the
    // map.
    return &(m_cards[url] = card);
}

void StatusTab::update_card(
    Card& card, const QString& title, const StatusChip& chip, const QVector<MinuteMark>& strip)
{
    if (card.title != title) {
        card.title = title;
        card.title_label->setText(title);
    }
    // Both are compared because two words can share a colour: 断开 and 心跳超时 are the same red.
    if (card.word != chip.word || card.color != chip.color) {
        card.word = chip.word;
        card.color = chip.color;
        card.status_label->setText(QStringLiteral("状态：%1").arg(chip.word));
        card.status_label->setStyleSheet(
            status_style(chip.color) + QStringLiteral(" border: none; background: transparent;"));
    }
    // Restyling is what costs: touch only the marks that changed.
    for (int i = 0; i < card.bars.size() && i < strip.size(); ++i) {
        // A new minute shifts a full strip by one place. If all 60 marks are Ok and another Ok
        // arrives, no bar is restyled; a single Bad moving left among Ok marks costs two.
        if (card.drawn[i] == strip[i])
            continue;
        card.drawn[i] = strip[i];
        card.bars[i]->setStyleSheet(bar_style(strip[i]));
    }
}

QString StatusTab::card_title(const QString& url) const
{
    return m_cards.contains(url) ? m_cards[url].title : QString();
}

QString StatusTab::card_status_text(const QString& url) const
{
    return m_cards.contains(url) ? m_cards[url].status_label->text() : QString();
}

QString StatusTab::card_status_color(const QString& url) const
{
    return m_cards.contains(url) ? m_cards[url].color : QString();
}

// Answers from what the bars show, not from m_history, so a URL without a card gives an empty list
// even if it has recorded marks.
QVector<MinuteMark> StatusTab::card_strip(const QString& url) const
{
    return m_cards.contains(url) ? m_cards[url].drawn : QVector<MinuteMark>();
}

}
