#include "base/zone_offsets.h"

#include <QDate>
#include <QHash>

#include <algorithm>
#include <mutex>

namespace velmora {

namespace {

constexpr qint64 kFrom = 0; // 1970-01-01
constexpr qint64 kTo = 4102444800LL; // 2100-01-01
constexpr qint64 kDay = 86400;

}

ZoneOffsets::ZoneOffsets(const QTimeZone& zone)
{
    if (!zone.isValid())
        return;
    const QDateTime from = QDateTime::fromSecsSinceEpoch(kFrom, Qt::UTC);
    const QDateTime to = QDateTime::fromSecsSinceEpoch(kTo, Qt::UTC);
    m_before = zone.offsetFromUtc(from);
    if (zone.hasTransitions()) {
        for (const QTimeZone::OffsetData& t : zone.transitions(from, to)) {
            const qint64 at = t.atUtc.toSecsSinceEpoch();
            if (at <= kFrom) {
                m_before = t.offsetFromUtc;
                continue;
            }
            m_at.push_back(at);
            m_after.push_back(t.offsetFromUtc);
        }
    }
    // Past the last transition the toolkit lists, a zone that still changes
    // its clocks follows a rule the list does not spell out: the table then
    // ends there and the toolkit answers beyond it.
    const qint64 last = m_at.empty() ? kFrom : m_at.back();
    const int settled = m_after.empty() ? m_before : m_after.back();
    for (qint64 t = last + kDay; t < kTo; t += 182 * kDay) {
        if (zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(t, Qt::UTC)) != settled) {
            m_to = last;
            break;
        }
    }
    m_valid = true;
}

int ZoneOffsets::index_at(qint64 utc_secs) const
{
    return int(std::upper_bound(m_at.begin(), m_at.end(), utc_secs) - m_at.begin()) - 1;
}

std::optional<int> ZoneOffsets::at_utc(qint64 utc_secs) const
{
    if (!m_valid || utc_secs < kFrom || utc_secs >= m_to)
        return std::nullopt;
    const int i = index_at(utc_secs);
    return i < 0 ? m_before : m_after[size_t(i)];
}

std::optional<int> ZoneOffsets::for_wall(qint64 wall_secs) const
{
    // Offsets stay under a day, so the instant lies within a day of the
    // reading; with no transition in that window the reading has one offset.
    if (!m_valid || wall_secs - kDay < kFrom || wall_secs + kDay >= m_to)
        return std::nullopt;
    const int lo = index_at(wall_secs - kDay);
    if (index_at(wall_secs + kDay) != lo)
        return std::nullopt;
    return lo < 0 ? m_before : m_after[size_t(lo)];
}

std::shared_ptr<const ZoneOffsets> zone_offsets(const QTimeZone& zone)
{
    static std::mutex mutex;
    static QHash<QByteArray, std::shared_ptr<const ZoneOffsets>> tables;
    const QByteArray id = zone.id();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = tables.constFind(id);
    if (it != tables.constEnd())
        return *it;
    auto table = std::make_shared<const ZoneOffsets>(zone);
    tables.insert(id, table);
    return table;
}

QString wall_clock_text(qint64 wall_msecs)
{
    const qint64 secs = wall_msecs >= 0 ? wall_msecs / 1000 : -((-wall_msecs + 999) / 1000);
    const qint64 days = secs >= 0 ? secs / kDay : -((-secs + kDay - 1) / kDay);
    const int of_day = int(secs - days * kDay);
    const QDate date = QDate::fromJulianDay(2440588 + days);
    int year = 0, month = 0, day = 0;
    if (date.isValid())
        date.getDate(&year, &month, &day);
    if (!date.isValid() || year < 1000 || year > 9999)
        return QString();
    // "YYYY-MM-DD HH:MM:SS", written by hand: this runs for every record shown.
    char text[] = "0000-00-00 00:00:00";
    const auto two = [&text](int at, int v) {
        text[at] = char('0' + v / 10);
        text[at + 1] = char('0' + v % 10);
    };
    two(0, year / 100);
    two(2, year % 100);
    two(5, month);
    two(8, day);
    two(11, of_day / 3600);
    two(14, of_day / 60 % 60);
    two(17, of_day % 60);
    return QString::fromLatin1(text, int(sizeof text) - 1);
}

}
