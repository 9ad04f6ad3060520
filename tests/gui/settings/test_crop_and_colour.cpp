// The background crop frame's arithmetic and dialog, and the colour picker.

#include "gui/settings/colour_picker.h"
#include "gui/settings/crop_dialog.h"
#include "gui/settings/crop_geometry.h"

#include "support/env.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The frame takes the full width if the matching height fits: 4000 / 10 = 400 high, with its top
// at (3000 - 400) / 2 = 1300. For 5000x100 the full width would need 500 rows, so the height
// decides: 1000x100, with its left edge at (5000 - 1000) / 2 = 2000. An empty source gives an
// empty frame.
TEST(CropGeometry, initialFrameIsTheLargestCentredFrameOfTheAspect)
{
    struct Row
    {
        QSize source;
        double aspect;
        QRect expected;
    };
    const Row rows[] = {
        { { 4000, 3000 }, 10.0, { 0, 1300, 4000, 400 } },
        { { 500, 2000 }, 10.0, { 0, 975, 500, 50 } },
        { { 5000, 100 }, 10.0, { 2000, 0, 1000, 100 } },
        // Smaller than the target: still the whole width, height at least 1.
        { { 5, 3 }, 10.0, { 0, 1, 5, 1 } },
        { { 0, 0 }, 10.0, {} },
    };
    for (const Row& row : rows)
        EXPECT_EQ(crop::initial_crop(row.source, row.aspect), row.expected) << row.source.width();
}

TEST(CropGeometry, wheelAndDragKeepTheFrameInsideTheSource)
{
    const QSize source(4000, 3000);
    const QRect start = crop::initial_crop(source, 10.0);
    // QRect::center() of rows 1300 to 1699 is 1499, and 1499 - 200 = 1299, so the frame moves up
    // by one row although its size is unchanged.
    EXPECT_EQ(crop::wheel_crop(start, 120, source, 10.0), QRect(0, 1299, 4000, 400))
        << "growing at full width keeps the size; the centre uses integer division";
    // A negative delta shrinks the frame around the same centre row: 1499 - 370 / 2 = 1314.
    EXPECT_EQ(crop::wheel_crop(start, -120, source, 10.0), QRect(147, 1314, 3700, 370));
    // No wheel movement means no new frame, which callers must tell apart from a rectangle.
    EXPECT_EQ(crop::wheel_crop(start, 0, source, 10.0), std::nullopt);

    QRect frame = start;
    // 200 steps are more than enough to reach the lower limit. Dereferencing is fine here because
    // the delta is never zero.
    for (int i = 0; i < 200; ++i)
        frame = *crop::wheel_crop(frame, -120, source, 10.0);
    EXPECT_EQ(frame.width(), 8) << "shrinking stops at 8 source pixels";
    // 8 / 10 rounds below one row, so the height is held at 1 and the frame no longer has the
    // exact aspect.
    EXPECT_EQ(frame.height(), 1);

    struct Move
    {
        QPoint to;
        QPoint expected;
    };
    const QRect small(100, 100, 1000, 100);
    // The requested corner is limited to 0 at the top left and to source minus frame at the bottom
    // right: 4000 - 1000 = 3000 and 3000 - 100 = 2900. A position inside that range passes
    // unchanged.
    const Move moves[] = {
        { { -50, -70 }, { 0, 0 } },
        { { 3500, 2950 }, { 3000, 2900 } },
        { { 1234, 567 }, { 1234, 567 } },
    };
    for (const Move& m : moves)
        EXPECT_EQ(crop::moved_crop(small, m.to, source, 10.0).topLeft(), m.expected) << m.to.x();

    // The height of 100 fits and is kept; the width follows from it as 100 * 10 = 1000.
    EXPECT_EQ(crop::clamp_crop(QRect(0, 0, 9000, 100), source, 10.0), QRect(0, 0, 1000, 100))
        << "too wide a frame shrinks along its width";
    // Without a usable target or with a negative aspect the value falls back to 10.0, while a
    // positive one that is too small is raised to 0.05.
    EXPECT_EQ(crop::target_aspect(0, 0), 10.0);
    EXPECT_EQ(crop::normalized_aspect(-1.0), 10.0);
    EXPECT_EQ(crop::normalized_aspect(0.001), 0.05);
    // A zero as the last argument gives the origin, so no division by zero reaches the caller.
    EXPECT_EQ(crop::view_to_source({ 10, 10 }, { 8, 8 }, 0.0), QPoint(0, 0));
}

// Two halves, despite the name: red above row h / 2 and blue from there down. The colour of a
// cropped pixel tells which half it came from.
QImage quadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = h / 2; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    return image;
}

TEST(CropDialog, confirmGivesTheFramesPixelsAtFullResolution)
{
    // The picture is handed over directly, so the path stays empty and nothing is read from disk.
    ImageCropDialog dialog(QString(), 1000, 100, nullptr, quadrants(4000, 3000));
    dialog.show();
    ASSERT_TRUE(dialog.canvas());
    CropCanvas* canvas = dialog.canvas();
    // Lets the event loop show and lay out the dialog before the picture's place on the canvas is
    // read.
    QTest::qWait(20);
    // Drag the frame down by far more than the picture: it stops at the bottom edge.
    const QPoint grab = canvas->image_rect().center();
    // The initial frame is centred, so the middle of the picture lies inside it and the press
    // grabs the frame.
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, grab);
    // A move with the button held, sent directly: QTest's move only warps the cursor.
    QMouseEvent move(QEvent::MouseMove, grab + QPoint(0, 2000), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, grab + QPoint(0, 2000));
    // The frame stops at 3000 - 400 = 2600 instead of leaving the source.
    EXPECT_EQ(canvas->crop_rect(), QRect(0, 2600, 4000, 400));

    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("确认裁切"))
            b->click();
    }
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // ASSERT, because the optional is dereferenced next.
    ASSERT_TRUE(dialog.cropped_image());
    const QImage out = *dialog.cropped_image();
    // The 1000x100 target sets just the aspect; the result keeps the source's own 4000x400 pixels.
    EXPECT_EQ(out.size(), QSize(4000, 400));
    // Blue starts at row 1500, so this pixel shows that the crop came from the dragged position
    // and not from the top half.
    EXPECT_EQ(out.pixel(10, 10), qRgb(0, 0, 255));
}

TEST(CropDialog, escapeAndUndecodableFilesGiveNothing)
{
    {
        ImageCropDialog dialog(QString(), 1000, 100, nullptr, quadrants(800, 600));
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.cropped_image());
    }
    // The extension claims a picture but the content is plain text, so it is the decoding that
    // fails.
    const QString bad = QDir(test::make_temp_dir()).filePath("not_a_picture.png");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text, no picture");
    f.close();
    EXPECT_FALSE(ImageCropDialog::crop_file(nullptr, bad));
    // Built directly, the dialog still exists for a bad file, but it has no canvas and shows a
    // message instead. Callers must check canvas() before using it.
    ImageCropDialog direct(bad);
    EXPECT_FALSE(direct.canvas());
    bool shown = false;
    for (QLabel* l : direct.findChildren<QLabel*>())
        shown |= l->text() == QStringLiteral("无法加载图片");
    EXPECT_TRUE(shown);
}

TEST(CropDialog, cropFileDecodesOnAWorkerAndRunsTheDialog)
{
    const QString path = QDir(test::make_temp_dir()).filePath("picture.png");
    ASSERT_TRUE(quadrants(600, 400).save(path));
    // Queued before crop_file(), which returns only after its dialog has closed.
    QTimer::singleShot(0, [] {
        // The crop dialog runs after the decode; confirm it.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer] {
            // The decode takes an unknown time, so each tick looks again; the cast gives null
            // while no crop dialog is the active modal widget.
            auto* d = qobject_cast<ImageCropDialog*>(QApplication::activeModalWidget());
            if (!d)
                return;
            // Stopped before the click so that no further tick can confirm again. deleteLater() is
            // needed because this lambda runs from the timer's own signal.
            timer->stop();
            timer->deleteLater();
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("确认裁切"))
                    b->click();
        });
        timer->start(5);
    });
    const auto out = ImageCropDialog::crop_file(nullptr, path, 1000, 100);
    ASSERT_TRUE(out);
    // 600 / 10 = 60 rows at full width, not scaled to the requested 1000x100.
    EXPECT_EQ(out->size(), QSize(600, 60));
}

TEST(ColourPicker, colourTexts)
{
    struct Row
    {
        const char* initial;
        const char* default_color; // null: none
        const char* shown;
        bool has_reset;
    };
    // Valid colours come back in upper case and an empty start value becomes black. A reset button
    // needs a default that is not empty: the null and the "" row both go without one.
    const Row rows[] = {
        { "#ff8000", "#00ff00", "#FF8000", true },
        { "", nullptr, "#000000", false },
        { "#ABCDEF", "", "#ABCDEF", false },
        // Not a colour: kept as given, nothing lost, no crash.
        { "not a colour", "#FFFFFF", "NOT A COLOUR", true },
    };
    for (const Row& row : rows) {
        // Keeps null and "" apart: null becomes no default at all, while "" is passed on as a
        // default that is present but empty.
        const std::optional<QString> def
            = row.default_color ? std::optional<QString>(QString::fromUtf8(row.default_color)) : std::nullopt;
        Color48Picker picker(QString::fromUtf8(row.initial), def);
        EXPECT_EQ(picker.get_color(), row.shown) << row.initial;
        EXPECT_EQ(picker.findChild<QLabel*>("color_value")->text(), row.shown) << row.initial;
        bool reset = false;
        for (QPushButton* b : picker.findChildren<QPushButton*>())
            reset |= b->text() == QStringLiteral("恢复默认");
        EXPECT_EQ(reset, row.has_reset) << row.initial;
    }
}

// Matches the text or the tooltip, so buttons can be found by either. The first match wins, and
// null means there is none.
QPushButton* find_button(QWidget& root, const QString& text)
{
    for (QPushButton* b : root.findChildren<QPushButton*>())
        if (b->text() == text || b->toolTip() == text)
            return b;
    return nullptr;
}

TEST(ColourPicker, onlyConfirmEmitsAndResetRestoresTheDefault)
{
    Color48Picker picker("#123456", QStringLiteral("#00ff00"));
    QSignalSpy spy(&picker, &Color48Picker::colorSelected);
    find_button(picker, "#FF00FF")->click();
    // An empty string from the source counts as a cancel and leaves the chosen swatch in place.
    picker.set_custom_color_source([](const QString&) { return QString(); }); // the user cancels
    find_button(picker, QStringLiteral("打开颜色选择器"))->click();
    EXPECT_EQ(picker.get_color(), "#FF00FF");
    // Lower case on purpose: the picker must return it as #A1B2C3.
    picker.set_custom_color_source([](const QString&) { return QStringLiteral("#a1b2c3"); });
    find_button(picker, QStringLiteral("打开颜色选择器"))->click();
    EXPECT_EQ(picker.get_color(), "#A1B2C3");
    find_button(picker, QStringLiteral("恢复默认"))->click();
    EXPECT_EQ(picker.get_color(), "#00FF00");
    // A swatch, a custom colour and a reset have all changed the colour by now, yet no signal may
    // go out before the confirmation.
    EXPECT_EQ(spy.count(), 0);
    find_button(picker, QStringLiteral("确定"))->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "#00FF00");
    EXPECT_EQ(picker.result(), QDialog::Accepted);

    // A changed colour that is then cancelled must not be announced either.
    Color48Picker cancelled("#000000");
    QSignalSpy none(&cancelled, &Color48Picker::colorSelected);
    find_button(cancelled, "#FFFF00")->click();
    find_button(cancelled, QStringLiteral("取消"))->click();
    EXPECT_EQ(none.count(), 0);
}

TEST(ColourPicker, fortyEightSwatchesForFortyFourColours)
{
    const QStringList& all = colors_48();
    EXPECT_EQ(all.size(), 48);
    // Four of the 48 entries repeat another one, so a colour does not identify a single swatch.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 44);
}

} // namespace
