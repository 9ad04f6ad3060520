// velmora-probe report-image: one record in (a moment tensor or an intensity
// report), the report picture the bar would show after its text written by
// the program's own worker, and the written path out.

#include "probe_command.h"
#include "probe_support.h"

#include "config/config.h"
#include "gui/report_images/report_image_files.h"
#include "gui/ticker_adapters.h"
#include "gui/window_services.h"
#include "ticker/report_image_job.h"

#include <QDir>
#include <QFile>

namespace velmora::probe {

namespace {

// Exit codes separate the stages: 2 for bad arguments or an unreadable record, 1 once the input
// was read but the folder, the record kind or the drawing fails, and 0 only after the path is
// printed.
int run_report_image(const QStringList& args)
{
    QString out_dir;
    CommonOptions options;
    if (!parse_common_options(args, options, { { QStringLiteral("--out"), &out_dir } })
        || options.input_file.isEmpty() || out_dir.isEmpty()) {
        print_error(QStringLiteral("report-image needs a record file and --out DIR"));
        return 2;
    }
    const std::optional<ParsedData> read = read_record_file(options.input_file);
    if (!read)
        return 2;
    if (!QDir().mkpath(out_dir)) {
        print_error(QStringLiteral("cannot create %1").arg(out_dir));
        return 1;
    }
    // Constructed before Config::instance() is first used here and kept alive until the function
    // returns, so the drawing runs entirely within its lifetime.
    ProbeHome home;
    quiet_console_logging();
    set_report_image_folder_override(QDir(out_dir).absolutePath());
    const QVariantMap& record = *read;
    // Tested ahead of the drawing so that an unsuitable record gets its own message instead of the
    // general one for a missing image.
    if (!wants_report_image(record)) {
        print_error(QStringLiteral("the record is neither a moment tensor nor an intensity report"));
        return 1;
    }
    ServiceFeedback feedback(Config::instance(), default_window_services());
    std::optional<QString> path;
    // Drawing can fail in two ways: an exception derived from std::exception is reported with its
    // text here, and an empty optional is handled below.
    try {
        path = draw_report_image(record, feedback);
    } catch (const std::exception& e) {
        print_error(QStringLiteral("drawing failed: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    if (!path) {
        print_error(QStringLiteral("no image was drawn (see the log lines above)"));
        return 1;
    }
    print_line(*path);
    return 0;
}

const Registration registration { Command {
    QStringLiteral("report-image"),
    QStringLiteral("report-image FILE.json --out DIR"),
    run_report_image,
    true,
} };

}

}
