// velmora-probe format: records in (one JSON object per line), display text
// and colour out, made by the program's own formatter with the given settings.

#include "probe_command.h"
#include "probe_support.h"

#include "base/clock.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/config.h"
#include "utils/text/message_processor.h"

#include <QFile>
#include <QTextStream>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

namespace velmora::probe {

namespace {

using ordered_json = nlohmann::ordered_json;

// Absent text gives a lone null without a colour key, which keeps it distinct from a record whose
// text is an empty string.
QString result_line(const std::optional<QString>& text, const QString& colour)
{
    if (!text)
        return QStringLiteral("{\"text\": null}");
    const std::string t = ordered_json(text->toStdString()).dump();
    const std::string c = ordered_json(colour.toStdString()).dump();
    // Both values go through one arg() call because chained calls would also replace a "%2" that
    // happened to occur in the message text.
    return QStringLiteral("{\"text\": %1, \"color\": %2}")
        .arg(QString::fromStdString(t), QString::fromStdString(c));
}

// Returns 2 for bad arguments, settings or input and 1 when the temporary folder or file cannot be
// made. A bad record does not end the run.
int run_format(const QStringList& args)
{
    CommonOptions options;
    if (!parse_common_options(args, options))
        return 2;

    // The program reads its settings from the user's folder; the probe gives
    // it a private one so the user's own settings and caches stay untouched.
    ProbeHome home;
    if (!home.ok()) {
        print_error(QStringLiteral("cannot create a temporary settings folder"));
        return 1;
    }
    const std::optional<ordered_json> settings = load_settings(options);
    if (!settings)
        return 2;
    if (!settings->empty() && !home.write_settings(*settings)) {
        print_error(QStringLiteral("cannot write the temporary settings file"));
        return 1;
    }
    quiet_console_logging();
    // Comes after the private HOME and its settings file are in place, so that the configuration
    // loads from them.
    Config::instance();
    // Must precede apply_now, which reads the time in the display zone.
    set_display_zone_source([]() { return Config::instance().gui_config().timezone; });
    if (!apply_now(options.now))
        return 2;

    QFile input;
    if (!open_input(input, options.input_file))
        return 2;

    MessageProcessor processor;
    int line_number = 0;
    while (!input.atEnd()) {
        const QByteArray line = input.readLine().trimmed();
        // Counted before blank lines are skipped, so the number in an error matches the line in
        // the input file.
        ++line_number;
        if (line.isEmpty())
            continue;
        std::optional<QVariant> record = parse_json_record(line);
        if (!record || record->type() != QVariant::Map) {
            print_error(QStringLiteral("line %1 is not a JSON object").arg(line_number));
            // A bad record still yields an output line, so results stay paired with the non-blank
            // input lines.
            print_line(result_line(std::nullopt, QString()));
            continue;
        }
        const std::optional<FormattedRecord> formatted = format_record(processor, record->toMap());
        print_line(formatted ? result_line(formatted->text, formatted->colour)
                             : result_line(std::nullopt, QString()));
    }
    // Pending saves have to finish before home is destroyed on return and its folder removed.
    if (processor.translator())
        processor.translator()->wait_for_saves();
    clock::clear_override();
    return 0;
}

const Registration registration { Command {
    QStringLiteral("format"),
    QStringLiteral("format [--settings FILE] [--tz ZONE] [--now \"YYYY-MM-DD HH:MM:SS\"] [FILE]"),
    run_format,
} };

}

}
