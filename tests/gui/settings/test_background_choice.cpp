// The background picture choice of the appearance page against real files in
// the temporary HOME: picking and cropping a picture, the kept source for a
// later re-crop, built-in pictures, cancels, and pictures the decoder refuses.

#include "base/resource_path.h"
#include "config/config.h"
#include "gui/images/builtin_backgrounds.h"
#include "gui/settings/appearance_background.h"
#include "gui/settings/appearance_tab.h"
#include "gui/settings/settings_window.h"

#include "gui/settings/modal_boxes.h"
#include "support/env.h"
#include "support/settings_files.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QSpinBox>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using namespace velmora::settings;
using velmora::test::ModalBoxes;

namespace {

// Fixture that drives a real settings window while the two dialogs a user would answer are
// replaced by lambdas in the shared appearance_dialogs() hooks. A test sets m_pick and
// m_crop_cancels as the user's answers, calls open() to write the configuration and build the
// window, then triggers a pick or re-crop on the tab. Results are read back from the widgets, from
// the files in the user backgrounds directory, and from m_chosen and m_cropped, which record the
// dialog calls. Because the hooks are shared and capture the fixture, TearDown has to put the
// defaults back.
class BackgroundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Several tests compare the complete directory listing, so files left by an earlier test
        // would make them fail.
        QDir(user_backgrounds_dir()).removeRecursively();
        m_dir = test::make_temp_dir();
        m_config = std::make_unique<Config>(m_dir, test::medium_machine());
        appearance_dialogs().choose_picture = [this](QWidget*) {
            ++m_chosen;
            return m_pick;
        };
        // Stands in for the crop dialog and logs "name WxH", so a test can check both the source
        // file and the requested size.
        appearance_dialogs().crop_file
            = [this](QWidget*, const QString& path, int w, int h) -> std::optional<QImage> {
            m_cropped << QStringLiteral("%1 %2x%3").arg(QFileInfo(path).fileName()).arg(w).arg(h);
            if (m_crop_cancels)
                return std::nullopt;
            // One pixel narrower than asked: a 900x120 request yields 899x120, so a stored width
            // of 900 proves that the result was rescaled.
            QImage image(w - 1, h, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            return image;
        };
    }

    void TearDown() override
    {
        // The hooks hold this fixture's address and must not outlive it.
        appearance_dialogs() = default_appearance_dialogs();
        // The window was built on *m_config, so it goes before the configuration does.
        m_window.reset();
        m_config.reset();
    }

    // Writes the configuration before building the window, so the widgets start from these values.
    // The 1200x120 bar is the size expected wherever a test leaves the size fields alone. A second
    // call replaces the previous window.
    void open(const QString& background)
    {
        m_config->update([&](ConfigState& s) {
            s.gui_config.background_image_path = background;
            s.gui_config.window_width = 1200;
            s.gui_config.window_height = 120;
        });
        m_window = std::make_unique<SettingsWindow>(*m_config);
    }
    // Needs open() first, as do field() and preset(): they all go through m_window.
    AppearanceTab& tab() const
    {
        return *dynamic_cast<AppearanceTab*>(m_window->tab(SettingsWindow::APPEARANCE_TAB));
    }
    QString field() const
    {
        return m_window->findChild<QLineEdit*>(QStringLiteral("background_image_path"))->text();
    }
    QString preset() const
    {
        return m_window->findChild<QComboBox*>(QStringLiteral("background_preset"))->currentText();
    }
    // Sorted by name, so tests can compare against a fixed list. A directory that does not exist
    // gives an empty list.
    QStringList stored_files() const
    {
        return QDir(user_backgrounds_dir()).entryList(QDir::Files, QDir::Name);
    }
    // Writes a real 300x40 picture into the temporary directory, away from the stored backgrounds.
    // The format is passed explicitly, so it does not depend on the spelling of the extension.
    QString picture(const QString& name, const char* format = "PNG") const
    {
        const QString path = QDir(m_dir).filePath(name);
        QImage image(300, 40, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    QString m_dir;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<SettingsWindow> m_window;
    // The answer of the file choice; an empty string means the user cancelled.
    QString m_pick;
    int m_chosen = 0;
    bool m_crop_cancels = false;
    QStringList m_cropped;
};

TEST_F(BackgroundTest, pickedPictureIsCroppedToTheBarSizeAndItsSourceKept)
{
    QDir().mkpath(user_backgrounds_dir());
    // Leftovers of an earlier choice under other extensions. Both must disappear, or two crops or
    // two sources would lie side by side, while the unrelated notes.txt must survive.
    test::write_file(QDir(user_backgrounds_dir()).filePath("custom_bg.jpg"), "stale");
    test::write_file(QDir(user_backgrounds_dir()).filePath("custom_bg_source.webp"), "old source");
    test::write_file(QDir(user_backgrounds_dir()).filePath("notes.txt"), "mine");
    open(QString());
    // Changes the field without saving; the configuration still says 1200.
    m_window->findChild<QSpinBox*>(QStringLiteral("width"))->setValue(900);
    m_pick = picture("Beach.JPG", "JPG");
    tab().pick_background_image();

    EXPECT_EQ(m_cropped, QStringList { "Beach.JPG 900x120" }) << "the unsaved width wins over the stored one";
    EXPECT_EQ(stored_files(), (QStringList { "custom_bg.png", "custom_bg_source.jpg", "notes.txt" }));
    EXPECT_EQ(QImage(QDir(user_backgrounds_dir()).filePath("custom_bg.png")).size(), QSize(900, 120))
        << "a crop one pixel narrow is stretched to the bar";
    // Equal bytes show that the source is a copy of the picked file and not a re-encoded picture.
    EXPECT_EQ(test::read_bytes(QDir(user_backgrounds_dir()).filePath("custom_bg_source.jpg")),
        test::read_bytes(m_pick));
    EXPECT_EQ(field(), "custom_bg.png");
    EXPECT_EQ(preset(), "自定义图片");
    EXPECT_EQ(m_config->gui_config().background_image_path, "") << "the configuration follows only on save";

    // The re-crop works on the kept source and leaves it alone.
    tab().recrop_background_image();
    // Entry 1 is the second crop call. value() gives an empty string if that call never came, so
    // the check fails without an out-of-range access.
    EXPECT_EQ(m_cropped.value(1), "custom_bg_source.jpg 900x120");
    EXPECT_EQ(stored_files().size(), 3);
}

TEST_F(BackgroundTest, cancelClearsABuiltInButKeepsAUserPicture)
{
    struct Row
    {
        const char* configured;
        bool crop_cancels;
        const char* field;
        const char* preset;
    };
    // Row one cancels the file choice and row three cancels the crop; both drop the built-in. Row
    // two cancels the file choice with a user picture configured, which stays.
    const Row rows[] = {
        { "builtin:soft_clouds.jpg", false, "", "纯色（无图片）" },
        { "custom_bg.png", false, "custom_bg.png", "自定义图片" },
        { "builtin:soft_clouds.jpg", true, "", "纯色（无图片）" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.configured);
        open(QString::fromUtf8(row.configured));
        m_crop_cancels = row.crop_cancels;
        // The crop can be cancelled only after a file was picked, so that row needs a real
        // picture.
        m_pick = row.crop_cancels ? picture("a.png") : QString();
        tab().pick_background_image();
        EXPECT_EQ(field(), row.field);
        EXPECT_EQ(preset(), row.preset);
        EXPECT_TRUE(stored_files().isEmpty());
    }
}

TEST_F(BackgroundTest, comboFollowsAndDrivesTheField)
{
    open(QStringLiteral("custom_bg.png"));
    auto* combo = m_window->findChild<QComboBox*>(QStringLiteral("background_preset"));
    // The last entry stands for the user's own picture, the first for no picture.
    combo->setCurrentIndex(combo->count() - 1);
    EXPECT_EQ(m_chosen, 0) << "a user picture in use opens no dialog";
    combo->setCurrentText(QStringLiteral("胶片暖光"));
    EXPECT_EQ(field(), "builtin:warm_light_flare.jpg");
    combo->setCurrentIndex(0);
    EXPECT_EQ(field(), "");
    // The field is empty by now, so the same entry asks for a file. m_pick is empty too, which
    // makes this a cancelled choice, but the call is still counted.
    combo->setCurrentIndex(combo->count() - 1);
    EXPECT_EQ(m_chosen, 1) << "with no user picture the file choice starts";
    tab().clear_background_image();
    EXPECT_EQ(preset(), "纯色（无图片）");
}

TEST_F(BackgroundTest, recropOfABuiltInKeepsItsFileAsTheSource)
{
    open(QStringLiteral("builtin:blue_marble.jpg"));
    tab().recrop_background_image();
    EXPECT_EQ(m_cropped, QStringList { "blue_marble.jpg 1200x120" });
    EXPECT_EQ(stored_files(), (QStringList { "custom_bg.png", "custom_bg_source.jpg" }));
    // The built-in's file is copied next to the crop, so a later re-crop can start from the full
    // picture even though the field no longer names the built-in.
    EXPECT_EQ(test::read_bytes(QDir(user_backgrounds_dir()).filePath("custom_bg_source.jpg")),
        test::read_bytes(get_resource_path("media/backgrounds/blue_marble.jpg")));
    EXPECT_EQ(field(), "custom_bg.png");
    EXPECT_EQ(preset(), "自定义图片");
}

TEST_F(BackgroundTest, recropWithoutAPictureSaysWhy)
{
    struct Row
    {
        const char* configured;
        const char* title;
        const char* text;
    };
    // Three different reasons: nothing chosen, a built-in name that leads out of its directory and
    // is reported as not found, and a user picture with no kept source on disk.
    const Row rows[] = {
        { "", "提示", "请先选择背景图后再裁切。" },
        { "builtin:../etc/passwd", "错误", "找不到内置背景图文件。" },
        { "custom_bg.png", "错误",
            "找不到可裁切的原图。请重新「选择…」上传图片（上传时会保留原图供再次裁切）。" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.configured);
        // Created anew for each row and before the call that opens the box, so titles() holds just
        // this row's message.
        ModalBoxes boxes;
        open(QString::fromUtf8(row.configured));
        tab().recrop_background_image();
        // ASSERT, because the next line indexes the first box.
        ASSERT_EQ(boxes.titles(), QStringList { QString::fromUtf8(row.title) });
        EXPECT_EQ(boxes.seen()[0].text, QString::fromUtf8(row.text));
        EXPECT_TRUE(m_cropped.isEmpty());
    }
}

TEST_F(BackgroundTest, anyPickedFileIsKeptAsPngWithItsBytes)
{
    open(QString());
    m_pick = QDir(m_dir).filePath("anim.gif");
    // The bytes are no valid GIF, but the replaced crop hook never decodes them. The kept source
    // gets the extension png here, unlike Beach.JPG, which kept jpg, so the extension does not
    // tell the content.
    test::write_file(m_pick, QByteArray("GIF89a not really"));
    tab().pick_background_image();
    EXPECT_EQ(stored_files(), (QStringList { "custom_bg.png", "custom_bg_source.png" }));
    EXPECT_EQ(
        test::read_bytes(QDir(user_backgrounds_dir()).filePath("custom_bg_source.png")), "GIF89a not really");
}

// The real crop dialog: what the decoder refuses counts as a cancel and
// nothing is stored; a confirmed crop is stored at the bar's size.
TEST_F(BackgroundTest, cropDialogRefusesWhatItCannotDecode)
{
    // Only the crop goes back to the real dialog; the file choice still answers with m_pick.
    appearance_dialogs().crop_file = default_appearance_dialogs().crop_file;
    open(QString());
    const QString text_file = QDir(m_dir).filePath("notes.png");
    test::write_file(text_file, "no picture here");
    QFile big(QDir(m_dir).filePath("huge.png"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 41943041 is 40 * 1024 * 1024 + 1 bytes, reached without building a buffer of that length.
    ASSERT_TRUE(big.resize(41943041));
    big.close();
    for (const QString& path : { text_file, big.fileName() }) {
        m_pick = path;
        tab().pick_background_image();
        EXPECT_TRUE(stored_files().isEmpty()) << path.toStdString();
        EXPECT_EQ(field(), "");
    }
    m_pick = picture("wide.png");
    // Confirms the crop once the dialog is up (the picture decodes first).
    QTimer confirm;
    // The pick below returns only when the dialog has closed, so the click must come from a timer
    // running inside the dialog's event loop. Ticks before the dialog is up find no modal widget
    // and do nothing.
    QObject::connect(&confirm, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            for (QPushButton* b : modal->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("确认裁切"))
                    b->click();
        }
    });
    confirm.start(50);
    tab().pick_background_image();
    confirm.stop();
    // The 300x40 picture allows a frame of 300x30 at the bar's 10:1 aspect, so the stored file was
    // scaled up to 1200x120.
    EXPECT_EQ(QImage(QDir(user_backgrounds_dir()).filePath("custom_bg.png")).size(), QSize(1200, 120));
}

TEST(BackgroundSize, cropSizeFallsBackAndIsClamped)
{
    struct Row
    {
        QSize fields, bar, configured, wanted;
    };
    // The size fields win over the bar, and the bar over the configuration. A 40x10 bar is passed
    // over for the configured 1000x100. The last two rows show the limits: 30000x9000 comes down
    // to 20000x5000, and 10x5 goes up to 50x20.
    const Row rows[] = {
        { { 900, 100 }, { 700, 60 }, { 1000, 100 }, { 900, 100 } },
        { {}, { 700, 60 }, { 1000, 100 }, { 700, 60 } },
        { {}, { 40, 10 }, { 1000, 100 }, { 1000, 100 } },
        { {}, {}, { 30000, 9000 }, { 20000, 5000 } },
        { {}, {}, { 10, 5 }, { 50, 20 } },
    };
    for (const Row& r : rows)
        EXPECT_EQ(background_crop_size(r.fields, r.bar, r.configured), r.wanted);
}

} // namespace
