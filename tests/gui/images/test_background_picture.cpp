// The background picture: key compatibility, the worker-side build, and the
// scheduling that debounces size bursts and drops stale builds.

#include "gui/images/background_picture.h"
#include "support/env.h"
#include "support/wait.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

BackgroundKey key(
    int w, int h = 96, int blur = 12, std::optional<int> ratio = 100, const char* path = "/a.jpg")
{
    return BackgroundKey { QString::fromLatin1(path), w, h, blur, ratio };
}

// A scheduler whose builds are recorded instead of run.
struct Rig
{
    std::optional<BackgroundKey> current;
    QList<QPair<int, BackgroundKey>> started;
    int repaints = 0;
    BackgroundScheduler scheduler { [this](int generation, const BackgroundKey& k) {
                                       started.append({ generation, k });
                                   },
        [this] { return current; }, [this] { ++repaints; } };

    QImage picture() const
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::green);
        return image;
    }
};

} // namespace

TEST(BackgroundPicture, compatibleKeysAreDrawnStretched)
{
    struct Case
    {
        std::optional<BackgroundKey> a, b;
        bool compatible;
    };
    for (const Case& c : {
             Case { key(1000), key(1000), true },
             Case { key(1000), key(1008), true }, // widened by 6: 1003 -> 1009 is 1000 -> 1008
             Case { key(1000), key(1024), false }, // widened by 20
             Case { key(1000, 96), key(1000, 104), true },
             Case { key(1000, 96), key(1000, 112), false },
             Case { key(1000, 96, 12), key(1000, 96, 8), false },
             Case { key(1000, 96, 12, 100), key(1000, 96, 12, 150), false },
             Case { key(1000, 96, 12, 100), key(1000, 96, 12, std::nullopt), true },
             Case { key(1000), key(1000, 96, 12, 100, "/b.jpg"), false },
             Case { std::nullopt, key(1000), false },
         }) {
        EXPECT_EQ(backgrounds_compatible(c.a, c.b), c.compatible)
            << (c.a ? c.a->width : -1) << " " << (c.b ? c.b->width : -1);
    }
}

TEST(BackgroundPicture, buildCoversTheBarAndBlurs)
{
    const QString path = test::make_temp_dir() + QStringLiteral("/halves.png");
    QImage source(400, 100, QImage::Format_RGB32);
    source.fill(Qt::black);
    for (int y = 0; y < 100; ++y)
        for (int x = 200; x < 400; ++x)
            source.setPixel(x, y, qRgb(255, 255, 255));
    ASSERT_TRUE(source.save(path));

    // Scaled to cover 200 x 100 (400 x 100 stays), then the centre cut out.
    const QImage sharp = build_background_image(path, 200, 100, 0);
    ASSERT_EQ(sharp.size(), QSize(200, 100));
    EXPECT_EQ(qRed(sharp.pixel(5, 50)), 0);
    EXPECT_EQ(qRed(sharp.pixel(195, 50)), 255);
    EXPECT_EQ(qRed(sharp.pixel(99, 50)), 0);
    EXPECT_EQ(qRed(sharp.pixel(100, 50)), 255);

    // Blurred, the edge becomes a ramp; far from it the colours stay.
    const QImage soft = build_background_image(path, 200, 100, 6);
    ASSERT_EQ(soft.size(), QSize(200, 100));
    EXPECT_GT(qRed(soft.pixel(99, 50)), 60);
    EXPECT_LT(qRed(soft.pixel(100, 50)), 195);
    EXPECT_LT(qRed(soft.pixel(95, 50)), qRed(soft.pixel(99, 50)));
    EXPECT_LT(qRed(soft.pixel(30, 50)), 5);
    EXPECT_GT(qRed(soft.pixel(170, 50)), 250);

    EXPECT_TRUE(build_background_image(path, 0, 100, 0).isNull());
    EXPECT_TRUE(build_background_image(QStringLiteral("/no/such.png"), 200, 100, 0).isNull());
}

TEST(BackgroundPicture, burstOfSizesLeadsToOneBuild)
{
    Rig rig;
    rig.current = key(1000);
    for (int w : { 1000, 1016, 1024, 1032 })
        rig.scheduler.schedule(key(w));
    EXPECT_TRUE(rig.started.isEmpty());
    EXPECT_TRUE(rig.scheduler.debounce_active());
    ASSERT_TRUE(test::run_until([&] { return !rig.started.isEmpty(); }, 2000));
    ASSERT_EQ(rig.started.size(), 1);
    EXPECT_EQ(rig.started.first().second, key(1032));
    EXPECT_EQ(rig.scheduler.loading_key(), key(1032));

    // The key being built is not scheduled again.
    rig.scheduler.schedule(key(1032));
    EXPECT_FALSE(rig.scheduler.pending_key());
}

TEST(BackgroundPicture, oneBuildAtATimeAndTheNewestPendingFollows)
{
    Rig rig;
    rig.current = key(1000);
    rig.scheduler.prefetch(key(1000));
    ASSERT_EQ(rig.started.size(), 1);
    // Another key while the first builds waits for it.
    rig.current = key(1200);
    rig.scheduler.prefetch(key(1200));
    EXPECT_EQ(rig.started.size(), 1);
    EXPECT_EQ(rig.scheduler.pending_key(), key(1200));

    // The first result no longer fits the bar: dropped, and the pending key starts.
    rig.scheduler.commit(rig.started.first().first, key(1000), rig.picture());
    EXPECT_TRUE(rig.scheduler.finished().isNull());
    ASSERT_EQ(rig.started.size(), 2);
    EXPECT_EQ(rig.started.last().second, key(1200));
    rig.scheduler.commit(rig.started.last().first, key(1200), rig.picture());
    EXPECT_FALSE(rig.scheduler.finished().isNull());
    EXPECT_EQ(rig.scheduler.finished_key(), key(1200));
    EXPECT_EQ(rig.repaints, 1);

    // A pending key equal to the finished picture's is dropped without a build.
    rig.scheduler.prefetch(key(1200));
    EXPECT_EQ(rig.started.size(), 2);
    EXPECT_FALSE(rig.scheduler.pending_key());
}

TEST(BackgroundPicture, staleGenerationIsNeverShown)
{
    Rig rig;
    rig.current = key(1000);
    rig.scheduler.prefetch(key(1000));
    const int generation = rig.started.first().first;
    rig.scheduler.invalidate(true);
    rig.scheduler.commit(generation, key(1000), rig.picture());
    EXPECT_TRUE(rig.scheduler.finished().isNull());
    EXPECT_EQ(rig.repaints, 0);
}

TEST(BackgroundPicture, frameDrawsTheOldPictureWhileTheNewOneBuilds)
{
    Rig rig;
    rig.current = key(1000);
    rig.scheduler.prefetch(key(1000));
    rig.scheduler.commit(rig.started.first().first, key(1000), rig.picture());

    // Within 8 pixels: the same picture, no rebuild.
    rig.current = key(1008);
    EXPECT_TRUE(rig.scheduler.picture_for_frame(QStringLiteral("/a.jpg")));
    EXPECT_FALSE(rig.scheduler.pending_key());

    // Wider: the old picture meanwhile, the new one after the debounce.
    rig.current = key(1024);
    EXPECT_TRUE(rig.scheduler.picture_for_frame(QStringLiteral("/a.jpg")));
    EXPECT_EQ(rig.scheduler.pending_key(), key(1024));
    EXPECT_EQ(rig.started.size(), 1);
    ASSERT_TRUE(test::run_until([&] { return rig.started.size() == 2; }, 2000));

    // Another file: nothing until its own picture is ready.
    rig.current = key(1024, 96, 12, 100, "/b.jpg");
    EXPECT_FALSE(rig.scheduler.picture_for_frame(QStringLiteral("/b.jpg")));
    // No background configured any more: the picture is dropped.
    EXPECT_FALSE(rig.scheduler.picture_for_frame(QString()));
    EXPECT_TRUE(rig.scheduler.finished().isNull());
}
