/*
 * Shared steps of the probe subcommands: a private HOME, option parsing, settings, a pinned clock,
 * input and record formatting. A command parses its options, creates a ProbeHome, writes the
 * loaded settings into it and only then touches the configuration. The clock is pinned after the
 * display zone is known, since the given time is read in that zone. Helpers report failure through
 * an empty optional or false, and the caller turns that into an exit code.
 */
#include "probe_support.h"

#include "probe_command.h"

#include "adapters/base_adapter.h"
#include "base/bounded_json.h"
#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "base/user_data_dir.h"
#include "utils/text/message_processor.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace velmora::probe {

// The old HOME is captured in the initialiser list, before the body replaces it. If the folder
// could not be made, HOME is left alone and ok() returns false.
ProbeHome::ProbeHome()
    : m_dir(QDir::tempPath() + QStringLiteral("/velmora-probe-XXXXXX"))
    , m_old_home(qgetenv("HOME"))
{
    if (m_dir.isValid())
        qputenv("HOME", m_dir.path().toUtf8());
}

// The body runs before m_dir is destroyed, so HOME stops pointing at the folder before it is
// deleted.
ProbeHome::~ProbeHome()
{
    qputenv("HOME", m_old_home);
}

bool ProbeHome::write_settings(const nlohmann::ordered_json& settings) const
{
    // Resolved from the HOME set by the constructor, so this object must be alive when settings
    // are written.
    const QString folder = get_user_data_dir();
    if (!QDir().mkpath(folder))
        return false;
    QSaveFile file(QDir(folder).filePath(QStringLiteral("settings.json")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = settings.dump(2, ' ', false);
    file.write(text.data(), static_cast<qint64>(text.size()));
    // QSaveFile remembers a failed write and makes commit() return false, so the result of write()
    // needs no check of its own.
    return file.commit();
}

std::optional<nlohmann::ordered_json> read_json_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return bounded_json::parse<nlohmann::ordered_json>(
        std::string_view(bytes.constData(), std::size_t(bytes.size())), bounded_json::peer_options());
}

std::optional<QVariant> parse_json_record(const QByteArray& text)
{
    const std::optional<nlohmann::ordered_json> doc = bounded_json::parse<nlohmann::ordered_json>(
        std::string_view(text.constData(), std::size_t(text.size())), bounded_json::peer_options());
    if (!doc)
        return std::nullopt;
    return json_to_variant(*doc);
}

void quiet_console_logging()
{
    get_logger().set_console_level(LogLevel::Warning);
}

bool parse_common_options(const QStringList& args, CommonOptions& options, const ExtraOptions& extra)
{
    const ExtraOptions common { { QStringLiteral("--settings"), &options.settings_file },
        { QStringLiteral("--tz"), &options.zone }, { QStringLiteral("--now"), &options.now } };
    // The common list is searched first, so an extra option that reuses one of its names would
    // never receive a value.
    auto target_of = [&](const QString& name) -> QString* {
        for (const ExtraOptions* list : { &common, &extra }) {
            for (const auto& [option, target] : *list) {
                if (option == name)
                    return target;
            }
        }
        return nullptr;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (QString* target = target_of(a)) {
            // The next argument is taken as the value whatever it looks like: "--tz --now" sets
            // the zone to "--now". A repeated option keeps its last value.
            if (i + 1 >= args.size()) {
                print_error(QStringLiteral("%1 needs a value").arg(a));
                return false;
            }
            *target = args[++i];
        } else if (a.startsWith(QStringLiteral("--"))) {
            // Only a double dash marks an option, so "-x" is taken as the input file name.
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

std::optional<nlohmann::ordered_json> load_settings(const CommonOptions& options)
{
    using ordered_json = nlohmann::ordered_json;
    ordered_json settings = ordered_json::object();
    if (!options.settings_file.isEmpty()) {
        std::optional<ordered_json> doc = read_json_file(options.settings_file);
        if (!doc || !doc->is_object()) {
            print_error(QStringLiteral("settings file is not a JSON object: %1").arg(options.settings_file));
            return std::nullopt;
        }
        settings = *doc;
    }
    if (!options.zone.isEmpty()) {
        // A missing or non-object GUI_CONFIG is replaced by an empty object, while an existing one
        // keeps its other keys and has only its timezone overwritten.
        if (!settings.contains("GUI_CONFIG") || !settings["GUI_CONFIG"].is_object())
            settings["GUI_CONFIG"] = ordered_json::object();
        settings["GUI_CONFIG"]["timezone"] = options.zone.toStdString();
    }
    return settings;
}

bool apply_now(const QString& now)
{
    if (now.isEmpty())
        return true;
    std::optional<QDateTime> wall = parse_display_time(now);
    if (!wall) {
        print_error(QStringLiteral("--now wants \"YYYY-MM-DD HH:MM:SS\": %1").arg(now));
        return false;
    }
    // The parsed date and time are reinterpreted in the display zone and then converted: with a
    // zone eight hours ahead of UTC, 08:00:00 becomes 00:00:00 UTC.
    const QDateTime instant = QDateTime(wall->date(), wall->time(), get_display_zone()).toUTC();
    // The instant is captured by value because the callback outlives this function. Time stands
    // still until the override is cleared.
    clock::set_override([instant]() { return instant; });
    return true;
}

std::optional<ParsedData> read_record_file(const QString& path)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        print_error(QStringLiteral("cannot read %1").arg(path));
        return std::nullopt;
    }
    const std::optional<QVariant> parsed = parse_json_record(input.readAll());
    if (!parsed || parsed->type() != QVariant::Map) {
        print_error(QStringLiteral("the file is not a JSON object"));
        return std::nullopt;
    }
    return parsed->toMap();
}

bool open_input(QFile& input, const QString& input_file)
{
    // Opening from the stdin handle leaves that handle open when the QFile is closed.
    if (input_file.isEmpty())
        return input.open(stdin, QIODevice::ReadOnly);
    input.setFileName(input_file);
    if (!input.open(QIODevice::ReadOnly)) {
        print_error(QStringLiteral("cannot read %1").arg(input_file));
        return false;
    }
    return true;
}

std::optional<FormattedRecord> format_record(MessageProcessor& processor, const ParsedData& record)
{
    const std::optional<QString> text = processor.format_message(record);
    if (!text)
        return std::nullopt;
    // A record without a type is coloured as a report, and so is also passed to the colour lookup.
    const QString type = record.contains(QStringLiteral("type"))
        ? py::str(record.value(QStringLiteral("type")))
        : QStringLiteral("report");
    // The display passes the record along for weather and report items only.
    const bool with_record = type == QStringLiteral("weather") || type == QStringLiteral("report");
    return FormattedRecord { *text, processor.get_message_color(type, with_record ? &record : nullptr) };
}

}
