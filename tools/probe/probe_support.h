#pragma once

// Helpers the probe subcommands share.

#include "record/parsed_data.h"
#include "utils/text/message_processor.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace velmora::probe {

// A private temporary HOME for the run, set before any settings are read.
class ProbeHome
{
public:
    ProbeHome();
    ~ProbeHome();
    bool ok() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // Writes settings.json into the program's settings folder under this HOME.
    bool write_settings(const nlohmann::ordered_json& settings) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_old_home;
};

std::optional<nlohmann::ordered_json> read_json_file(const QString& path);

// One JSON text as a record value: objects as QVariantMap, integers as
// qlonglong, reals as double (the parsed-record conventions).
std::optional<QVariant> parse_json_record(const QByteArray& text);

// One record file (a JSON object) as a record, or nothing after printing why.
std::optional<ParsedData> read_record_file(const QString& path);

// Console logging down to warnings, so standard error stays readable.
void quiet_console_logging();

// The options every pipeline subcommand takes, plus one input file.
struct CommonOptions
{
    QString settings_file;
    QString zone;
    QString now;
    QString input_file;
};

// A subcommand's own "--name VALUE" options and where their values go.
using ExtraOptions = std::vector<std::pair<QString, QString*>>;

// Reads --settings, --tz, --now, the extra options and at most one input
// file; prints the fault and returns false on a bad command line.
bool parse_common_options(const QStringList& args, CommonOptions& options, const ExtraOptions& extra = {});

// The settings file (an empty object without one) with --tz applied, or
// nothing after printing why it cannot be read.
std::optional<nlohmann::ordered_json> load_settings(const CommonOptions& options);

// Pins the clock to --now, read as the display zone's wall clock. False
// after printing the fault when the time cannot be read.
bool apply_now(const QString& now);

// Opens the named file, or standard input without a name. False after
// printing the fault.
bool open_input(QFile& input, const QString& input_file);

struct FormattedRecord
{
    QString text;
    QString colour;
};

// Display text and colour for one record, as the display makes them.
std::optional<FormattedRecord> format_record(MessageProcessor& processor, const ParsedData& record);

}
