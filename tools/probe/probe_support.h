#pragma once

// Helpers the probe subcommands share.

#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>

namespace velmora::probe {

// A private temporary HOME for the run, set before any settings are read.
class ProbeHome
{
public:
    ProbeHome();
    ~ProbeHome();
    bool ok() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    // Writes settings.json into the program's settings folder under this HOME.
    bool write_settings(const nlohmann::ordered_json& settings) const;

private:
    QTemporaryDir dir_;
    QByteArray old_home_;
};

std::optional<nlohmann::ordered_json> read_json_file(const QString& path);

// One JSON text as a record value: objects as QVariantMap, integers as
// qlonglong, reals as double (the parsed-record conventions).
std::optional<QVariant> parse_json_record(const QByteArray& text);

// Console logging down to warnings, so standard error stays readable.
void quiet_console_logging();

}
