// The batch loop's report image worker with the program's own drawing: a
// moment tensor and an intensity report arrive, their pictures are written on
// the worker and the buffered items take them.

#include "report_image_checks.h"

#include "gui/ticker_adapters.h"
#include "gui/window_services.h"
#include "support/ticker_rig.h"
#include "support/wait.h"

#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::TickerTest;

// Follows each report from delivery to its buffered item: the tick puts the item in the buffer
// first, and the picture path is filled in later, so the test has to wait before it looks at the
// file.
TEST_F(TickerTest, reportsGetTheirDrawnPicturesFromTheWorker)
{
    struct Case
    {
        const char* source;
        ParsedData record;
        QSize size;
    };
    ParsedData cmt = test::report("usgs", "某地", 6.1);
    cmt.insert("source_type", "krel-cmt");
    cmt.insert("event_id", "us7000");
    cmt.insert("raw_data", QVariantMap { { "nodalPlane1", "120/45/90" }, { "centroidDepth", 15 } });
    ParsedData ir = test::report("cenc-ir", "四川雅安市芦山县", 5.8);
    ir.insert("event_id", "ir-7");
    ir.insert("longitude", 102.9);
    ir.insert("latitude", 30.3);
    ir.insert("cenc_ir_instrument_intensity_json",
        QVariantList { QVariantMap { { "stlo", 103.0 }, { "stla", 30.4 }, { "estimateInt", 6.2 } } });

    test::ReportImageFolder folder;
    open();
    // Set before the first delivery, so both reports are drawn through the program's default
    // services.
    m_ticker->set_feedback(std::make_shared<ServiceFeedback>(*m_cfg, default_window_services()));
    for (const Case& c : { Case { "krel-cmt", cmt, { 200, 200 } }, Case { "cenc-ir", ir, { 1000, 1000 } } }) {
        deliver_and_tick(QString::fromLatin1(c.source), c.record);
        // The source is the lookup key, so each case needs its own or the second would find the
        // first one's item.
        const MessageItemPtr item = m_ticker->report_buffer().find_by_source(QString::fromLatin1(c.source));
        ASSERT_TRUE(item) << c.source;
        // Fatal on timeout, because the checks below dereference the optional path.
        ASSERT_TRUE(test::run_until([&] { return item->image_path.has_value(); }, 20000)) << c.source;
        EXPECT_TRUE(item->image_after_text);
        EXPECT_EQ(QFileInfo(*item->image_path).absolutePath(), QDir(folder.path()).absolutePath());
        // An unreadable or missing file loads as a null image of size 0 x 0, so this also proves
        // that the picture decodes.
        EXPECT_EQ(QImage(*item->image_path).size(), c.size) << c.source;
        EXPECT_FALSE(item->parsed_data->contains("raw_data")) << "heavy keys go once the picture exists";
    }
}
