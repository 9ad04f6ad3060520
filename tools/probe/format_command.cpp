// velmora-probe format: records in (one JSON object per line), display text
// and colour out, made by the program's own formatter with the given settings.

#include "probe_command.h"
#include "probe_support.h"

#include "config/config.h"
#include "utils/clock.h"
#include "utils/message_processor.h"
#include "utils/pycompat.h"
#include "utils/time_utils.h"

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

struct FormatOptions
{
    QString settings_file;
    QString zone;
    QString now;
    QString input_file;
};

bool parse_options(const QStringList& args, FormatOptions& options)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& target) {
            if (i + 1 >= args.size()) {
                print_error(QStringLiteral("%1 needs a value").arg(a));
                return false;
            }
            target = args[++i];
            return true;
        };
        if (a == QStringLiteral("--settings")) {
            if (!value(options.settings_file))
                return false;
        } else if (a == QStringLiteral("--tz")) {
            if (!value(options.zone))
                return false;
        } else if (a == QStringLiteral("--now")) {
            if (!value(options.now))
                return false;
        } else if (a.startsWith(QStringLiteral("--"))) {
            print_error(QStringLiteral("unknown option: %1").arg(a));
            return false;
        } else if (options.input_file.isEmpty()) {
            options.input_file = a;
        } else {
            print_error(QStringLiteral("only one input file is read"));
            return false;
        }
    }
    return true;
}

QString result_line(const std::optional<QString>& text, const QString& colour)
{
    if (!text)
        return QStringLiteral("{\"text\": null}");
    const std::string t = ordered_json(text->toStdString()).dump();
    const std::string c = ordered_json(colour.toStdString()).dump();
    return QStringLiteral("{\"text\": %1, \"color\": %2}")
        .arg(QString::fromStdString(t), QString::fromStdString(c));
}

int run_format(const QStringList& args)
{
    FormatOptions options;
    if (!parse_options(args, options))
        return 2;

    // The program reads its settings from the user's folder; the probe gives
    // it a private one so the user's own settings and caches stay untouched.
    ProbeHome home;
    if (!home.ok()) {
        print_error(QStringLiteral("cannot create a temporary settings folder"));
        return 1;
    }
    ordered_json settings = ordered_json::object();
    if (!options.settings_file.isEmpty()) {
        std::optional<ordered_json> doc = read_json_file(options.settings_file);
        if (!doc || !doc->is_object()) {
            print_error(QStringLiteral("settings file is not a JSON object: %1").arg(options.settings_file));
            return 2;
        }
        settings = *doc;
    }
    if (!options.zone.isEmpty()) {
        if (!settings.contains("GUI_CONFIG") || !settings["GUI_CONFIG"].is_object())
            settings["GUI_CONFIG"] = ordered_json::object();
        settings["GUI_CONFIG"]["timezone"] = options.zone.toStdString();
    }
    if (!settings.empty() && !home.write_settings(settings)) {
        print_error(QStringLiteral("cannot write the temporary settings file"));
        return 1;
    }
    quiet_console_logging();
    Config::instance();
    set_display_zone_source([]() { return Config::instance().gui_config().timezone; });

    if (!options.now.isEmpty()) {
        std::optional<QDateTime> wall = parse_display_time(options.now);
        if (!wall) {
            print_error(QStringLiteral("--now wants \"YYYY-MM-DD HH:MM:SS\": %1").arg(options.now));
            return 2;
        }
        // The given time is a reading of the display zone's wall clock.
        const QDateTime instant = QDateTime(wall->date(), wall->time(), get_display_zone()).toUTC();
        clock::set_override([instant]() { return instant; });
    }

    QFile input;
    if (options.input_file.isEmpty()) {
        input.open(stdin, QIODevice::ReadOnly);
    } else {
        input.setFileName(options.input_file);
        if (!input.open(QIODevice::ReadOnly)) {
            print_error(QStringLiteral("cannot read %1").arg(options.input_file));
            return 2;
        }
    }

    MessageProcessor processor;
    int line_number = 0;
    while (!input.atEnd()) {
        const QByteArray line = input.readLine().trimmed();
        ++line_number;
        if (line.isEmpty())
            continue;
        std::optional<QVariant> record = parse_json_record(line);
        if (!record || record->type() != QVariant::Map) {
            print_error(QStringLiteral("line %1 is not a JSON object").arg(line_number));
            print_line(result_line(std::nullopt, QString()));
            continue;
        }
        const ParsedData data = record->toMap();
        const std::optional<QString> text = processor.format_message(data);
        QString colour;
        if (text) {
            const QString type = data.contains(QStringLiteral("type"))
                ? py::str(data.value(QStringLiteral("type")))
                : QStringLiteral("report");
            // The display passes the record along for weather and report items only.
            const bool with_record = type == QStringLiteral("weather") || type == QStringLiteral("report");
            colour = processor.get_message_color(type, with_record ? &data : nullptr);
        }
        print_line(result_line(text, colour));
    }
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
