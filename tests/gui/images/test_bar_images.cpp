// The bar's image layers on the software bar: icon loads and their cache,
// stale loads, the image of the line on screen, preloading, the background
// picture and the watermark.

#include "bar_image_checks.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/settings_files.h"

#include <QBuffer>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <thread>

using namespace velmora;
using velmora::test::BarRig;

namespace {

// A shown software bar of 600 pixels with the rig's settings.
struct CpuBar : BarRig
{
    // Members are set up in declaration order, so the bar must come before core, which is read
    // from it. The BarRig base already exists when env() is called, and it outlives the bar.
    std::unique_ptr<ScrollingTextCPU> bar { std::make_unique<ScrollingTextCPU>(nullptr, env()) };
    ScrollingTextCore* core { bar->core() };
    BarRig& rig { *this };

    explicit CpuBar(int height = 100)
    {
        bar->resize(600, height);
        bar->show();
    }
    bool show_line(const QString& text, const std::optional<QString>& image)
    {
        return bar->update_text(text, QStringLiteral("#FFFFFF"), image, true, QStringLiteral("weather"));
    }
    // The key ends in the icon height, which follows the bar's height, so ask for it only once the
    // bar has its final size.
    QString key_of(const QString& path) const
    {
        return icon_cache_key(icon_source(path), core->images()->icon_height());
    }
};

QByteArray png_bytes(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(BarImages, softwareBarDrawsEveryLayer)
{
    // The shared checks expect pixel positions and icon sizes of an 80-pixel bar, such as an icon
    // 64 high, so the default height of 100 would fail them.
    CpuBar b(80);
    test::check_image_layers(*b.bar, b.rig);
}

TEST(BarImages, iconLoadsOnceAndIsThenShownFromTheCache)
{
    CpuBar b;
    const QString icon = test::write_png(QStringLiteral("warn.png"), 300, 200, Qt::red);
    ASSERT_TRUE(b.show_line(QStringLiteral("暴雨蓝色预警"), icon));
    // No events have run since the line was set, so the load cannot have been delivered yet. This
    // check has to stay ahead of the wait.
    EXPECT_TRUE(b.core->current_image().isNull());
    ASSERT_TRUE(test::run_until([&] { return !b.core->current_image().isNull(); }, 5000));
    // A 100-pixel bar uses icon height 104 and scales icons to 83 pixels.
    EXPECT_EQ(b.core->current_image().height(), 83);
    // The key carries the icon height of 104, not the 83 pixels the picture is scaled to (80 % of
    // 104 is 83.2).
    EXPECT_TRUE(
        b.core->images()->cache().contains(QFileInfo(icon).absoluteFilePath() + QStringLiteral("_104")));

    // Capturing starts after the first load, so the message checked below can only come from the
    // second line.
    test::LogCapture log;
    ASSERT_TRUE(b.show_line(QStringLiteral("暴雨黄色预警"), icon));
    // Checked without running events: a cached icon must be in place when update_text returns.
    EXPECT_FALSE(b.core->current_image().isNull());
    // The line reserves the icon's width plus a gap of 10 pixels.
    EXPECT_EQ(b.core->image_width(), b.core->current_image().width() + 10);
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("图片已在缓存中，立即显示: ")));
}

TEST(BarImages, iconOfAnEarlierLineLandsInTheCacheOnly)
{
    CpuBar b;
    const QString icon = test::write_png(QStringLiteral("old.png"), 50, 50, Qt::red);
    test::LogCapture log;
    ASSERT_TRUE(b.show_line(QStringLiteral("第一条"), icon));
    // Replacing the line before any event runs makes sure that the first icon finishes loading
    // when its line is no longer current.
    ASSERT_TRUE(b.show_line(QStringLiteral("第二条"), std::nullopt));
    ASSERT_TRUE(test::run_until([&] { return b.core->images()->cache().contains(b.key_of(icon)); }, 5000));
    // The cache may fill before the result reaches the bar, so a little more time is given for a
    // wrong late update to show itself.
    test::run_for(50);
    EXPECT_TRUE(b.core->current_image().isNull());
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("任务已过期，忽略图片显示更新")));
    // A 50-pixel icon is not enlarged.
    EXPECT_EQ(b.core->images()->cache().get(b.key_of(icon))->size(), QSize(50, 50));
}

TEST(BarImages, imageOfTheLineOnScreenIsReplaced)
{
    CpuBar b;
    // Both pictures are lower than 83 pixels and keep their size, so a width of 40 or 60 tells
    // which one is shown.
    const QString first = test::write_png(QStringLiteral("first.png"), 40, 40, Qt::red);
    const QString second = test::write_png(QStringLiteral("second.png"), 60, 60, Qt::green);
    ASSERT_TRUE(b.show_line(QStringLiteral("震源机制解"), first));
    // The image becomes known while the first load may still run: only the newest shows.
    b.bar->update_current_image(second);
    EXPECT_EQ(b.core->current_image_path(), second);
    ASSERT_TRUE(test::run_until([&] { return b.core->current_image().width() == 60; }, 5000));
    // Leaves time for the first load to finish late; if its result were not dropped, the width
    // would go back to 40.
    test::run_for(50);
    EXPECT_EQ(b.core->current_image().width(), 60);

    test::LogCapture log;
    b.bar->update_current_image(first);
    // Waits because the first picture may or may not have reached the cache, depending on when its
    // overtaken load ended. The second was shown before, so switching back to it below needs no
    // wait.
    ASSERT_TRUE(test::run_until([&] { return b.core->current_image().width() == 40; }, 5000));
    b.bar->update_current_image(second);
    EXPECT_EQ(b.core->current_image().width(), 60);
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("已更新当前显示消息的图片: ") + second));
    // An empty path records itself and changes nothing else.
    b.bar->update_current_image(QString());
    EXPECT_EQ(b.core->current_image_path(), QString());
    EXPECT_EQ(b.core->current_image().width(), 60);
}

TEST(BarImages, missingOrBrokenImageLeavesTheLineWithout)
{
    CpuBar b;
    // This file exists but cannot be decoded, so it gets past the check for a missing file and
    // fails in the later step, with its own message.
    const QString broken = test::make_temp_dir() + QStringLiteral("/broken.png");
    test::write_file(broken, "not a picture");
    test::LogCapture log;
    ASSERT_TRUE(b.show_line(QStringLiteral("甲"), QStringLiteral("/no/such/icon.png")));
    // The first error is awaited before the line changes, so that this load fails while its own
    // line is still current.
    ASSERT_TRUE(
        test::run_until([&] { return log.contains(LogLevel::Error, QStringLiteral("图片文件不存在")); }));
    ASSERT_TRUE(b.show_line(QStringLiteral("乙"), broken));
    ASSERT_TRUE(
        test::run_until([&] { return log.contains(LogLevel::Error, QStringLiteral("图片加载失败: ")); }));
    EXPECT_TRUE(b.core->current_image().isNull());
    EXPECT_TRUE(b.core->is_scrolling());
}

TEST(BarImages, preloadFillsTheCacheFromAnyThread)
{
    test::FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    test::HttpResponse r;
    r.body = png_bytes(200, 200);
    r.content_type = "image/png";
    server.route(QStringLiteral("/nmc/icon.png"), { r });
    const QString url = server.url(QStringLiteral("/nmc/icon.png"));

    CpuBar b;
    test::LogCapture log;
    std::thread caller([&] {
        b.bar->preload_image_url(url);
        b.bar->preload_image_url(QStringLiteral("ftp://example.invalid/x.png"));
        b.bar->preload_image_url(QStringLiteral("/tmp/x.png"));
    });
    // The join blocks this thread's event loop, so a preload call that waited for the GUI thread
    // would hang here.
    caller.join();
    ASSERT_TRUE(
        test::run_until([&] { return b.core->images()->cache().contains(url + QStringLiteral("_104")); }));
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("气象预警图片预加载完成: ")));
    EXPECT_EQ(b.core->images()->cache().get(url + QStringLiteral("_104"))->height(), 83);
    // Preloading only fills the cache; the line on screen gets no icon from it.
    EXPECT_TRUE(b.core->current_image().isNull());

    // Cached: the line shows it at once, and a second preload fetches nothing.
    ASSERT_TRUE(b.show_line(QStringLiteral("寒潮预警"), url));
    EXPECT_FALSE(b.core->current_image().isNull());
    b.bar->preload_image_url(url);
    // Gives a wrong second request time to reach the server before the hits are counted.
    test::run_for(100);
    EXPECT_EQ(server.hits(QStringLiteral("/nmc/icon.png")), 1);
}

TEST(BarImages, backgroundFollowsSizeAndSettings)
{
    CpuBar b;
    const QString picture = test::write_png(QStringLiteral("bg.png"), 64, 64, Qt::white);
    b.rig.settings.images.background_image_path = picture;
    b.rig.settings.images.background_blur_radius = 0;
    // Sizes are rounded to the nearest multiple of 8: 1003 x 99 becomes 1000 x 96, and below 1009
    // becomes 1008 and 1023 becomes 1024.
    b.bar->resize(1003, 99);
    b.bar->apply_config_changes();
    b.core->images()->prefetch_background();
    BackgroundScheduler& bg = b.core->images()->background();
    ASSERT_TRUE(test::run_until([&] { return !bg.finished().isNull(); }, 5000));
    // Built at the quantised size.
    EXPECT_EQ(bg.finished().size(), QSize(1000, 96));

    // 6 pixels wider: the same picture, stretched.
    b.bar->resize(1009, 99);
    // Drawing a frame is what compares the picture with the bar's size and schedules a rebuild, so
    // the pending key means something only after a frame.
    b.bar->grab_frame();
    EXPECT_FALSE(bg.pending_key());
    // 20 pixels wider: rebuilt after the debounce, the old one drawn meanwhile.
    b.bar->resize(1023, 99);
    const QImage meanwhile = test::frame_of(*b.bar);
    // Column 1020 lies beyond the old picture's 1000 pixels, so it is white there only if
    // stretched; the 35 % overlay turns 255 into about 166.
    EXPECT_NEAR(qRed(meanwhile.pixel(1020, 50)), 166, 3);
    EXPECT_TRUE(bg.pending_key());
    ASSERT_TRUE(test::run_until([&] { return bg.finished().width() == 1024; }, 5000));

    // Another blur radius rebuilds; no background drops the picture.
    b.rig.settings.images.background_blur_radius = 4;
    b.bar->apply_config_changes();
    // The old picture is kept after a blur change, to be drawn until its replacement is ready.
    EXPECT_FALSE(bg.finished().isNull());
    b.bar->grab_frame();
    ASSERT_TRUE(test::run_until([&] { return bg.finished_key() && bg.finished_key()->blur == 4; }, 5000));
    // This path yields no usable background, so the picture is gone as soon as the settings are
    // applied, without a debounce.
    b.rig.settings.images.background_image_path = QStringLiteral("builtin:../etc/passwd");
    b.bar->apply_config_changes();
    EXPECT_TRUE(bg.finished().isNull());
    const QImage plain = test::frame_of(*b.bar);
    EXPECT_TRUE(test::near_color(plain.pixel(500, 50), QColor(0, 0, 0), 2));
}

TEST(BarImages, watermarkColourFontAndPlaces)
{
    // The mark contrasts with the bar colour, always at alpha 80: black on white, white on black.
    // Middle grey and an unreadable colour both get white.
    EXPECT_EQ(watermark_color(QStringLiteral("black")), QColor(255, 255, 255, 80));
    EXPECT_EQ(watermark_color(QStringLiteral("#FFFFFF")), QColor(0, 0, 0, 80));
    EXPECT_EQ(watermark_color(QStringLiteral("#808080")), QColor(255, 255, 255, 80));
    EXPECT_EQ(watermark_color(QStringLiteral("nonsense")), QColor(255, 255, 255, 80));

    QFont bar(QStringLiteral("DejaVu Sans"), 40);
    bar.setBold(true);
    WatermarkSettings s;
    // With no size of its own the mark takes 70 % of the bar's font size, but at least 8: 40 gives
    // 28, while 10 would give 7 and is raised to 8.
    s.bar_font_size = 40;
    EXPECT_EQ(watermark_font(bar, s).pointSize(), 28);
    EXPECT_TRUE(watermark_font(bar, s).bold());
    s.bar_font_size = 10;
    EXPECT_EQ(watermark_font(bar, s).pointSize(), 8);
    s.font_size = 20;
    s.font_family = QStringLiteral("DejaVu Serif");
    EXPECT_EQ(watermark_font(bar, s).pointSize(), 20);
    EXPECT_FALSE(watermark_font(bar, s).bold());

    // Margin max(8, 2 % of the shorter side): 8 on a 600 x 80 bar, 20 on 2000 x 1000.
    struct Case
    {
        const char* position;
        int w, h;
        QRectF rect;
    };
    // The rectangle is the 100 x 20 text plus 4 pixels each way. At the top right of 600 pixels it
    // starts at 600 - 8 - 104 = 488; at the bottom right of 2000 x 1000, at 1876 and 956.
    for (const Case& c :
        { Case { "top_left", 600, 80, { 8, 8, 104, 24 } }, Case { "top_right", 600, 80, { 488, 8, 104, 24 } },
            Case { "bottom_left", 600, 80, { 8, 48, 104, 24 } },
            Case { "bottom_right", 2000, 1000, { 1876, 956, 104, 24 } } }) {
        EXPECT_EQ(watermark_corner_rect(QString::fromLatin1(c.position), c.w, c.h, 100, 20), c.rect)
            << c.position;
    }
    // The diagonal pattern has no corner, so there is no rectangle; it is drawn from a pixmap
    // instead.
    EXPECT_FALSE(watermark_corner_rect(QStringLiteral("diagonal"), 600, 80, 100, 20));
}

TEST(BarImages, diagonalWatermarkIsBuiltAfterItsDebounce)
{
    CpuBar b;
    b.rig.settings.images.watermark_text = QStringLiteral("VELMORA");
    b.rig.settings.images.watermark_position = QStringLiteral("diagonal");
    // The line is empty so that every bright pixel counted below belongs to the watermark.
    b.bar->update_text(QString(), QStringLiteral("#FFFFFF"), std::nullopt, true);
    WatermarkLayer& layer = b.core->images()->watermark();
    // The first frame only schedules the pattern and shows none of it yet.
    QImage frame = test::frame_of(*b.bar);
    EXPECT_TRUE(layer.rebuild_pending());
    EXPECT_TRUE(test::bright_box(frame, 20, frame.rect()).isEmpty());
    ASSERT_TRUE(test::run_until([&] { return !layer.pixmap().isNull(); }, 2000));
    // The pixmap has the rounded size: 600 is a multiple of 8 already, and 100 becomes 104.
    EXPECT_EQ(layer.pixmap().size(), QSize(600, 104));
    frame = test::frame_of(*b.bar);
    // The pattern covers the whole bar: each quarter holds some of it.
    for (const QRect& quarter :
        { QRect(0, 0, 300, 50), QRect(300, 0, 300, 50), QRect(0, 50, 300, 50), QRect(300, 50, 300, 50) })
        EXPECT_FALSE(test::bright_box(frame, 20, quarter).isEmpty()) << quarter.x() << "," << quarter.y();
    // Drawn the next frames without another rebuild.
    test::frame_of(*b.bar);
    EXPECT_FALSE(layer.rebuild_pending());
}

TEST(BarImages, replacedBarReadsNoSettingsOfItsOldWindow)
{
    // A window swapping its bar detaches the old one and deletes it later;
    // the window (whose settings the bar reads) may be gone by then.
    BarRig rig;
    rig.settings.images.background_image_path = test::write_png(QStringLiteral("bg.png"), 8, 8, Qt::white);
    bool window_gone = false;
    int reads_after = 0;
    BarEnvironment env = rig.env();
    // Replaces the rig's reader with one that counts the reads made once the flag is set. It
    // captures locals by reference, so the bar must be deleted before they go.
    env.settings = [&] {
        reads_after += window_gone ? 1 : 0;
        return rig.settings;
    };
    QWidget window;
    auto* old = new ScrollingTextCPU(&window, env);
    old->hide();
    // Without a parent the bar is no longer deleted by the window, hence the delete at the end.
    old->setParent(nullptr);
    // Set only after the detaching, as reads during hide and setParent are still allowed.
    window_gone = true;
    // Lets timers and queued calls left in the detached bar fire, since those could still read the
    // settings.
    test::run_for(50);
    EXPECT_EQ(reads_after, 0);
    delete old;
}
