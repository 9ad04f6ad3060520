// strptime matches without a regular expression; this checks it against the
// expression Python builds from a layout (compiled here with the same rules),
// on many generated texts: both must accept the same texts with the same
// fields, and refuse the same ones.

#include "base/pycompat.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <random>

using namespace velmora;

namespace {

// The position gives the month number, index plus one. Names are lower case because month_of
// lowers the captured text before it compares.
const char* const kMonthsFull[] = { "january", "february", "march", "april", "may", "june", "july", "august",
    "september", "october", "november", "december" };
const char* const kMonthsAbbr[]
    = { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec" };

// Joins the names unescaped, as they hold letters only. No name begins another in the same table,
// so their order does not affect the match.
QString alternatives(const char* const* names, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << QString::fromLatin1(names[i]);
    return parts.join(QLatin1Char('|'));
}

// The reference: Python's directive table as a regular expression.
QRegularExpression reference_pattern(const QString& layout)
{
    QString pattern;
    // A run of blanks in the layout becomes one \s+, which takes any number of blanks in the text.
    // The flag delays it until the run ends; a run at the very end is added after the loop.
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
            // Without escaping, the dot in "%Y.%m.%d" would match any character.
            pattern += QRegularExpression::escape(QString(c));
            continue;
        }
        // Steps onto the letter after the percent sign, so a layout must not end in a lone percent
        // sign.
        switch (layout.at(++i).toLatin1()) {
        case 'd':
            // Two-digit forms come first, so "28" is one day, but the engine can fall back to "2"
            // when the rest does not fit. The last form takes a day padded with a blank.
            pattern += QStringLiteral("(?P<d>3[0-1]|[1-2]\\d|0[1-9]|[1-9]| [1-9])");
            break;
        case 'f':
            // Only ASCII digits count here, whereas \d below also takes digits of other scripts.
            pattern += QStringLiteral("(?P<f>[0-9]{1,6})");
            break;
        case 'H':
            pattern += QStringLiteral("(?P<H>2[0-3]|[0-1]\\d|\\d)");
            break;
        case 'I':
            // Hour zero does not exist on the 12-hour clock, so "0" and "00" are refused.
            pattern += QStringLiteral("(?P<I>1[0-2]|0[1-9]|[1-9])");
            break;
        case 'm':
            pattern += QStringLiteral("(?P<m>1[0-2]|0[1-9]|[1-9])");
            break;
        case 'M':
            pattern += QStringLiteral("(?P<M>[0-5]\\d|\\d)");
            break;
        case 'S':
            // 60 and 61 match here, but reference_reading then leaves the date invalid.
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
        case 'z':
            // The colons are optional one by one, and seconds and their fraction may be absent.
            // (?-i:Z) turns case folding off for this letter, so a small "z" is refused although
            // the whole pattern ignores case.
            pattern += QStringLiteral("(?P<z>[+-]\\d\\d:?[0-5]\\d(?::?[0-5]\\d(?:\\.\\d{1,6})?)?|(?-i:Z))");
            break;
        case '%':
            pattern += QLatin1Char('%');
            break;
        }
    }
    if (pending_space)
        pattern += QStringLiteral("\\s+");
    // The Unicode option widens \d and \s beyond ASCII, as in Python's text patterns.
    return QRegularExpression(
        pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

// Reads digits of any script, so a fullwidth two counts as 2. A character that is no digit counts
// as 0, and an empty view gives 0.
int digits_value(QStringView v)
{
    int out = 0;
    for (QChar c : v)
        out = out * 10 + std::max(0, c.digitValue());
    return out;
}

// Keeps the clock fields as written, labelled UTC, with the offset beside them and not applied:
// "9:00:00+0530" gives 09:00:00 and 19800 seconds. The offset stays empty when the layout has no
// %z.
struct Reading
{
    QDateTime when;
    std::optional<int> offset;
};

// The reading the reference gives: nothing when it refuses the text, an
// invalid `when` when it matches but the date is impossible.
std::optional<Reading> reference_reading(const QRegularExpression& re, const QString& text)
{
    const QRegularExpressionMatch m
        = re.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
    // The match is anchored only at its start, so leftover text is refused here: "%y%m%d" reads
    // "2411285" as 24, 11, 28 and leaves a 5. The first match counts; the engine is not made to
    // look for another split that reaches the end.
    if (!m.hasMatch() || m.capturedEnd(0) != text.size())
        return std::nullopt;
    // A group that the pattern lacks gives an empty string, so the tests below also mean "not in
    // the layout".
    const auto g = [&m](const char* name) { return m.captured(QString::fromLatin1(name)); };
    const auto month_of = [](const QString& name, const char* const* names) {
        for (int i = 0; i < 12; ++i)
            if (name.toLower() == QLatin1String(names[i]))
                return i + 1;
        return 0;
    };
    // Python's defaults for absent fields: a time alone falls on 1 January 1900.
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
    // A four-digit year wins. Two-digit years turn at 68: "68" is 2068 and "69" is 1969.
    if (!g("Y").isEmpty())
        year = digits_value(g("Y"));
    else if (!g("y").isEmpty())
        year = digits_value(g("y")) <= 68 ? 2000 + digits_value(g("y")) : 1900 + digits_value(g("y"));
    if (!g("m").isEmpty())
        month = digits_value(g("m"));
    else if (!g("b").isEmpty())
        month = month_of(g("b"), kMonthsAbbr);
    else if (!g("B").isEmpty())
        month = month_of(g("B"), kMonthsFull);
    if (!g("d").isEmpty())
        day = digits_value(g("d").trimmed());
    // On the 12-hour clock 12 counts as 0 before the afternoon is added, so 12 am is 0 and 12 pm
    // is 12. Without %p the hour counts as morning.
    if (!g("H").isEmpty())
        hour = digits_value(g("H"));
    else if (!g("I").isEmpty())
        hour = digits_value(g("I")) % 12 + (g("p").toLower() == QLatin1String("pm") ? 12 : 0);
    if (!g("M").isEmpty())
        minute = digits_value(g("M"));
    if (!g("S").isEmpty())
        second = digits_value(g("S"));
    // Padding goes on the right because these are decimal places: "5" becomes "500000" and gives
    // 500 ms. Digits past the third are cut, not rounded.
    if (!g("f").isEmpty())
        msec = digits_value(QStringView(g("f").leftJustified(6, QLatin1Char('0'))).left(3));
    Reading r;
    if (!g("z").isEmpty()) {
        const QString z = g("z");
        if (z == QLatin1String("Z")) {
            r.offset = 0;
        } else {
            // Collects bare digits, so one set of positions serves all spellings: "-05:30:15"
            // becomes "053015", which is 18000 + 1800 + 15 = 19815 seconds. A fraction of a second
            // is dropped.
            QString d;
            for (QChar c : z.mid(1)) {
                if (c == QLatin1Char('.'))
                    break;
                if (c != QLatin1Char(':'))
                    d += c;
            }
            const int secs = digits_value(QStringView(d).mid(0, 2)) * 3600
                + digits_value(QStringView(d).mid(2, 2)) * 60
                + (d.size() >= 6 ? digits_value(QStringView(d).mid(4, 2)) : 0);
            // The sign covers the whole sum, so "-0530" is -19800 and not five hours back and
            // thirty minutes forward.
            r.offset = z.at(0) == QLatin1Char('-') ? -secs : secs;
        }
    }
    // The expression lets through 30 February, year 0 and second 60; for these `when` stays
    // invalid.
    const QDate date(year, month, day);
    if (year >= 1 && date.isValid() && second <= 59)
        r.when = QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC);
    return r;
}

// Pieces that sit near the edges of each directive's alternatives.
const char* const kPieces[] = { "0", "1", "2", "3", "6", "9", "00", "01", "12", "13", "23", "24", "29", "30",
    "31", "32", "59", "60", "61", "2024", "1999", "123", "123456", "1234567", " ", "  ", "\t", "-", ":", "/",
    ".", "T", "t", "Z", "z", "+", "+08", "+0800", "+08:00", "-05:30:15", "+08:00:00.5", "am", "PM", "jan",
    "May", "june", "JULY", "sep", "September", "２", "٣" };

}

TEST(StrptimeReference, generatedTextsMatchTheExpressionPythonBuilds)
{
    // Together these use each directive that reference_pattern knows, apart from %%.
    const char* const layouts[] = { "%Y-%m-%d %H:%M:%S", "%Y%m%d%H%M%S", "%Y%m%d%H%M", "%Y/%m/%d %H:%M",
        "%Y-%m-%dT%H:%M:%S.%f", "%Y.%m.%d-%H:%M:%S", "%d %b %Y %I:%M %p", "%B %d, %Y", "%y%m%d", "%H:%M:%S%z",
        "%Y-%m-%d %H:%M %z", "%Y-%m-%d %H:%M:%S.%f%z", "%d%m%Y", "%m/%d/%y %H%M" };
    // A fixed seed repeats the same texts on each run, so a failure can be reproduced.
    std::mt19937 rng(20261227);
    const auto piece
        = [&rng] { return QString::fromUtf8(kPieces[rng() % (sizeof kPieces / sizeof *kPieces)]); };
    // A value each directive takes, so that about half of the texts are read.
    const auto typical = [&rng](QChar d) -> QString {
        switch (d.toLatin1()) {
        case 'Y':
            return QStringLiteral("2024");
        case 'y':
            return QStringLiteral("24");
        case 'm':
            return rng() % 2 ? QStringLiteral("7") : QStringLiteral("11");
        case 'd':
            return rng() % 2 ? QStringLiteral("5") : QStringLiteral("28");
        case 'H':
            return rng() % 2 ? QStringLiteral("9") : QStringLiteral("23");
        case 'I':
            return QStringLiteral("12");
        case 'M':
        case 'S':
            return rng() % 2 ? QStringLiteral("0") : QStringLiteral("59");
        case 'f':
            return QStringLiteral("5");
        case 'p':
            return QStringLiteral("pm");
        case 'b':
            return QStringLiteral("Feb");
        case 'B':
            return QStringLiteral("march");
        case 'z':
            return rng() % 2 ? QStringLiteral("+0530") : QStringLiteral("Z");
        default:
            return QString();
        }
    };
    int read = 0;
    for (const char* layout_text : layouts) {
        const QString layout = QString::fromLatin1(layout_text);
        const QRegularExpression re = reference_pattern(layout);
        ASSERT_TRUE(re.isValid()) << layout_text;
        for (int n = 0; n < 3000; ++n) {
            QString text;
            for (int i = 0; i < layout.size(); ++i) {
                if (layout.at(i) == QLatin1Char('%') && i + 1 < layout.size()) {
                    const QChar d = layout.at(++i);
                    // Two times in three the directive gets a fitting value, otherwise one or two
                    // random pieces.
                    text += rng() % 3 ? typical(d) : piece() + (rng() % 2 ? piece() : QString());
                } else {
                    // About one literal character in fifteen is swapped for a piece, to test
                    // separators as well.
                    text += rng() % 15 == 0 ? piece() : QString(layout.at(i));
                }
            }
            std::optional<int> offset;
            const std::optional<QDateTime> got = py::strptime(text, layout, &offset);
            const std::optional<Reading> want = reference_reading(re, text);
            const std::string where = std::string(layout_text) + " | " + text.toStdString();
            // A refused text and an impossible date look the same from strptime: it returns
            // nothing for either.
            if (!want || !want->when.isValid()) {
                EXPECT_FALSE(got.has_value()) << where;
                continue;
            }
            // Stops the test here, as the next line reads the value.
            ASSERT_TRUE(got.has_value()) << where;
            EXPECT_EQ(*got, want->when) << where;
            EXPECT_EQ(offset, want->offset) << where;
            ++read;
        }
    }
    // Out of 14 × 3000 = 42000 texts; with too few readings the test would mostly compare
    // refusals.
    EXPECT_GT(read, 5000) << "the generated texts must exercise the reading paths too";

    // Layouts without separators lean on backtracking: every digit string must
    // be split the way the expression splits it.
    for (const char* layout_text : { "%Y%m%d%H%M%S", "%Y%m%d%H%M", "%y%m%d", "%d%m%Y", "%H%M", "%m%d %H%M" }) {
        const QString layout = QString::fromLatin1(layout_text);
        const QRegularExpression re = reference_pattern(layout);
        for (int n = 0; n < 4000; ++n) {
            QString text;
            // Lengths run from 3 to 14 digits, and 14 fills "%Y%m%d%H%M%S" completely. Shorter
            // texts force one-digit fields: "%d%m%Y" on "512024" first tries month 12, finds three
            // digits left for the year, and falls back to 5, 1, 2024.
            const int length = 3 + int(rng() % 12);
            for (int k = 0; k < length; ++k)
                text += QChar(u'0' + int(rng() % 10));
            // The blank goes anywhere but the end, so it often splits a field. Texts of up to four
            // digits get none and must be refused.
            if (layout.contains(QLatin1Char(' ')) && text.size() > 4)
                text.insert(int(rng() % text.size()), QLatin1Char(' '));
            const std::optional<QDateTime> got = py::strptime(text, layout);
            const std::optional<Reading> want = reference_reading(re, text);
            const std::string where = std::string(layout_text) + " | " + text.toStdString();
            if (!want || !want->when.isValid())
                EXPECT_FALSE(got.has_value()) << where;
            else
                EXPECT_EQ(got, std::optional<QDateTime>(want->when)) << where;
        }
    }
}
