#pragma once

// A zone's offsets from UTC, read once from its transitions, so that turning
// an instant into wall-clock text (and back) needs a binary search instead of
// the toolkit's per-call zone lookups. Covers 1970 to 2100; outside that, and
// for wall-clock times within a day of a transition, it answers nothing and
// the caller keeps the toolkit's own rules.

#include <QString>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class ZoneOffsets
{
public:
    explicit ZoneOffsets(const QTimeZone& zone);

    // Offset in seconds at an instant (seconds since the epoch).
    std::optional<int> at_utc(qint64 utc_secs) const;
    // Offset in seconds of a wall-clock reading (seconds since the epoch as if
    // it were UTC), when the reading is unambiguous.
    std::optional<int> for_wall(qint64 wall_secs) const;

private:
    int index_at(qint64 utc_secs) const; // -1 before the first transition
    bool m_valid = false;
    qint64 m_to = 4102444800LL; // the end of the covered instants (2100-01-01)
    int m_before = 0;
    std::vector<qint64> m_at;
    std::vector<int> m_after;
};

// The shared table of a zone, built on first use.
std::shared_ptr<const ZoneOffsets> zone_offsets(const QTimeZone& zone);

// "YYYY-MM-DD HH:MM:SS" of a wall-clock reading in milliseconds since the
// epoch (as if UTC); empty outside the years 1000 to 9999.
QString wall_clock_text(qint64 wall_msecs);

}
