#include "probe_support.h"

#include "utils/logger.h"
#include "utils/user_data_dir.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QVariantList>
#include <QVariantMap>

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
    nlohmann::ordered_json doc =
        nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded())
        return std::nullopt;
    return doc;
}

QVariant json_to_variant(const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
        return QVariant();
    case nlohmann::ordered_json::value_t::boolean:
        return QVariant(value.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
        return QVariant(static_cast<qlonglong>(value.get<long long>()));
    case nlohmann::ordered_json::value_t::number_unsigned:
        return QVariant(static_cast<qlonglong>(value.get<unsigned long long>()));
    case nlohmann::ordered_json::value_t::number_float:
        return QVariant(value.get<double>());
    case nlohmann::ordered_json::value_t::string:
        return QVariant(QString::fromStdString(value.get<std::string>()));
    case nlohmann::ordered_json::value_t::array: {
        QVariantList list;
        for (const auto& item : value)
            list.append(json_to_variant(item));
        return list;
    }
    case nlohmann::ordered_json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), json_to_variant(it.value()));
        return map;
    }
    default:
        return QVariant();
    }
}

std::optional<QVariant> parse_json_record(const QByteArray& text)
{
    nlohmann::ordered_json doc =
        nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (doc.is_discarded())
        return std::nullopt;
    return json_to_variant(doc);
}

namespace {

template <typename Section>
Section load_section(const nlohmann::ordered_json& settings)
{
    Section section;
    auto it = settings.find(Section::section_key);
    if (it == settings.end())
        return section;
    section.from_json(*it);
    try {
        if (!section.validate())
            return Section{};
    } catch (const std::exception&) {
        return Section{};
    }
    return section;
}

}

ProbeSettings load_probe_settings(const nlohmann::ordered_json& settings)
{
    ProbeSettings s;
    s.gui = load_section<GUIConfig>(settings);
    s.message = load_section<MessageConfig>(settings);
    s.translation = load_section<TranslationConfig>(settings);
    return s;
}

void quiet_console_logging()
{
    get_logger().set_console_level(LogLevel::Warning);
}

}
