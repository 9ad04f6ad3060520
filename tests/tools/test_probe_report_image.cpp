// velmora-probe report-image as a reviewer runs it: a record file in, the
// picture the bar would show written into the given folder, its path out.

#include "support/env.h"
#include "support/probe_run.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

using velmora::test::data_path;
using velmora::test::make_temp_dir;
using velmora::test::run_probe;

// Hands the report-image command a record file and an output folder, then checks what it prints
// and writes. A record that can be drawn ends with exit code 0 and one line holding the path of
// the picture. One that cannot be drawn ends with exit code 1 and a reason on the error output,
// with no line and no file.
TEST(ProbeReportImage, writesThePictureOfEachReportKind)
{
    struct Case
    {
        const char* fixture;
        const char* file_prefix;
        QSize size;
    };
    for (const Case& c :
        { Case { "report_images/moment_tensor.json", "cmt_beachball_krel_2026-0101_a", { 200, 200 } },
            Case { "report_images/intensity_report.json", "cenc_ir_map_", { 1000, 1000 } } }) {
        const QString out = make_temp_dir(QStringLiteral("probe"));
        const auto run = run_probe(QStringLiteral("report-image"),
            { data_path(QString::fromLatin1(c.fixture)), QStringLiteral("--out"), out });
        ASSERT_EQ(run.exit_code, 0) << run.errors.toStdString();
        ASSERT_EQ(run.lines.size(), 1) << c.fixture;
        const QFileInfo written(run.lines.first());
        // absolutePath() of a file is the folder it lies in, so this compares folders and leaves
        // the name to the next check, which fixes only its beginning.
        EXPECT_EQ(written.absolutePath(), QDir(out).absolutePath());
        EXPECT_TRUE(written.fileName().startsWith(QString::fromLatin1(c.file_prefix)))
            << written.fileName().toStdString();
        // An image that is missing or cannot be decoded loads with size 0 x 0, so the size also
        // proves that a readable picture was written.
        EXPECT_EQ(QImage(written.filePath()).size(), c.size);
    }
}

TEST(ProbeReportImage, recordsWithoutAPictureFailWithAReason)
{
    const QString dir = make_temp_dir(QStringLiteral("bad"));
    struct Case
    {
        const char* name;
        QByteArray record;
    };
    // The rows fail at different points: a nodal plane whose middle number is 0, an empty station
    // list, and a report kind that has no picture.
    for (const Case& c :
        { Case { "flat plane", R"({"source_type": "krel-cmt", "nodal_plane_1": "10/0/20"})" },
            Case { "no stations", R"({"source_type": "cenc-ir", "cenc_ir_instrument_intensity_json": []})" },
            Case { "plain report", R"({"type": "report", "source_type": "cenc"})" } }) {
        const QString file = dir + QStringLiteral("/r.json");
        QFile f(file);
        // The rows reuse one file name. WriteOnly empties the file first, so nothing of a longer
        // record from the row before remains.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.record);
        // Closing flushes the buffered bytes, without which the probe could read an incomplete
        // record.
        f.close();
        const auto run
            = run_probe(QStringLiteral("report-image"), { file, QStringLiteral("--out"), dir + "/out" });
        EXPECT_EQ(run.exit_code, 1) << c.name;
        EXPECT_TRUE(run.lines.isEmpty()) << c.name;
        EXPECT_FALSE(run.errors.isEmpty()) << c.name;
        // A folder that does not exist lists as empty too, so this holds whether or not the
        // command created it. The rows share the folder, so one stray file fails the later rows as
        // well.
        EXPECT_TRUE(QDir(dir + "/out").entryList(QDir::Files).isEmpty()) << c.name;
    }
}
