// Pictures of the data-source and status pages with Chinese text, saved
// beside the test program for a look, and checked by colour class.
#include "gui/settings/data_source_tab.h"
#include "gui/settings/status_queries.h"
#include "gui/settings/status_tab.h"

#include "config/catalogue.h"
#include "settings_rig.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Renders two settings pages into images and counts pixels close to an expected colour, which
// shows that text and status marks were drawn without comparing whole pictures. shoot() brings a
// tab to the front, scrolls it, grabs the window and saves the image; pixels_near() accepts a
// pixel when red, green and blue each differ by no more than the tolerance. The counts are lower
// bounds, leaving room for differences in font rendering.
int pixels_near(const QImage& image, QColor want, int tolerance = 24)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - want.red()) <= tolerance && std::abs(c.green() - want.green()) <= tolerance
                && std::abs(c.blue() - want.blue()) <= tolerance)
                ++n;
        }
    return n;
}

QImage shoot(test::SettingsRig& rig, int tab, const QString& name, int scroll = 0)
{
    rig.window->notebook()->setCurrentIndex(tab);
    rig.window->show();
    // Lets the event loop lay out and paint the page; the scroll bar has no proper range before
    // that.
    test::run_for(100);
    // Gives null for a page that is not a scroll area, and `scroll` is then ignored. A position
    // beyond the end, possibly 2600, is cut to the scroll bar's maximum.
    if (auto* area = qobject_cast<QScrollArea*>(rig.window->notebook()->widget(tab))) {
        area->verticalScrollBar()->setValue(scroll);
        test::run_for(50);
    }
    const QImage image = rig.window->grab().toImage();
    image.save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
    return image;
}

}

TEST(SettingsPagesPicture, chineseTextAndStatusColoursAreDrawn)
{
    test::SettingsRig rig(
        Json { { "DATA_PROVIDER", "vedad" }, { "ENABLED_SOURCES", { { "vedad://all", true } } } });
    const QImage vedad
        = shoot(rig, SettingsWindow::DATA_SOURCE_TAB, QStringLiteral("settings_data_source_vedad.png"));
    // Text colour of labels and hints on the light page.
    EXPECT_GT(pixels_near(vedad, QColor(0x1F, 0x29, 0x37), 40), 200);

    rig.find<QRadioButton>(QStringLiteral("radio_provider_nerith"))->setChecked(true);
    shoot(rig, SettingsWindow::DATA_SOURCE_TAB, QStringLiteral("settings_data_source_aux.png"), 2600);

    StatusQueries q;
    q.connection_status = [] {
        return QMap<QString, QString> { { WOLFX_ALL_EEW_URL, "connected" },
            { P2PQUAKE_WSS_URL, "disconnected" }, { NERITH_PROJECT_ALL_URL, "connecting" } };
    };
    install_status_queries(*rig.window, q);
    auto* status = dynamic_cast<StatusTab*>(rig.window->tab(SettingsWindow::STATUS_TAB));
    rig.window->notebook()->setCurrentIndex(SettingsWindow::STATUS_TAB);
    status->refresh_status();
    const QImage cards = shoot(rig, SettingsWindow::STATUS_TAB, QStringLiteral("settings_status.png"));
    EXPECT_EQ(status->card_urls().size(), 3);
    // One green mark (connected) and the red word of the dropped link.
    EXPECT_GT(pixels_near(cards, QColor(0x2E, 0xCC, 0x71), 20), 40);
    // With a tolerance of 20, a red channel of 0xE7 (231) accepts values from 211 to 251.
    EXPECT_GT(pixels_near(cards, QColor(0xE7, 0x4C, 0x3C), 20), 40);
}
