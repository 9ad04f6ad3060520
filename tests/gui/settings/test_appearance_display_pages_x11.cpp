// Both pages drawn whole on a real X display and saved beside the test
// program (shots/appearance_page.png, shots/display_page.png) for a look;
// the group titles must come out as Chinese ink on the light card.

#include "config/config.h"
#include "gui/settings/settings_window.h"

#include "support/env.h"
#include "support/settings_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Pixels clearly darker than the light page: text.
int ink_pixels(const QImage& image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 110)
                ++ink;
        }
    }
    return ink;
}

TEST(PagesShot, bothPagesDrawTheirChineseLabels)
{
    ASSERT_FALSE(QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "a Chinese font must be installed";
    Config config(test::make_temp_dir(), test::medium_machine());
    SettingsWindow window(config);
    window.show();
    QCoreApplication::processEvents();
    const QString out_dir = QCoreApplication::applicationDirPath() + QStringLiteral("/shots");
    ASSERT_TRUE(QDir().mkpath(out_dir));
    struct Page
    {
        int index;
        const char* file;
        const char* first_group;
    };
    for (const Page page : { Page { SettingsWindow::APPEARANCE_TAB, "appearance_page.png", "字体" },
             Page { SettingsWindow::DISPLAY_TAB, "display_page.png", "基本显示" } }) {
        SCOPED_TRACE(page.file);
        window.notebook()->setCurrentIndex(page.index);
        QCoreApplication::processEvents();
        auto* scroll = qobject_cast<QScrollArea*>(window.notebook()->widget(page.index));
        ASSERT_NE(scroll, nullptr);
        QWidget* body = scroll->widget();
        body->resize(scroll->viewport()->width(), body->sizeHint().height());
        const QImage image = body->grab().toImage();
        EXPECT_TRUE(image.save(QDir(out_dir).filePath(QString::fromLatin1(page.file))));

        QGroupBox* group = nullptr;
        for (QGroupBox* g : body->findChildren<QGroupBox*>()) {
            if (g->title() == QString::fromUtf8(page.first_group))
                group = g;
        }
        ASSERT_NE(group, nullptr);
        const QImage title = group->grab(QRect(0, 0, group->width(), 40)).toImage();
        EXPECT_GT(ink_pixels(title), 40) << "the title is drawn";
        // Every label of the page has room: none is squeezed below its text.
        for (QLabel* label : body->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->wordWrap() && !label->text().isEmpty())
                EXPECT_GE(label->width() + 2, label->minimumSizeHint().width())
                    << label->text().toStdString();
        }
    }
}

} // namespace
