#pragma once

// Every shown date-time is "YYYY-MM-DD HH:MM:SS" in one display zone chosen in
// the settings (IANA id, default Asia/Shanghai). The converters turn each feed's
// notation into that text; none of them fails to its caller.

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QTimeZone>
#include <QVariant>

#include <functional>
#include <optional>

namespace velmora {

inline const QString DEFAULT_DISPLAY_ZONE = QStringLiteral("Asia/Shanghai");

// Where the configured zone name comes from; called at every conversion, from
// any thread, so it must be thread-safe (the configuration installs it).
// Without one, the default zone is used.
void set_display_zone_source(std::function<QString()> source);

// True for a usable IANA zone id (Qt's synthetic "UTC+08:00" ids and path-like names are not).
bool is_valid_zone_id(const QString& id);
// A zone by id, cached; invalid for ids that is_valid_zone_id rejects.
QTimeZone zone_by_id(const QString& id);

// The configured zone, or Asia/Shanghai when it is empty or names no zone.
QTimeZone get_display_zone();
QString get_display_zone_id();

// An instant as display text in the display zone.
QString to_display_text(const QDateTime& instant);

// ISO 8601 text, UTC when it has no offset. Unreadable text comes back unchanged.
QString utc_to_display(const QString& text);
// ISO 8601 with an offset, or a layout read as Japan time.
QString jst_to_display(const QString& text);
// A layout read as Beijing time (no ISO reading).
QString cst_to_display(const QString& text);
// Epoch seconds, or milliseconds above 10,000,000,000; a fraction is cut off.
// No value or an unreadable one gives empty text.
QString timestamp_to_display(const QVariant& value);
// Epoch milliseconds (a number, possibly fractional); anything else gives empty text.
QString ms_timestamp_utc_to_display(const QVariant& value);
// ISO with "T" and an offset, otherwise Beijing time.
QString flexible_time_to_display(const QString& text);

// A display date-time: the wall-clock reading in the display zone, held in a
// Qt::UTC QDateTime so that differences are plain wall-clock differences.
std::optional<QDateTime> parse_display_time(const QString& text);
QDateTime now_in_display_tz();
QString now_display_str();

// The 28 rows of the zone chooser: (display text, zone id).
QList<QPair<QString, QString>> get_tz_options();
// The chooser text for a zone id (its row, else the row of its current offset).
QString iana_to_display(const QString& iana_id);

}
