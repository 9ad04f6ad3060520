// Reading of date and time text: strptime layouts and fromisoformat.

#include "base/pycompat.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmora::py {

// ---------------------------------------------------------------------------
// strptime

namespace {

// Takes any Unicode decimal digit, as the matcher's digit() does. Another character counts as 0
// but still shifts the value, so callers pass text already matched as digits. Empty text gives 0.
int digits_value(QStringView s)
{
    int v = 0;
    for (QChar c : s)
        v = v * 10 + std::max(0, c.digitValue());
    return v;
}

// The name tables are in lower case because Matcher::word folds just the text it compares, not the
// table entry. Their order gives month_index its result.
const char* const kMonthsFull[] = { "january", "february", "march", "april", "may", "june", "july", "august",
    "september", "october", "november", "december" };
const char* const kMonthsAbbr[]
    = { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec" };
const char* const kDaysFull[]
    = { "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday" };
const char* const kDaysAbbr[] = { "mon", "tue", "wed", "thu", "fri", "sat", "sun" };

// A layout as a list of steps. Matching follows the regular expression that
// Python builds from the layout (the same alternatives tried in the same
// order, with backtracking), without compiling one per call.
struct Step
{
    enum Kind : char
    {
        Literal,
        // One Space step stands for a whole run of whitespace in the layout.
        Space,
        Directive,
    };
    Kind kind;
    QChar ch; // the literal, or the directive letter
};

// An invalid layout is a default-constructed value with valid false, and it is cached like any
// other.
struct CompiledLayout
{
    std::vector<Step> steps;
    bool valid = false;
};

// The position of a letter here is also its slot in Matcher::m_spans, whose size comes from this
// string. %a and %A are missing because weekday names are checked but not kept.
constexpr const char kCapturing[] = "dfHImMSyYpbBz";

CompiledLayout compile_layout(const QString& layout)
{
    CompiledLayout out;
    // Whitespace is held back until the next other character or the end, which folds a run into
    // one step.
    bool pending_space = false;
    QString seen;
    for (int i = 0; i < layout.size(); ++i) {
        const QChar c = layout.at(i);
        if (c.isSpace()) {
            pending_space = true;
            continue;
        }
        if (pending_space) {
            out.steps.push_back({ Step::Space, QChar() });
            pending_space = false;
        }
        if (c != QLatin1Char('%')) {
            out.steps.push_back({ Step::Literal, c });
            continue;
        }
        // A "%" at the very end names no directive, so the layout is refused.
        if (++i >= layout.size())
            return {};
        const char d = layout.at(i).toLatin1();
        if (d == '%') {
            out.steps.push_back({ Step::Literal, QLatin1Char('%') });
            continue;
        }
        // A letter outside Latin-1 becomes 0, and strchr would find that 0 at the terminator of
        // the list, so it is tested on its own first.
        if (!d || !std::strchr("dfHImMSyYpbBaAz", d))
            return {};
        // A layout may repeat a directive only where it captures nothing;
        // Python refuses the others too.
        if (std::strchr(kCapturing, d)) {
            if (seen.contains(QLatin1Char(d)))
                return {};
            seen += QLatin1Char(d);
        }
        out.steps.push_back({ Step::Directive, QLatin1Char(d) });
    }
    if (pending_space)
        out.steps.push_back({ Step::Space, QChar() });
    out.valid = true;
    return out;
}

// Feeds use a handful of layouts on every record; each thread keeps its own
// compiled copies, so no lock is taken on the parse path.
const CompiledLayout& cached_layout(const QString& layout)
{
    // The returned reference points into this table, and a later call on the same thread may move
    // or clear the entries. Use it up before asking for another layout.
    thread_local QHash<QString, CompiledLayout> cache;
    auto it = cache.constFind(layout);
    if (it != cache.constEnd())
        return *it;
    // Layouts come from the program's own tables; a bound keeps a stray
    // caller from growing the cache without end.
    if (cache.size() >= 256)
        cache.clear();
    return *cache.insert(layout, compile_layout(layout));
}

struct Span
{
    // -1 marks a directive that has taken nothing.
    int start = -1;
    int length = 0;
};

// Backtracking matcher over a text and a list of steps. It owns neither, so both must outlive it.
// captured() is meaningful after run() has succeeded, since failed attempts can leave spans
// behind.
class Matcher
{
public:
    Matcher(QStringView text, const std::vector<Step>& steps)
        : m_text(text)
        , m_steps(steps)
    {
    }

    // The end of the first match from the start, as the regular expression
    // finds it; -1 when there is none.
    int run()
    {
        m_end = -1;
        return step(0, 0) ? m_end : -1;
    }

    QStringView captured(char directive) const
    {
        const Span& s = m_spans[index_of(directive)];
        return s.start < 0 ? QStringView() : m_text.mid(s.start, s.length);
    }

private:
    // Requires a letter from kCapturing; for another one strchr returns null and the subtraction
    // has no meaning.
    static int index_of(char d) { return int(std::strchr(kCapturing, d) - kCapturing); }

    // digit takes any Unicode decimal digit, while in() below compares with an ASCII range. The
    // mix decides which digits each directive accepts in each position.
    bool digit(int at) const { return at < m_text.size() && m_text.at(at).isDigit(); }
    bool in(int at, char lo, char hi) const
    {
        return at < m_text.size() && m_text.at(at) >= QLatin1Char(lo) && m_text.at(at) <= QLatin1Char(hi);
    }
    bool is(int at, char c) const { return at < m_text.size() && m_text.at(at) == QLatin1Char(c); }
    bool word(int at, const char* w) const
    {
        const int n = int(std::strlen(w));
        if (at + n > m_text.size())
            return false;
        for (int k = 0; k < n; ++k)
            if (m_text.at(at + k).toCaseFolded() != QLatin1Char(w[k]))
                return false;
        return true;
    }

    // Tries each way the step can match at `at`, in the expression's order.
    bool step(size_t i, int at)
    {
        // All steps are used up, which counts as a match even when text remains; strptime compares
        // the end with the text size.
        if (i == m_steps.size()) {
            m_end = at;
            return true;
        }
        const Step& s = m_steps[i];
        // Carries on with the rest of the layout after this step took length characters. A false
        // result sends control back to the next alternative: "%H%M" on "12" first gives %H both
        // digits, fails at %M, then succeeds as 1 and 2.
        const auto next = [&](int length) { return step(i + 1, at + length); };
        if (s.kind == Step::Literal)
            return at < m_text.size() && m_text.at(at).toCaseFolded() == s.ch.toCaseFolded() && next(1);
        if (s.kind == Step::Space) {
            int n = 0;
            while (at + n < m_text.size() && m_text.at(at + n).isSpace())
                ++n;
            // The longest run is tried first, then shorter ones, and at least one whitespace
            // character is required.
            for (; n >= 1; --n)
                if (next(n))
                    return true;
            return false;
        }
        const char d = s.ch.toLatin1();
        // Records the span before going on. A later attempt overwrites it, and a capturing
        // directive occurs once per layout, so after a success the slot holds the span of the path
        // that matched.
        const auto take = [&](int length) {
            if (std::strchr(kCapturing, d))
                m_spans[index_of(d)] = { at, length };
            return next(length);
        };
        switch (d) {
        case 'd':
            // Two-digit forms come before the one-digit form, so "31" is read whole, while "45"
            // can give just the 4. The last form takes a blank and a digit, as in " 5".
            return (is(at, '3') && in(at + 1, '0', '1') && take(2))
                || (in(at, '1', '2') && digit(at + 1) && take(2))
                || (is(at, '0') && in(at + 1, '1', '9') && take(2)) || (in(at, '1', '9') && take(1))
                || (is(at, ' ') && in(at + 1, '1', '9') && take(2));
        case 'H':
            return (is(at, '2') && in(at + 1, '0', '3') && take(2))
                || (in(at, '0', '1') && digit(at + 1) && take(2)) || (digit(at) && take(1));
        case 'I':
        case 'm':
            return (is(at, '1') && in(at + 1, '0', '2') && take(2))
                || (is(at, '0') && in(at + 1, '1', '9') && take(2)) || (in(at, '1', '9') && take(1));
        case 'M':
            return (in(at, '0', '5') && digit(at + 1) && take(2)) || (digit(at) && take(1));
        case 'S':
            // 60 and 61 match here, but strptime refuses them afterwards because QTime has no such
            // second.
            return (is(at, '6') && in(at + 1, '0', '1') && take(2))
                || (in(at, '0', '5') && digit(at + 1) && take(2)) || (digit(at) && take(1));
        case 'y':
            return digit(at) && digit(at + 1) && take(2);
        case 'Y':
            return digit(at) && digit(at + 1) && digit(at + 2) && digit(at + 3) && take(4);
        case 'f': {
            int n = 0;
            // Takes up to six ASCII digits and gives them back one at a time if the rest of the
            // layout does not fit.
            while (n < 6 && in(at + n, '0', '9'))
                ++n;
            for (; n >= 1; --n)
                if (take(n))
                    return true;
            return false;
        }
        case 'p':
            return (word(at, "am") && take(2)) || (word(at, "pm") && take(2));
        case 'b':
            return names(kMonthsAbbr, 12, at, take);
        case 'B':
            return names(kMonthsFull, 12, at, take);
        case 'a':
            return names(kDaysAbbr, 7, at, take);
        case 'A':
            return names(kDaysFull, 7, at, take);
        case 'z':
            return offset(at, take);
        default:
            return false;
        }
    }

    template <class Take> bool names(const char* const* list, int count, int at, const Take& take)
    {
        for (int k = 0; k < count; ++k)
            if (word(at, list[k]) && take(int(std::strlen(list[k]))))
                return true;
        return false;
    }

    // [+-]\d\d:?[0-5]\d(?::?[0-5]\d(?:\.\d{1,6})?)? or a capital Z.
    template <class Take> bool offset(int at, const Take& take)
    {
        if ((is(at, '+') || is(at, '-')) && digit(at + 1) && digit(at + 2)) {
            const int p = at + 3;
            // The colon form is tried before the bare one at both places, and longer forms before
            // shorter ones. Lengths are measured from the sign: "+05:30" takes 6 characters,
            // "+0530" takes 5.
            for (int colon : { 1, 0 }) {
                if (colon && !is(p, ':'))
                    continue;
                const int q = p + colon;
                if (!(in(q, '0', '5') && digit(q + 1)))
                    continue;
                const int r = q + 2;
                for (int colon2 : { 1, 0 }) {
                    if (colon2 && !is(r, ':'))
                        continue;
                    const int s2 = r + colon2;
                    if (!(in(s2, '0', '5') && digit(s2 + 1)))
                        continue;
                    const int t = s2 + 2;
                    if (is(t, '.')) {
                        int n = 0;
                        while (n < 6 && digit(t + 1 + n))
                            ++n;
                        // The extra 1 is the point itself. If no fraction length works out, the
                        // offset is tried without it below.
                        for (; n >= 1; --n)
                            if (take(t + 1 + n - at))
                                return true;
                    }
                    if (take(t - at))
                        return true;
                }
                if (take(r - at))
                    return true;
            }
        }
        return is(at, 'Z') && take(1);
    }

    QStringView m_text;
    const std::vector<Step>& m_steps;
    Span m_spans[sizeof kCapturing - 1];
    int m_end = -1;
};

// Gives 1 to 12, or 0 for a name not in the table. The matcher has already compared the name with
// the same table, in any letter case.
int month_index(QStringView name, const char* const* names)
{
    const QString lower = name.toString().toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == QLatin1String(names[i]))
            return i + 1;
    return 0;
}

// Needs a non-empty span as matched by %z. Colons are dropped and a fraction is ignored: "-05:30"
// becomes "0530", 5 * 3600 + 30 * 60 = 19800, and the sign makes it -19800.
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
    // Seconds are present just when six digits were collected.
    const int s = digits.size() >= 6 ? digits_value(QStringView(digits).mid(4, 2)) : 0;
    const int secs = h * 3600 + m * 60 + s;
    return z.at(0) == QLatin1Char('-') ? -secs : secs;
}

} // namespace

std::optional<QDateTime> strptime(
    const QString& text, const QString& layout, std::optional<int>* offset_seconds)
{
    // Cleared before anything can fail, so an offset from an earlier call does not survive.
    if (offset_seconds)
        offset_seconds->reset();
    const CompiledLayout& compiled = cached_layout(layout);
    if (!compiled.valid)
        return std::nullopt;
    // Python takes the first match from the start and then insists that it
    // covers the whole text.
    Matcher m(text, compiled.steps);
    if (m.run() != text.size())
        return std::nullopt;

    const auto group = [&m](char d) { return m.captured(d); };
    // Fields the layout does not name keep these values, so a time-only layout gives a time on 1
    // January 1900.
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
    // The four-digit year wins when a layout has both.
    if (!group('Y').isEmpty())
        year = digits_value(group('Y'));
    else if (!group('y').isEmpty()) {
        const int y = digits_value(group('y'));
        // Two-digit years split at 68: 68 gives 2068 and 69 gives 1969.
        year = y <= 68 ? 2000 + y : 1900 + y;
    }
    if (!group('m').isEmpty())
        month = digits_value(group('m'));
    else if (!group('b').isEmpty())
        month = month_index(group('b'), kMonthsAbbr);
    else if (!group('B').isEmpty())
        month = month_index(group('B'), kMonthsFull);
    if (!group('d').isEmpty())
        day = digits_value(group('d').trimmed());
    if (!group('H').isEmpty())
        hour = digits_value(group('H'));
    else if (!group('I').isEmpty()) {
        // On the 12-hour clock 12 stands for 0, so 12 am becomes 0 and 12 pm becomes 0 + 12 = 12.
        // Without %p the hour is taken as morning, and next to %H the am/pm mark has no effect.
        hour = digits_value(group('I')) % 12;
        if (group('p').compare(QLatin1String("pm"), Qt::CaseInsensitive) == 0)
            hour += 12;
    }
    if (!group('M').isEmpty())
        minute = digits_value(group('M'));
    if (!group('S').isEmpty())
        second = digits_value(group('S'));
    if (!group('f').isEmpty()) {
        const QStringView f = group('f');
        // The fraction is read as microseconds; milliseconds are its first three digits.
        int v = 0;
        // Missing digits count as zeros on the right: "5" gives 500 ms, and "123456" gives 123.
        for (int k = 0; k < 3; ++k)
            v = v * 10 + (k < f.size() ? std::max(0, f.at(k).digitValue()) : 0);
        msec = v;
    }
    if (!group('z').isEmpty() && offset_seconds)
        *offset_seconds = parse_offset(group('z'));

    const QDate date(year, month, day);
    // The patterns check fields one by one, so a day missing from its month is caught here. 29
    // February without a year fails too, because 1900 was no leap year.
    if (year < 1 || !date.isValid() || second > 59)
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC);
}

std::optional<QDateTime> read_plain_date_time(QStringView text)
{
    // Positions of the separators in "YYYY-MM-DD HH:MM:SS"; every other place is a digit.
    static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
    // sizeof counts the terminator, which leaves 19 characters.
    constexpr int kLength = int(sizeof kShape) - 1;
    if (text.size() != kLength)
        return std::nullopt;
    // Indexed by position in the text; separator places stay 0 and are not read.
    int value[kLength] = {};
    for (int i = 0; i < kLength; ++i) {
        const char16_t c = text[i].unicode();
        if (kShape[i] == 'd') {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value[i] = c - u'0';
        } else if (c != char16_t(kShape[i])) {
            return std::nullopt;
        }
    }
    const auto two = [&value](int at) { return value[at] * 10 + value[at + 1]; };
    // For "2024" this is 2 * 1000 + 0 * 100 + 24.
    const int year = value[0] * 1000 + value[1] * 100 + two(2);
    const int month = two(5), day = two(8), hour = two(11), minute = two(14), second = two(17);
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // The upper limit of the day depends on month and year and is left to QDate, which rejects 30
    // February.
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second), Qt::UTC);
}

// ---------------------------------------------------------------------------
// fromisoformat

QDateTime IsoDateTime::aware() const
{
    if (!offset_secs)
        return naive;
    // Attaches the offset to the same wall-clock reading without shifting it: 10:00 with an offset
    // of 7200 is the instant 08:00 UTC.
    return QDateTime(naive.date(), naive.time(), Qt::OffsetFromUTC, *offset_secs);
}

namespace {

QDate iso_week_date(int year, int week, int weekday)
{
    if (week < 1 || week > 53 || weekday < 1 || weekday > 7)
        return {};
    // 4 January lies in ISO week 1 in every year, so the Monday of its week starts the count. In
    // 2024 it is a Thursday, 1 - 4 = -3 days leads to 1 January, and week 2, weekday 3 is 7 + 2
    // days later, 10 January.
    const QDate jan4(year, 1, 4);
    if (!jan4.isValid())
        return {};
    const QDate week1_monday = jan4.addDays(1 - jan4.dayOfWeek());
    const QDate d = week1_monday.addDays((week - 1) * 7 + (weekday - 1));
    // Week 53 exists only in long years.
    int iso_year = 0;
    // Week 53 of 2021 would land on 3 January 2022, whose ISO year is 2022, so it is refused.
    d.weekNumber(&iso_year);
    if (iso_year != year)
        return {};
    return d;
}

}

std::optional<IsoDateTime> fromisoformat(const QString& text)
{
    // The date patterns are anchored at the start but open at the end; where the match stops tells
    // where the separator and time begin.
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
        // A week without a weekday means its Monday.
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
        // "Z" sets an offset of 0, which differs from leaving it unset: aware() then returns a
        // value with an offset instead of the naive one.
        out.offset_secs = 0;
    } else if (!t.captured(6).isEmpty()) {
        const int oh = t.captured(7).toInt();
        const int om = t.captured(8).isEmpty() ? 0 : t.captured(8).toInt();
        const int os = t.captured(9).isEmpty() ? 0 : t.captured(9).toInt();
        if (om > 59 || os > 59)
            return std::nullopt;
        const int secs = oh * 3600 + om * 60 + os;
        // An offset must stay below a full day in either direction, so "+23:59" passes and
        // "+24:00" does not.
        if (secs >= 24 * 3600)
            return std::nullopt;
        out.offset_secs = t.captured(6) == QLatin1String("-") ? -secs : secs;
    }
    out.naive = QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC);
    return out;
}

}
