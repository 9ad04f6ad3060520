#include "adapters/base_adapter.h"

#include "base/bounded_json.h"
#include "base/logger.h"
#include "config/source_names.h"

#include <QDate>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>

namespace velmora {

void register_builtin_adapters();

BaseAdapter::BaseAdapter(QString source_name, QString source_url)
    : m_source_name(std::move(source_name))
    , m_source_url(std::move(source_url))
{
}

BaseAdapter::~BaseAdapter() = default;

namespace {

struct TimeLayout
{
    QRegularExpression pattern;
};

// The accepted layouts, tried in order; the whole text must match. Fields
// other than the year may have one digit, fractions one to six digits, and an
// offset (read and dropped) may be +0900, +09:00 or Z.
const QList<QRegularExpression>& time_layouts()
{
    static const QList<QRegularExpression> layouts = [] {
        const QString date_dash = QStringLiteral("(\\d{4})-(\\d{1,2})-(\\d{1,2})");
        const QString date_slash = QStringLiteral("(\\d{4})/(\\d{1,2})/(\\d{1,2})");
        const QString clock = QStringLiteral("(\\d{1,2}):(\\d{1,2}):(\\d{1,2})");
        const QString fraction = QStringLiteral("\\.\\d{1,6}");
        const QString zone = QStringLiteral("(?:Z|[+-]\\d{2}:?\\d{2}(?::?\\d{2}(?:\\.\\d{1,6})?)?)");
        const QStringList forms = {
            date_dash + QStringLiteral(" ") + clock + fraction,
            date_dash + QStringLiteral(" ") + clock,
            date_slash + QStringLiteral(" ") + clock,
            date_dash + QStringLiteral("T") + clock,
            date_dash + QStringLiteral("T") + clock + fraction,
            date_dash + QStringLiteral("T") + clock + zone,
            date_dash + QStringLiteral("T") + clock + fraction + zone,
        };
        QList<QRegularExpression> out;
        for (const QString& form : forms)
            out << QRegularExpression(QStringLiteral("\\A") + form + QStringLiteral("\\z"),
                QRegularExpression::UseUnicodePropertiesOption);
        return out;
    }();
    return layouts;
}

bool ascii_digits_only(const QString& text)
{
    // Python's strptime takes any Unicode digit for \d, but int() of them
    // differs; the feeds only ever send ASCII digits, so others do not match.
    for (const QChar c : text)
        if (c.unicode() > 0x7f && c.isDigit())
            return false;
    return true;
}

}

QString BaseAdapter::format_time(const QString& text, bool include_date)
{
    try {
        if (!ascii_digits_only(text))
            return text;
        for (const QRegularExpression& layout : time_layouts()) {
            const QRegularExpressionMatch m = layout.match(text);
            if (!m.hasMatch())
                continue;
            const int year = m.captured(1).toInt();
            const int month = m.captured(2).toInt();
            const int day = m.captured(3).toInt();
            const int hour = m.captured(4).toInt();
            const int minute = m.captured(5).toInt();
            const int second = m.captured(6).toInt();
            // A layout that matches with impossible fields is a failure, not a
            // reason to try the next layout: the text is returned unchanged.
            if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
                return text;
            const QString clock = QStringLiteral("%1:%2:%3")
                                      .arg(hour, 2, 10, QLatin1Char('0'))
                                      .arg(minute, 2, 10, QLatin1Char('0'))
                                      .arg(second, 2, 10, QLatin1Char('0'));
            if (!include_date)
                return clock;
            return QStringLiteral("%1-%2-%3 ")
                       .arg(year, 4, 10, QLatin1Char('0'))
                       .arg(month, 2, 10, QLatin1Char('0'))
                       .arg(day, 2, 10, QLatin1Char('0'))
                + clock;
        }
    } catch (...) {
    }
    return text;
}

QString BaseAdapter::type_or(const ParsedData& record, const QString& fallback)
{
    const QString type = record.value(QStringLiteral("type")).toString();
    return type.isEmpty() ? fallback : type;
}

std::optional<Json> BaseAdapter::decoded_frame(const Json& raw, const QString& tag)
{
    if (!raw.is_string())
        return raw;
    bounded_json::Failure why;
    std::optional<Json> frame
        = bounded_json::parse<Json>(raw.get_ref<const std::string&>(), bounded_json::peer_options(), &why);
    if (!frame)
        log_debug(QStringLiteral("%1 JSON 解析失败: %2").arg(tag, QString::fromStdString(why.reason)));
    return frame;
}

QString BaseAdapter::get_organization_name() const
{
    try {
        return velmora::get_organization_name(m_source_name);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("获取机构名称失败: %1，返回source_name: %2")
                      .arg(QString::fromUtf8(e.what()), m_source_name));
    } catch (...) {
        log_debug(QStringLiteral("获取机构名称失败: unknown，返回source_name: %1").arg(m_source_name));
    }
    return m_source_name;
}

namespace {

QMutex& registry_mutex()
{
    static QMutex mutex;
    return mutex;
}

QMap<QString, AdapterFactory>& raw_registry()
{
    static QMap<QString, AdapterFactory> table;
    return table;
}

// Called with the registry mutex held; the built-in classes go in first so a
// test's replacement registered later wins.
QMap<QString, AdapterFactory>& registry()
{
    static bool seeded = false;
    if (!seeded) {
        seeded = true;
        register_builtin_adapters();
    }
    return raw_registry();
}

}

// The built-in list registers through here while the registry is seeded.
void register_adapter_class_unlocked(const QString& class_name, AdapterFactory factory)
{
    raw_registry().insert(class_name, std::move(factory));
}

void register_adapter_class(const QString& class_name, AdapterFactory factory)
{
    QMutexLocker lock(&registry_mutex());
    registry().insert(class_name, std::move(factory));
}

void unregister_adapter_class(const QString& class_name)
{
    QMutexLocker lock(&registry_mutex());
    registry().remove(class_name);
}

std::unique_ptr<BaseAdapter> create_adapter(
    const QString& class_name, const QString& source_name, const QString& source_url)
{
    AdapterFactory factory;
    {
        QMutexLocker lock(&registry_mutex());
        factory = registry().value(class_name);
    }
    if (!factory)
        return nullptr;
    return factory(source_name, source_url);
}

bool is_adapter_class_known(const QString& class_name)
{
    QMutexLocker lock(&registry_mutex());
    return registry().contains(class_name);
}

namespace {

// Member names repeat from record to record: each thread keeps the text of the
// names it has met, so records share one copy of each instead of decoding and
// allocating it again. Bounded, so a peer sending ever new names cannot grow it.
QString member_name(const std::string& key)
{
    constexpr std::size_t kMaxNames = 4096;
    constexpr std::size_t kMaxLength = 48;
    if (key.size() > kMaxLength)
        return QString::fromStdString(key);
    thread_local std::unordered_map<std::string, QString> names;
    if (const auto it = names.find(key); it != names.end())
        return it->second;
    QString text = QString::fromStdString(key);
    if (names.size() < kMaxNames)
        names.emplace(key, text);
    return text;
}

// Decoded input never nests deeper than the decoder allows; a value built
// some other way is cut there rather than walked down to a stack overflow.
QVariant json_to_variant_at(const Json& value, int depth)
{
    if (depth > bounded_json::kMaxDepth)
        return QVariant();
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return QVariant();
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return qlonglong(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const std::uint64_t n = value.get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<qlonglong>::max()))
            return double(n);
        return qlonglong(n);
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::array: {
        QVariantList list;
        list.reserve(int(value.size()));
        for (const Json& item : value)
            list << json_to_variant_at(item, depth + 1);
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(member_name(it.key()), json_to_variant_at(it.value(), depth + 1));
        return map;
    }
    case Json::value_t::binary:
        return QVariant();
    }
    return QVariant();
}

Json variant_to_json_at(const QVariant& value, int depth)
{
    if (!value.isValid() || value.isNull() || depth > bounded_json::kMaxDepth)
        return nullptr;
    switch (int(value.type())) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return std::int64_t(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return std::uint64_t(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return nullptr;
        return d;
    }
    case QMetaType::QVariantMap: {
        Json out = Json::object();
        const QVariantMap map = value.toMap();
        // Map keys are unique: appending skips the ordered type's member scan.
        auto& members = *out.get_ptr<Json::object_t*>();
        members.reserve(std::size_t(map.size()));
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            members.emplace_back(it.key().toStdString(), variant_to_json_at(it.value(), depth + 1));
        return out;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json out = Json::array();
        for (const QVariant& item : value.toList())
            out.push_back(variant_to_json_at(item, depth + 1));
        return out;
    }
    default:
        return value.toString().toStdString();
    }
}

}

QVariant json_to_variant(const Json& value)
{
    return json_to_variant_at(value, 1);
}

Json variant_to_json(const QVariant& value)
{
    return variant_to_json_at(value, 1);
}

}
