// Code-point text: repr() quoting of strings and slicing by code points
// rather than UTF-16 units.

#include "base/pycompat.h"

#include <algorithm>

namespace velmora::py {

namespace {

// Python's str.isprintable(): everything but Other and non-space Separators.
bool python_printable(uint cp)
{
    // The plain space is itself in Separator_Space, so without this test it would be escaped.
    if (cp == ' ')
        return true;
    switch (QChar::category(cp)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

// Index in UTF-16 units of code point number `n` (clamped to the end).
int unit_index(const QString& s, int n)
{
    // A surrogate pair counts as one step and a lone surrogate as one too. cp_len pairs units in
    // the same way, and the two must agree for cp_right to cut correctly. Zero or a negative n
    // gives 0.
    int i = 0;
    const int size = s.size();
    while (n > 0 && i < size) {
        if (s.at(i).isHighSurrogate() && i + 1 < size && s.at(i + 1).isLowSurrogate())
            i += 2;
        else
            i += 1;
        --n;
    }
    return i;
}

} // namespace

QString repr_string(const QString& s)
{
    const bool has_single = s.contains(QLatin1Char('\''));
    const bool has_double = s.contains(QLatin1Char('"'));
    // Double quotes are used just when the text has a single quote and no double one. With both
    // present the single quote wins and is escaped inside.
    const QChar quote = (has_single && !has_double) ? QLatin1Char('"') : QLatin1Char('\'');
    QString out;
    out.reserve(s.size() + 2);
    out += quote;
    // Working on code points keeps a surrogate pair together, so it is printed or escaped as one
    // character.
    const QVector<uint> cps = s.toUcs4();
    for (uint cp : cps) {
        // The backslash is doubled so that it cannot be mistaken for the start of one of the
        // escapes below.
        if (cp == '\\')
            out += QStringLiteral("\\\\");
        else if (cp == quote.unicode())
            out += QLatin1Char('\\') + quote;
        else if (cp == '\t')
            out += QStringLiteral("\\t");
        else if (cp == '\n')
            out += QStringLiteral("\\n");
        else if (cp == '\r')
            out += QStringLiteral("\\r");
        else if (cp < 0x20 || cp == 0x7f)
            out += QStringLiteral("\\x%1").arg(cp, 2, 16, QLatin1Char('0'));
        else if (cp < 0x7f || python_printable(cp))
            out += QString::fromUcs4(&cp, 1);
        else if (cp < 0x100)
            out += QStringLiteral("\\x%1").arg(cp, 2, 16, QLatin1Char('0'));
        else if (cp < 0x10000)
            out += QStringLiteral("\\u%1").arg(cp, 4, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\U%1").arg(cp, 8, 16, QLatin1Char('0'));
    }
    out += quote;
    return out;
}

int cp_len(const QString& s)
{
    int n = 0;
    const int size = s.size();
    for (int i = 0; i < size; ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < size && s.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

QString cp_left(const QString& s, int n)
{
    if (n <= 0)
        return QString();
    // For a letter, an emoji and a letter, n = 2 gives unit index 3, so the pair is not split.
    return s.left(unit_index(s, n));
}

QString cp_mid(const QString& s, int start, int n)
{
    if (start < 0)
        start = 0;
    const int from = unit_index(s, start);
    if (n < 0)
        return s.mid(from);
    // n counts from start, so the second index is taken within the remainder, not within s.
    const QString rest = s.mid(from);
    return rest.left(unit_index(rest, n));
}

QString cp_right(const QString& s, int n)
{
    if (n <= 0)
        return QString();
    const int len = cp_len(s);
    // When n exceeds the length, the start is clamped to 0 and the whole text comes back.
    return cp_mid(s, std::max(0, len - n));
}

}
