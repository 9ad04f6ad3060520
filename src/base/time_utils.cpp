/*
 * Turns feed times in several notations into display text in one configurable zone. The converters
 * parse text or numbers into an instant, or into a naive wall-clock reading in Japan or Shanghai
 * time, then format it through the cached display zone. Formatting tries the precomputed offset
 * table first and falls back to Qt's zone rules when the table gives no answer. The source
 * callback and the zone cache are shared between threads, each under its own mutex, while the
 * resolved display zone is kept per thread.
 */
#include "base/time_utils.h"

#include "base/clock.h"
#include "base/pycompat.h"
#include "base/zone_offsets.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <memory>
#include <mutex>

namespace velmora {

namespace {

std::mutex g_source_mutex;
// Null until a non-empty source is installed; held through a shared pointer so that a running call
// keeps its function alive while another thread replaces it.
std::shared_ptr<const std::function<QString()>> g_source;

std::mutex g_zone_mutex;
QHash<QString, QTimeZone> g_zones;

const QString kDisplayLayout = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QString configured_zone_name()
{
    std::shared_ptr<const std::function<QString()>> source;
    {
        std::lock_guard<std::mutex> lock(g_source_mutex);
        // Only the pointer is copied under the lock; the source runs after it is released, so a
        // source that itself calls set_display_zone_source does not deadlock.
        source = g_source;
    }
    if (!source)
        return QString();
    try {
        return (*source)();
    } catch (...) {
        return QString();
    }
}

QString display_text(const QDateTime& dt)
{
    return dt.toString(kDisplayLayout);
}

// The display zone of the current setting. Each thread keeps the last one it
// resolved and resolves again only when the setting's text changes.
struct DisplayZone
{
    // The trimmed text as configured, even when it names no zone, so an unusable setting is not
    // resolved again on every call.
    QString setting;
    QString id;
    QTimeZone zone;
    std::shared_ptr<const ZoneOffsets> offsets;
};

// The reference points into this thread's cache: the next call on the same thread may overwrite
// it, and it must not be passed to another thread.
const DisplayZone& display_zone()
{
    thread_local DisplayZone cached;
    // An empty setting equals the empty text of a fresh cache, so without this flag the first call
    // could return a null offsets pointer.
    thread_local bool filled = false;
    const QString setting = configured_zone_name().trimmed();
    if (filled && setting == cached.setting)
        return cached;
    cached.setting = setting;
    cached.id = setting.isEmpty() || !zone_by_id(setting).isValid() ? DEFAULT_DISPLAY_ZONE : setting;
    cached.zone = zone_by_id(cached.id);
    cached.offsets = zone_offsets(cached.zone);
    filled = true;
    return cached;
}

// An instant in milliseconds since the epoch as display text; empty when the
// offset table cannot say (the caller asks the toolkit then).
QString fast_display_text(qint64 utc_msecs, const DisplayZone& z)
{
    if (utc_msecs < 0)
        return QString();
    const std::optional<int> offset = z.offsets->at_utc(utc_msecs / 1000);
    return offset ? wall_clock_text(utc_msecs + qint64(*offset) * 1000) : QString();
}

// A zone the converters read fixed feed times in, with its offset table.
struct FixedZone
{
    explicit FixedZone(const char* id)
        : zone(zone_by_id(QString::fromLatin1(id)))
        , offsets(zone_offsets(zone))
    {
    }
    // Declared before offsets because members are initialised in this order and the table is built
    // from the zone.
    QTimeZone zone;
    std::shared_ptr<const ZoneOffsets> offsets;
};

const FixedZone& shanghai()
{
    static const FixedZone z("Asia/Shanghai");
    return z;
}

const FixedZone& tokyo()
{
    static const FixedZone z("Asia/Tokyo");
    return z;
}

// Naive wall-clock reading in `zone` -> display text.
QString wall_clock_to_display(const QDateTime& naive, const FixedZone& in)
{
    // The reading's digits as if they were UTC, without building a date-time for it.
    constexpr qint64 kEpochJulianDay = 2440588;
    constexpr qint64 kDayMsecs = 86400000;
    // Day 2440588 is 1970-01-01, so 1970-01-02 01:00 becomes 1 * 86400000 + 3600000 = 90000000.
    const qint64 wall_msecs = naive.date().isValid() && naive.time().isValid()
        ? (naive.date().toJulianDay() - kEpochJulianDay) * kDayMsecs + naive.time().msecsSinceStartOfDay()
        : QDateTime(naive.date(), naive.time(), Qt::UTC).toMSecsSinceEpoch();
    if (wall_msecs >= 0) {
        if (const std::optional<int> offset = in.offsets->for_wall(wall_msecs / 1000)) {
            // Subtracting the source offset gives the instant: 2024-01-15 09:00 in Tokyo (32400 s)
            // is 00:00 UTC, shown as 08:00 when the display zone is Asia/Shanghai.
            const QString text = fast_display_text(wall_msecs - qint64(*offset) * 1000, display_zone());
            if (!text.isEmpty())
                return text;
        }
    }
    // Near a transition (or outside the table's years) the toolkit decides.
    const QDateTime local(naive.date(), naive.time(), in.zone);
    if (!local.isValid())
        return QString();
    return to_display_text(local);
}

// Layouts are tried in the given order and the first that parses wins, so an ambiguous text takes
// the meaning of the earlier layout.
std::optional<QDateTime> first_layout(const QString& text, std::initializer_list<const char*> layouts)
{
    for (const char* layout : layouts)
        if (auto dt = py::strptime(text, QString::fromLatin1(layout)))
            return dt;
    return std::nullopt;
}

// Replaces each Z in the text, wherever it stands: 2024-01-15T00:30:00Z becomes
// 2024-01-15T00:30:00+00:00, an explicit zero offset.
QString with_z_replaced(const QString& text)
{
    QString s = text;
    s.replace(QLatin1Char('Z'), QStringLiteral("+00:00"));
    s.replace(QLatin1Char('z'), QStringLiteral("+00:00"));
    return s;
}

std::optional<py::IsoDateTime> read_iso(const QString& text)
{
    return py::fromisoformat(with_z_replaced(text.trimmed()));
}

// Python's datetime covers years 1 to 9999.
constexpr qint64 kMinEpoch = -62135596800LL;
constexpr qint64 kMaxEpoch = 253402300799LL;

QString epoch_to_display(qint64 secs, int msec = 0)
{
    // The check comes before the multiplication, so secs * 1000 stays far inside 64 bits.
    if (secs < kMinEpoch || secs > kMaxEpoch)
        return QString();
    return to_display_text(QDateTime::fromMSecsSinceEpoch(secs * 1000 + msec, Qt::UTC));
}

struct Row
{
    const char* text;
    const char* zone;
};

// Labels carry a fixed offset and do not follow daylight saving. iana_to_display searches the rows
// from the top and compares each label up to its first blank, so the order and the form of the
// offset matter. Etc/GMT+12 means twelve hours behind UTC: the sign in Etc names is inverted.
const Row kRows[] = {
    { "UTC-12 贝克岛", "Etc/GMT+12" },
    { "UTC-11 萨摩亚", "Pacific/Pago_Pago" },
    { "UTC-10 火奴鲁鲁", "Pacific/Honolulu" },
    { "UTC-9 安克雷奇", "America/Anchorage" },
    { "UTC-8 洛杉矶", "America/Los_Angeles" },
    { "UTC-7 丹佛", "America/Denver" },
    { "UTC-6 芝加哥", "America/Chicago" },
    { "UTC-5 纽约", "America/New_York" },
    { "UTC-4 圣地亚哥", "America/Santiago" },
    { "UTC-3 圣保罗", "America/Sao_Paulo" },
    { "UTC-2 诺罗尼亚", "America/Noronha" },
    { "UTC-1 亚速尔", "Atlantic/Azores" },
    { "UTC+0 伦敦", "Europe/London" },
    { "UTC+1 巴黎", "Europe/Paris" },
    { "UTC+2 开罗", "Africa/Cairo" },
    { "UTC+3 莫斯科", "Europe/Moscow" },
    { "UTC+4 迪拜", "Asia/Dubai" },
    { "UTC+5 卡拉奇", "Asia/Karachi" },
    { "UTC+5:30 新德里", "Asia/Kolkata" },
    { "UTC+6 达卡", "Asia/Dhaka" },
    { "UTC+7 曼谷", "Asia/Bangkok" },
    { "UTC+8 北京", "Asia/Shanghai" },
    { "UTC+9 东京", "Asia/Tokyo" },
    { "UTC+10 悉尼", "Australia/Sydney" },
    { "UTC+11 所罗门群岛", "Pacific/Guadalcanal" },
    { "UTC+12 奥克兰", "Pacific/Auckland" },
    { "UTC+13 汤加", "Pacific/Tongatapu" },
    { "UTC+14 莱恩群岛", "Pacific/Kiritimati" },
};

const QString kFallbackRow = QStringLiteral("UTC+8 北京");

} // namespace

void set_display_zone_source(std::function<QString()> source)
{
    auto holder = source ? std::make_shared<const std::function<QString()>>(std::move(source)) : nullptr;
    std::lock_guard<std::mutex> lock(g_source_mutex);
    g_source = std::move(holder);
}

bool is_valid_zone_id(const QString& id)
{
    // IANA names are words joined by "/", never absolute, never with "..";
    // Qt also accepts offset ids such as "UTC+08:00", which no settings file should hold.
    static const QRegularExpression shape(
        QStringLiteral("\\A[A-Za-z][A-Za-z0-9_+\\-]*(?:/[A-Za-z0-9_+\\-]+)*\\z"));
    if (id.isEmpty() || !shape.match(id).hasMatch())
        return false;
    // Only the signed forms are refused: UTC and Etc/GMT+12 get past this test.
    if (id.startsWith(QLatin1String("UTC+")) || id.startsWith(QLatin1String("UTC-")))
        return false;
    return zone_by_id(id).isValid();
}

QTimeZone zone_by_id(const QString& id)
{
    // Only ids of the right shape are ever cached, so a hit needs no second look.
    {
        std::lock_guard<std::mutex> lock(g_zone_mutex);
        auto it = g_zones.constFind(id);
        if (it != g_zones.constEnd())
            return it.value();
    }
    static const QRegularExpression shape(
        QStringLiteral("\\A[A-Za-z][A-Za-z0-9_+\\-]*(?:/[A-Za-z0-9_+\\-]+)*\\z"));
    // Must stay in step with the tests in is_valid_zone_id. They run before the insertion so that
    // refused ids never enter the cache, which has no removal.
    if (id.isEmpty() || !shape.match(id).hasMatch() || id.startsWith(QLatin1String("UTC+"))
        || id.startsWith(QLatin1String("UTC-")))
        return QTimeZone();
    std::lock_guard<std::mutex> lock(g_zone_mutex);
    // The lock was free since the first lookup, so another thread may have added the id meanwhile.
    auto it = g_zones.constFind(id);
    if (it != g_zones.constEnd())
        return it.value();
    QTimeZone zone(id.toUtf8());
    // A well-formed id that Qt does not know is stored too, as an invalid zone, so later lookups
    // for it are just as cheap.
    g_zones.insert(id, zone);
    return zone;
}

QString get_display_zone_id()
{
    return display_zone().id;
}

QTimeZone get_display_zone()
{
    return display_zone().zone;
}

QString to_display_text(const QDateTime& instant)
{
    if (!instant.isValid())
        return QString();
    const DisplayZone& z = display_zone();
    const QString fast = fast_display_text(instant.toMSecsSinceEpoch(), z);
    return fast.isEmpty() ? display_text(instant.toTimeZone(z.zone)) : fast;
}

QString utc_to_display(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const auto iso = read_iso(text);
    if (!iso)
        return text;
    if (iso->offset_secs)
        return to_display_text(iso->aware());
    return to_display_text(QDateTime(iso->naive.date(), iso->naive.time(), Qt::UTC));
}

QString jst_to_display(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const QString t = text.trimmed();
    // The everyday layout carries no offset and reads the same as the first layout below.
    if (const auto plain = py::read_plain_date_time(t)) {
        const QString out = wall_clock_to_display(*plain, tokyo());
        return out.isEmpty() ? text : out;
    }
    const auto iso = read_iso(t);
    // An ISO text without an offset is not converted here; it falls through to the layouts and is
    // read as Japan time if one of them fits.
    if (iso && iso->offset_secs)
        return to_display_text(iso->aware());
    const auto naive = first_layout(t,
        { "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S", "%Y/%m/%d %H:%M", "%Y-%m-%dT%H:%M:%S",
            "%Y-%m-%dT%H:%M:%S.%f", "%Y%m%d%H%M%S" });
    if (!naive)
        return text;
    const QString out = wall_clock_to_display(*naive, tokyo());
    return out.isEmpty() ? text : out;
}

QString cst_to_display(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const QString t = text.trimmed();
    // The everyday layout: the readings below give the same (the first one needs a fraction).
    if (const auto plain = py::read_plain_date_time(t)) {
        const QString out = wall_clock_to_display(*plain, shanghai());
        return out.isEmpty() ? text : out;
    }
    // Twelve digits are a minute reading; the fourteen-digit layout would
    // otherwise take them as hour 0M, minute 0M, second MM.
    static const QRegularExpression twelve_digits(QStringLiteral("\\A[0-9]{12}\\z"));
    if (twelve_digits.match(t).hasMatch()) {
        if (const auto naive = py::strptime(t, QStringLiteral("%Y%m%d%H%M"))) {
            const QString out = wall_clock_to_display(*naive, shanghai());
            return out.isEmpty() ? text : out;
        }
    }
    const auto naive = first_layout(t,
        { "%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S", "%Y.%m.%d-%H:%M:%S",
            "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M:%S.%f", "%Y%m%d%H%M%S", "%Y%m%d%H%M" });
    if (!naive)
        return text;
    const QString out = wall_clock_to_display(*naive, shanghai());
    return out.isEmpty() ? text : out;
}

QString timestamp_to_display(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    const auto whole = py::to_int(value);
    if (!whole)
        return QString();
    qint64 secs = *whole;
    // 1700000000000 becomes 1700000000, while 10000000000 itself is still read as seconds.
    if (secs > 10000000000LL)
        secs /= 1000;
    return epoch_to_display(secs);
}

QString ms_timestamp_utc_to_display(const QVariant& value)
{
    // Only numbers: text is not a number here, however it reads.
    const int t = value.userType();
    const bool numeric = t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::LongLong
        || t == QMetaType::ULongLong || t == QMetaType::Double || t == QMetaType::Float
        || t == QMetaType::Bool || t == QMetaType::Long || t == QMetaType::ULong || t == QMetaType::Short
        || t == QMetaType::UShort;
    if (!value.isValid() || !numeric)
        return QString();
    const double seconds = value.toDouble() / 1000.0;
    if (!std::isfinite(seconds))
        return QString();
    // Rounded to microseconds as a date-time from a float timestamp is.
    double whole = 0;
    // modf gives both parts the sign of the input: -1500 ms is -1.5 s, split into -1 and -0.5,
    // which the second branch below turns into -2 s plus 500000 microseconds.
    const double frac = std::modf(seconds, &whole);
    double micros = std::nearbyint(frac * 1e6);
    // Rounding can push the fraction to a full second, which is carried so that micros stays
    // within 0 to 999999.
    if (micros >= 1e6) {
        whole += 1;
        micros -= 1e6;
    } else if (micros < 0) {
        whole -= 1;
        micros += 1e6;
    }
    // Compared as doubles because converting an out-of-range double to qint64 is undefined.
    if (whole < double(kMinEpoch) || whole > double(kMaxEpoch))
        return QString();
    return epoch_to_display(qint64(whole), int(micros / 1000));
}

QString flexible_time_to_display(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QString();
    if (py::read_plain_date_time(t)) // no "T", no zone letter: a Beijing time as it stands
        return cst_to_display(t);
    const QString replaced = with_z_replaced(t);
    if (replaced.contains(QLatin1Char('T'))) {
        if (const auto iso = py::fromisoformat(replaced)) {
            if (iso->offset_secs)
                return to_display_text(iso->aware());
            QString local = replaced;
            local.replace(local.indexOf(QLatin1Char('T')), 1, QLatin1Char(' '));
            // Cut to the 19 characters of date and time: 2024-01-15T08:30:00.123 becomes
            // 2024-01-15 08:30:00, so the fraction is gone before cst_to_display reads it.
            if (py::cp_len(local) >= 19)
                local = py::cp_left(local, 19);
            return cst_to_display(local);
        }
    }
    return cst_to_display(t);
}

std::optional<QDateTime> parse_display_time(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return first_layout(t, { "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S" });
}

QDateTime now_in_display_tz()
{
    const QDateTime local = clock::now().toTimeZone(get_display_zone());
    // Keeps the digits and changes only the label to UTC: 20:00 in Shanghai becomes 20:00 UTC. The
    // result is not an instant and must not go through to_display_text, which would add the offset
    // again.
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

QString now_display_str()
{
    return display_text(now_in_display_tz());
}

QList<QPair<QString, QString>> get_tz_options()
{
    QList<QPair<QString, QString>> out;
    for (const Row& r : kRows)
        out.append({ QString::fromUtf8(r.text), QString::fromLatin1(r.zone) });
    return out;
}

QString iana_to_display(const QString& iana_id)
{
    // An exact id match wins whatever the current offset: America/New_York gives its UTC-5 row in
    // summer too.
    for (const Row& r : kRows)
        if (iana_id == QLatin1String(r.zone))
            return QString::fromUtf8(r.text);
    const QTimeZone zone = zone_by_id(iana_id.trimmed());
    if (!zone.isValid())
        return kFallbackRow;
    const int offset = zone.offsetFromUtc(clock::now());
    const int magnitude = std::abs(offset);
    const int hours = magnitude / 3600;
    const int minutes = (magnitude % 3600) / 60;
    QString utc = QStringLiteral("UTC") + (offset >= 0 ? QLatin1Char('+') : QLatin1Char('-'))
        + QString::number(hours);
    if (minutes)
        utc += QStringLiteral(":%1").arg(minutes, 2, 10, QLatin1Char('0'));
    // The blank ends the offset, so UTC+1 does not match the UTC+10 row, nor UTC+5 the UTC+5:30
    // row. Asia/Singapore (28800 s) finds the UTC+8 row.
    const QString prefix = utc + QLatin1Char(' ');
    for (const Row& r : kRows) {
        const QString row = QString::fromUtf8(r.text);
        if (row.startsWith(prefix))
            return row;
    }
    // No row has this offset: Asia/Kathmandu at 20700 s yields UTC+5:45（Asia/Kathmandu）.
    return utc + QStringLiteral("（") + iana_id + QStringLiteral("）");
}

}
