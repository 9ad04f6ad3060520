// Reading of date and time text: strptime layouts and fromisoformat.

#include "base/pycompat.h"

#include <QStringList>

#include <algorithm>

namespace velmora::py {

// ---------------------------------------------------------------------------
// strptime

namespace {

int digits_value(QStringView s)
{
    int v = 0;
    for (QChar c : s)
        v = v * 10 + std::max(0, c.digitValue());
    return v;
}

const char* const kMonthsFull[] = { "january", "february", "march", "april", "may", "june", "july", "august",
    "september", "october", "november", "december" };
const char* const kMonthsAbbr[]
    = { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec" };

QString alternatives(const char* const* names, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << QString::fromLatin1(names[i]);
    return parts.join(QLatin1Char('|'));
}

struct CompiledLayout
{
    QRegularExpression regex;
    bool valid = false;
};

CompiledLayout compile_layout(const QString& layout)
{
    QString pattern;
    bool pending_space = false;
    for (int i = 0; i < layout.size(); ++i) {
        const QChar c = layout.at(i);
        if (c.isSpace()) {
            pending_space = true;
            continue;
        }
        if (pending_space) {
            pattern += QStringLiteral("\\s+");
            pending_space = false;
        }
        if (c != QLatin1Char('%')) {
            pattern += QRegularExpression::escape(QString(c));
            continue;
        }
        if (++i >= layout.size())
            return {};
        switch (layout.at(i).toLatin1()) {
        case 'd':
            pattern += QStringLiteral("(?P<d>3[0-1]|[1-2]\\d|0[1-9]|[1-9]| [1-9])");
            break;
        case 'f':
            pattern += QStringLiteral("(?P<f>[0-9]{1,6})");
            break;
        case 'H':
            pattern += QStringLiteral("(?P<H>2[0-3]|[0-1]\\d|\\d)");
            break;
        case 'I':
            pattern += QStringLiteral("(?P<I>1[0-2]|0[1-9]|[1-9])");
            break;
        case 'm':
            pattern += QStringLiteral("(?P<m>1[0-2]|0[1-9]|[1-9])");
            break;
        case 'M':
            pattern += QStringLiteral("(?P<M>[0-5]\\d|\\d)");
            break;
        case 'S':
            pattern += QStringLiteral("(?P<S>6[0-1]|[0-5]\\d|\\d)");
            break;
        case 'y':
            pattern += QStringLiteral("(?P<y>\\d\\d)");
            break;
        case 'Y':
            pattern += QStringLiteral("(?P<Y>\\d\\d\\d\\d)");
            break;
        case 'p':
            pattern += QStringLiteral("(?P<p>am|pm)");
            break;
        case 'b':
            pattern += QStringLiteral("(?P<b>") + alternatives(kMonthsAbbr, 12) + QLatin1Char(')');
            break;
        case 'B':
            pattern += QStringLiteral("(?P<B>") + alternatives(kMonthsFull, 12) + QLatin1Char(')');
            break;
        case 'a':
            pattern += QStringLiteral("(?:mon|tue|wed|thu|fri|sat|sun)");
            break;
        case 'A':
            pattern += QStringLiteral("(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday)");
            break;
        case 'z':
            pattern += QStringLiteral("(?P<z>[+-]\\d\\d:?[0-5]\\d(?::?[0-5]\\d(?:\\.\\d{1,6})?)?|(?-i:Z))");
            break;
        case '%':
            pattern += QLatin1Char('%');
            break;
        default:
            return {};
        }
    }
    if (pending_space)
        pattern += QStringLiteral("\\s+");
    CompiledLayout out;
    out.regex = QRegularExpression(
        pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // A layout may repeat a directive; Python refuses that too.
    out.valid = out.regex.isValid();
    return out;
}

int month_index(const QString& name, const char* const* names)
{
    const QString lower = name.toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == QLatin1String(names[i]))
            return i + 1;
    return 0;
}

std::optional<int> parse_offset(QStringView z)
{
    if (z.compare(QLatin1String("Z"), Qt::CaseSensitive) == 0)
        return 0;
    QString digits;
    for (QChar c : z.mid(1)) {
        if (c == QLatin1Char('.'))
            break;
        if (c != QLatin1Char(':'))
            digits += c;
    }
    const int h = digits_value(QStringView(digits).mid(0, 2));
    const int m = digits_value(QStringView(digits).mid(2, 2));
    const int s = digits.size() >= 6 ? digits_value(QStringView(digits).mid(4, 2)) : 0;
    const int secs = h * 3600 + m * 60 + s;
    return z.at(0) == QLatin1Char('-') ? -secs : secs;
}

} // namespace

std::optional<QDateTime> strptime(
    const QString& text, const QString& layout, std::optional<int>* offset_seconds)
{
    if (offset_seconds)
        offset_seconds->reset();
    const CompiledLayout compiled = compile_layout(layout);
    if (!compiled.valid)
        return std::nullopt;
    // Python takes the first match from the start and then insists that it
    // covers the whole text, so the end is not anchored in the pattern.
    const QRegularExpressionMatch m = compiled.regex.match(
        text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
    if (!m.hasMatch() || m.capturedEnd(0) != text.size())
        return std::nullopt;

    auto group = [&](const char* name) { return m.captured(QString::fromLatin1(name)); };
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
    if (!group("Y").isEmpty())
        year = digits_value(group("Y"));
    else if (!group("y").isEmpty()) {
        const int y = digits_value(group("y"));
        year = y <= 68 ? 2000 + y : 1900 + y;
    }
    if (!group("m").isEmpty())
        month = digits_value(group("m"));
    else if (!group("b").isEmpty())
        month = month_index(group("b"), kMonthsAbbr);
    else if (!group("B").isEmpty())
        month = month_index(group("B"), kMonthsFull);
    if (!group("d").isEmpty())
        day = digits_value(group("d").trimmed());
    if (!group("H").isEmpty())
        hour = digits_value(group("H"));
    else if (!group("I").isEmpty()) {
        hour = digits_value(group("I")) % 12;
        if (group("p").toLower() == QLatin1String("pm"))
            hour += 12;
    }
    if (!group("M").isEmpty())
        minute = digits_value(group("M"));
    if (!group("S").isEmpty())
        second = digits_value(group("S"));
    if (!group("f").isEmpty()) {
        QString f = group("f");
        f = f.leftJustified(6, QLatin1Char('0'));
        msec = digits_value(QStringView(f).left(3));
    }
    if (!group("z").isEmpty() && offset_seconds)
        *offset_seconds = parse_offset(group("z"));

    const QDate date(year, month, day);
    if (year < 1 || !date.isValid() || second > 59)
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC);
}

// ---------------------------------------------------------------------------
// fromisoformat

QDateTime IsoDateTime::aware() const
{
    if (!offset_secs)
        return naive;
    return QDateTime(naive.date(), naive.time(), Qt::OffsetFromUTC, *offset_secs);
}

namespace {

QDate iso_week_date(int year, int week, int weekday)
{
    if (week < 1 || week > 53 || weekday < 1 || weekday > 7)
        return {};
    const QDate jan4(year, 1, 4);
    if (!jan4.isValid())
        return {};
    const QDate week1_monday = jan4.addDays(1 - jan4.dayOfWeek());
    const QDate d = week1_monday.addDays((week - 1) * 7 + (weekday - 1));
    // Week 53 exists only in long years.
    int iso_year = 0;
    d.weekNumber(&iso_year);
    if (iso_year != year)
        return {};
    return d;
}

}

std::optional<IsoDateTime> fromisoformat(const QString& text)
{
    static const QRegularExpression date_ext(QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})"));
    static const QRegularExpression week_ext(QStringLiteral("\\A([0-9]{4})-W([0-9]{2})(?:-([0-9]))?"));
    static const QRegularExpression week_basic(QStringLiteral("\\A([0-9]{4})W([0-9]{2})([0-9])?"));
    static const QRegularExpression date_basic(QStringLiteral("\\A([0-9]{4})([0-9]{2})([0-9]{2})"));
    static const QRegularExpression time_re(QStringLiteral(
        "\\A([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2}))?)?(?:[.,]([0-9]+))?"
        "(?:\\s?(?:(Z)|([+-])([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]{1,6}))?)?)?))?\\z"));

    QDate date;
    int consumed = 0;
    QRegularExpressionMatch m;
    if ((m = date_ext.match(text)).hasMatch()) {
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    } else if ((m = week_ext.match(text)).hasMatch() || (m = week_basic.match(text)).hasMatch()) {
        const int wd = m.captured(3).isEmpty() ? 1 : m.captured(3).toInt();
        date = iso_week_date(m.captured(1).toInt(), m.captured(2).toInt(), wd);
    } else if ((m = date_basic.match(text)).hasMatch()) {
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    } else {
        return std::nullopt;
    }
    consumed = m.capturedEnd(0);
    if (!date.isValid() || date.year() < 1)
        return std::nullopt;

    IsoDateTime out;
    if (consumed == text.size()) {
        out.naive = QDateTime(date, QTime(0, 0), Qt::UTC);
        return out;
    }
    // One separator character of any kind, then the time of day.
    const QString rest = text.mid(consumed + 1);
    const QRegularExpressionMatch t = time_re.match(rest);
    if (!t.hasMatch())
        return std::nullopt;
    const int hour = t.captured(1).toInt();
    const int minute = t.captured(2).isEmpty() ? 0 : t.captured(2).toInt();
    const int second = t.captured(3).isEmpty() ? 0 : t.captured(3).toInt();
    int msec = 0;
    if (!t.captured(4).isEmpty())
        msec = t.captured(4).left(6).leftJustified(6, QLatin1Char('0')).left(3).toInt();
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (!t.captured(5).isEmpty()) {
        out.offset_secs = 0;
    } else if (!t.captured(6).isEmpty()) {
        const int oh = t.captured(7).toInt();
        const int om = t.captured(8).isEmpty() ? 0 : t.captured(8).toInt();
        const int os = t.captured(9).isEmpty() ? 0 : t.captured(9).toInt();
        if (om > 59 || os > 59)
            return std::nullopt;
        const int secs = oh * 3600 + om * 60 + os;
        if (secs >= 24 * 3600)
            return std::nullopt;
        out.offset_secs = t.captured(6) == QLatin1String("-") ? -secs : secs;
    }
    out.naive = QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC);
    return out;
}

}
