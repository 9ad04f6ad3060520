#include "probe_support.h"

#include "adapters/base_adapter.h"
#include "utils/logger.h"
#include "utils/user_data_dir.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace velmora::probe {

ProbeHome::ProbeHome()
    : dir_(QDir::tempPath() + QStringLiteral("/velmora-probe-XXXXXX"))
    , old_home_(qgetenv("HOME"))
{
    if (dir_.isValid())
        qputenv("HOME", dir_.path().toUtf8());
}

ProbeHome::~ProbeHome()
{
    qputenv("HOME", old_home_);
}

bool ProbeHome::write_settings(const nlohmann::ordered_json& settings) const
{
    const QString folder = get_user_data_dir();
    if (!QDir().mkpath(folder))
        return false;
    QSaveFile file(QDir(folder).filePath(QStringLiteral("settings.json")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = settings.dump(2, ' ', false);
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit();
}

std::optional<nlohmann::ordered_json> read_json_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    nlohmann::ordered_json doc
        = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded())
        return std::nullopt;
    return doc;
}

std::optional<QVariant> parse_json_record(const QByteArray& text)
{
    nlohmann::ordered_json doc
        = nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (doc.is_discarded())
        return std::nullopt;
    return json_to_variant(doc);
}

void quiet_console_logging()
{
    get_logger().set_console_level(LogLevel::Warning);
}

}
