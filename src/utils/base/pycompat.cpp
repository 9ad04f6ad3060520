/*
 * Gives Qt variants and JSON values the behaviour of Python's str, repr, float, int, truth test,
 * strptime and fromisoformat. Text forms come from recursive writers that share the float and
 * string formatting, while the number converters send text to common string parsers. Where Python
 * would raise an error, the parsers return an empty optional. Parsed dates hold the clock reading
 * as written, marked as UTC, and a zone offset is handed back separately without being applied.
 * The only shared state is constant tables and patterns.
 */
#include "utils/base/pycompat.h"

#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velmora::py {

namespace {

// Expects an infinity or NaN; a finite positive value would come out as "inf".
QString non_finite_text(double x)
{
    if (std::isnan(x))
        return QStringLiteral("nan");
    return x < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}

// Formats into a fixed buffer and, if snprintf reports a longer result, repeats the call with a
// string of the needed size, including the terminating zero. Large values with "%f" or a high
// precision can need that.
QString printf_double(const char* fmt, int precision, double x)
{
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, fmt, precision, x);
    if (n < 0)
        return QString();
    if (n >= int(sizeof buf)) {
        std::string big(size_t(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), fmt, precision, x);
        return QString::fromLatin1(big.c_str());
    }
    return QString::fromLatin1(buf, n);
}

// Bool is not in the list, so callers have to handle it themselves, as Python prints it as True or
// False and not as a number.
bool is_integer_type(int t)
{
    switch (t) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// An empty string is not None: a variant that holds a null QString is still valid and is treated
// as text.
bool is_none(const QVariant& v)
{
    return !v.isValid() || v.userType() == QMetaType::Nullptr;
}

QString python_datetime_text(const QDateTime& dt)
{
    QString s = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Python leaves the fraction out when it is zero and otherwise prints six digits, so 5 ms
    // becomes 5000 microseconds and is written ".005000".
    const int ms = dt.time().msec();
    if (ms)
        s += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return s;
}

QString repr_json(const nlohmann::ordered_json& v);

// Writes a variant as Python would. The flag decides only whether a string at this level gets
// quotes; items inside containers are always written quoted, so str of a list holding a is
// "['a']".
QString text_of(const QVariant& v, bool quoted)
{
    if (is_none(v))
        return QStringLiteral("None");
    const int t = v.userType();
    if (t == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    // Read as unsigned, because a value above the long long range would otherwise print as
    // negative.
    if (t == QMetaType::ULongLong || t == QMetaType::ULong || t == QMetaType::UInt)
        return QString::number(v.toULongLong());
    if (is_integer_type(t))
        return QString::number(v.toLongLong());
    if (t == QMetaType::Double || t == QMetaType::Float)
        return float_repr(v.toDouble());
    if (t == QMetaType::QString)
        return quoted ? repr_string(v.toString()) : v.toString();
    if (t == QMetaType::QByteArray) {
        const QString inner = repr_string(QString::fromLatin1(v.toByteArray()));
        return QStringLiteral("b") + inner;
    }
    if (t == QMetaType::QStringList || t == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& item : v.toList())
            parts << text_of(item, true);
        return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    // A QVariantMap is sorted by key, so its members appear in key order and not in the order of
    // insertion.
    if (t == QMetaType::QVariantMap) {
        QStringList parts;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            parts << repr_string(it.key()) + QStringLiteral(": ") + text_of(it.value(), true);
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    // A hash has no defined order, so equal hashes may give different texts. Do not compare them
    // by this text.
    if (t == QMetaType::QVariantHash) {
        QStringList parts;
        const QVariantHash m = v.toHash();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            parts << repr_string(it.key()) + QStringLiteral(": ") + text_of(it.value(), true);
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    if (t == QMetaType::QDateTime)
        return python_datetime_text(v.toDateTime());
    // Other types rely on QVariant's own conversion and give empty text if there is none.
    const QString s = v.toString();
    return quoted ? repr_string(s) : s;
}

// The JSON counterpart of text_of with quoting on. Members keep the order in which they were
// inserted, since ordered_json does not sort them.
QString repr_json(const nlohmann::ordered_json& v)
{
    using J = nlohmann::ordered_json;
    switch (v.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
        return QStringLiteral("None");
    case J::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case J::value_t::number_integer:
        return QString::number(v.get<long long>());
    // The parser stores non-negative integers as unsigned, so values above the long long range
    // need this branch to keep their digits.
    case J::value_t::number_unsigned:
        return QString::number(v.get<unsigned long long>());
    case J::value_t::number_float:
        return float_repr(v.get<double>());
    case J::value_t::string:
        return repr_string(QString::fromStdString(v.get<std::string>()));
    case J::value_t::array: {
        QStringList parts;
        for (const auto& item : v)
            parts << repr_json(item);
        return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    case J::value_t::object: {
        QStringList parts;
        for (auto it = v.begin(); it != v.end(); ++it)
            parts << repr_string(QString::fromStdString(it.key())) + QStringLiteral(": ")
                    + repr_json(it.value());
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    case J::value_t::binary:
        return QStringLiteral("b''");
    }
    return QString();
}

// Python's str.isprintable(): everything but Other and non-space Separators.
bool python_printable(uint cp)
{
    // The ordinary blank is the one separator that counts as printable. A no-break space falls
    // into Separator_Space below and is escaped by repr_string as "\xa0".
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

// Works on any Unicode decimal digits, since the strptime patterns accept them too. A character
// without a digit value counts as 0. There is no overflow check; the callers pass at most four
// digits.
int digits_value(QStringView s)
{
    int v = 0;
    for (QChar c : s)
        v = v * 10 + std::max(0, c.digitValue());
    return v;
}

// Index in UTF-16 units of code point number `n` (clamped to the end).
int unit_index(const QString& s, int n)
{
    int i = 0;
    const int size = s.size();
    while (n > 0 && i < size) {
        // A surrogate pair is one code point but two units: in a string of "a", an emoji outside
        // the basic plane and "b", code point 2 starts at unit 3. An unpaired surrogate counts as
        // one.
        if (s.at(i).isHighSurrogate() && i + 1 < size && s.at(i + 1).isLowSurrogate())
            i += 2;
        else
            i += 1;
        --n;
    }
    return i;
}

} // namespace

// ---------------------------------------------------------------------------

double round_half_even(double x)
{
    if (!std::isfinite(x))
        return x;
    // Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    return std::nearbyint(x);
}

// Rounds ties to even and stays inside the range of long long: NaN gives 0 and values beyond
// either end give the nearest limit.
long long round_int(double x)
{
    if (std::isnan(x))
        return 0;
    const double r = std::nearbyint(x);
    // This constant is 2 to the power of 63, one more than the largest long long. The test has to
    // come before the cast, which is undefined for values out of range.
    if (r >= 9.2233720368547758e18)
        return std::numeric_limits<long long>::max();
    if (r <= -9.2233720368547758e18)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(r);
}

double round_ndigits(double x, int ndigits)
{
    // Beyond 300 decimals the value is returned unchanged instead of being printed with that many
    // digits.
    if (!std::isfinite(x) || ndigits > 300)
        return x;
    if (ndigits >= 0) {
        // Rounding goes through decimal text because that uses the exact binary value: 2.675 is
        // stored slightly below its written form, so two decimals give 2.67 and not 2.68.
        const QString s = printf_double("%.*f", ndigits, x);
        return std::strtod(s.toLatin1().constData(), nullptr);
    }
    // Negative digits round to tens, hundreds and so on: 1250 with -2 is divided by 100, 12.5
    // rounds to the even 12, and the result is 1200.
    const double scale = std::pow(10.0, -ndigits);
    return std::nearbyint(x / scale) * scale;
}

QString fmt_f(double x, int decimals)
{
    if (!std::isfinite(x))
        return non_finite_text(x);
    return printf_double("%.*f", decimals, x);
}

// The precision counts significant digits, not decimals; 1234567 with precision 6 gives
// "1.23457e+06".
QString fmt_g(double x, int precision)
{
    if (!std::isfinite(x))
        return non_finite_text(x);
    return printf_double("%.*g", precision, x);
}

QString float_repr(double x)
{
    if (!std::isfinite(x))
        return non_finite_text(x);
    // Shortest digit string that reads back as the same double.
    char buf[64];
    int prec = 0;
    // Tries 1 to 17 significant digits and stops at the first text that reads back as the same
    // double. Seventeen are enough for any finite double, so 0.1 stops at one digit and 1234.5 at
    // five.
    for (; prec < 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec, x);
        if (std::strtod(buf, nullptr) == x)
            break;
    }
    std::snprintf(buf, sizeof buf, "%.*e", prec, x);
    QString s = QString::fromLatin1(buf);
    // The sign is taken off the text and put back at the end, so negative zero keeps it and prints
    // as "-0.0".
    const bool negative = s.startsWith(QLatin1Char('-'));
    if (negative)
        s.remove(0, 1);
    const int epos = s.indexOf(QLatin1Char('e'));
    QString digits = s.left(epos);
    digits.remove(QLatin1Char('.'));
    const int exponent = s.mid(epos + 1).toInt();
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    // Position of the decimal point relative to the first digit. For 1234.5 the digits are 12345
    // and the exponent is 3, so the point goes after four digits.
    const int decpt = exponent + 1;
    QString out;
    // Python's limits for plain notation. 0.0001 has position -3 and is written out, while 0.00001
    // has -4 and becomes "1e-05"; 1e15 is written out with ".0" and 1e16 becomes "1e+16".
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0)
            out = QStringLiteral("0.") + QString(-decpt, QLatin1Char('0')) + digits;
        else if (decpt >= digits.size())
            out = digits + QString(decpt - digits.size(), QLatin1Char('0')) + QStringLiteral(".0");
        else
            out = digits.left(decpt) + QLatin1Char('.') + digits.mid(decpt);
    } else {
        out = digits.left(1);
        if (digits.size() > 1)
            out += QLatin1Char('.') + digits.mid(1);
        // The exponent has its sign and at least two digits, as in "1e-05".
        const int e = decpt - 1;
        out += QStringLiteral("e") + (e < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            + QStringLiteral("%1").arg(std::abs(e), 2, 10, QLatin1Char('0'));
    }
    return negative ? QLatin1Char('-') + out : out;
}

// A string at the top level comes back without quotes or escapes; inside a list or map it is
// written as repr would.
QString str(const QVariant& value)
{
    return text_of(value, false);
}

QString repr(const QVariant& value)
{
    return text_of(value, true);
}

// Only a string at the top level is returned as it is; repr_json would add quotes and escapes.
QString str(const nlohmann::ordered_json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return repr_json(value);
}

QString repr_string(const QString& s)
{
    const bool has_single = s.contains(QLatin1Char('\''));
    const bool has_double = s.contains(QLatin1Char('"'));
    // Single quotes are the default. Double quotes are used only if the text has a single quote
    // and no double one, so "it's" needs no escape; with both kinds present the single ones are
    // escaped.
    const QChar quote = (has_single && !has_double) ? QLatin1Char('"') : QLatin1Char('\'');
    QString out;
    out.reserve(s.size() + 2);
    out += quote;
    // Goes by code points, so that a character outside the basic plane is judged and escaped once
    // and not as two surrogates.
    const QVector<uint> cps = s.toUcs4();
    for (uint cp : cps) {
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

// Length as Python counts it: a surrogate pair is one character and an unpaired surrogate is one
// too.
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
    return s.left(unit_index(s, n));
}

// A negative start counts as 0 and not from the end as in a Python slice; a negative count means
// the rest of the string. Positions past the end are clamped and give an empty result.
QString cp_mid(const QString& s, int start, int n)
{
    if (start < 0)
        start = 0;
    const int from = unit_index(s, start);
    if (n < 0)
        return s.mid(from);
    const QString rest = s.mid(from);
    // The count is applied to the remainder, so the unit index is relative to its start.
    return rest.left(unit_index(rest, n));
}

QString cp_right(const QString& s, int n)
{
    if (n <= 0)
        return QString();
    const int len = cp_len(s);
    // If fewer than n characters exist the start is clamped to 0 and the whole string is returned.
    return cp_mid(s, std::max(0, len - n));
}

// Follows Python's truth test: zero, empty text, empty containers and None are false. Text is
// judged by its length alone, so "0" and "False" are true, and NaN is true because it differs from
// zero.
bool truthy(const QVariant& v)
{
    if (is_none(v))
        return false;
    const int t = v.userType();
    if (t == QMetaType::Bool)
        return v.toBool();
    if (is_integer_type(t))
        return t == QMetaType::ULongLong ? v.toULongLong() != 0 : v.toLongLong() != 0;
    if (t == QMetaType::Double || t == QMetaType::Float)
        return v.toDouble() != 0.0;
    if (t == QMetaType::QString)
        return !v.toString().isEmpty();
    if (t == QMetaType::QByteArray)
        return !v.toByteArray().isEmpty();
    if (t == QMetaType::QStringList)
        return !v.toStringList().isEmpty();
    if (t == QMetaType::QVariantList)
        return !v.toList().isEmpty();
    if (t == QMetaType::QVariantMap)
        return !v.toMap().isEmpty();
    if (t == QMetaType::QVariantHash)
        return !v.toHash().isEmpty();
    // A type without a notion of empty, such as a date and time, counts as true.
    return true;
}

namespace {
// One body for both JSON flavours: settings and frames keep member order,
// the large read-only tables do not.
template <typename J> bool json_truthy(const J& v)
{
    switch (v.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
        return false;
    case J::value_t::boolean:
        return v.template get<bool>();
    case J::value_t::number_integer:
        return v.template get<long long>() != 0;
    case J::value_t::number_unsigned:
        return v.template get<unsigned long long>() != 0;
    case J::value_t::number_float:
        return v.template get<double>() != 0.0;
    case J::value_t::string:
        // Takes a reference, so the string is not copied just to see whether it is empty.
        return !v.template get_ref<const std::string&>().empty();
    case J::value_t::array:
    case J::value_t::object:
    case J::value_t::binary:
        return !v.empty();
    }
    return true;
}
}

bool truthy(const nlohmann::ordered_json& v)
{
    return json_truthy(v);
}

bool truthy(const nlohmann::json& v)
{
    return json_truthy(v);
}

// Accepts what Python's float does for plain decimal text, with single underscores between digits:
// "1_000.5" gives 1000.5, and ".5" and "5." are fine. Words such as "nan" and "inf", hexadecimal
// forms and "1__0" give nothing.
std::optional<double> to_float(const QString& text)
{
    static const QRegularExpression number(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:_[0-9]+)*\\.?(?:[0-9]+(?:_[0-9]+)*)?|\\.[0-9]+(?:_[0-9]+)*)"
                       "(?:[eE][+-]?[0-9]+(?:_[0-9]+)*)?\\z"));
    QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    // The pattern has already limited the text to ASCII digits, signs, point and exponent, so once
    // the underscores are gone strtod reads all of it.
    t.remove(QLatin1Char('_'));
    const double d = std::strtod(t.toLatin1().constData(), nullptr);
    // An exponent that is too large, as in "1e999", makes strtod return infinity, which is
    // refused.
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

// A bool counts as 1 or 0 as in Python. Lists, maps, dates and non-finite numbers give nothing, so
// callers never have to deal with NaN.
std::optional<double> to_float(const QVariant& v)
{
    if (is_none(v))
        return std::nullopt;
    const int t = v.userType();
    if (t == QMetaType::Bool)
        return v.toBool() ? 1.0 : 0.0;
    if (is_integer_type(t))
        return t == QMetaType::ULongLong ? double(v.toULongLong()) : double(v.toLongLong());
    if (t == QMetaType::Double || t == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return d;
    }
    if (t == QMetaType::QString)
        return to_float(v.toString());
    if (t == QMetaType::QByteArray)
        return to_float(QString::fromUtf8(v.toByteArray()));
    return std::nullopt;
}

std::optional<double> to_float(const nlohmann::ordered_json& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        return d;
    }
    if (v.is_string())
        return to_float(QString::fromStdString(v.get<std::string>()));
    return std::nullopt;
}

// Whole numbers only: " +1_000 " gives 1000, while "12.0" and "1e3" give nothing.
std::optional<long long> to_int(const QString& text)
{
    static const QRegularExpression whole(QStringLiteral("\\A[+-]?[0-9]+(?:_[0-9]+)*\\z"));
    QString t = text.trimmed();
    if (!whole.match(t).hasMatch())
        return std::nullopt;
    t.remove(QLatin1Char('_'));
    bool ok = false;
    const long long n = t.toLongLong(&ok);
    // Python's integers have no upper limit; a number that does not fit into long long is refused
    // here.
    if (!ok)
        return std::nullopt;
    return n;
}

namespace {
std::optional<long long> trunc_double(double d)
{
    // The bounds differ on purpose: minus 2 to the power of 63 is a valid long long, plus 2 to the
    // power of 63 is not. Values inside are cut towards zero, so -2.7 gives -2.
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
        return std::nullopt;
    return static_cast<long long>(std::trunc(d));
}
}

// The type decides how a fraction is treated: the number 3.9 is cut to 3, while the text "3.9" is
// refused. Use to_int_via_float if both should give 3.
std::optional<long long> to_int(const QVariant& v)
{
    if (is_none(v))
        return std::nullopt;
    const int t = v.userType();
    if (t == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (t == QMetaType::ULongLong) {
        const qulonglong u = v.toULongLong();
        // Refused, because the cast would turn the value into a negative number.
        if (u > qulonglong(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (is_integer_type(t))
        return v.toLongLong();
    if (t == QMetaType::Double || t == QMetaType::Float)
        return trunc_double(v.toDouble());
    if (t == QMetaType::QString)
        return to_int(v.toString());
    if (t == QMetaType::QByteArray)
        return to_int(QString::fromUtf8(v.toByteArray()));
    return std::nullopt;
}

std::optional<long long> to_int(const nlohmann::ordered_json& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    // Has to come before the integer test, which is also true for unsigned values and would read a
    // large one as negative.
    if (v.is_number_unsigned()) {
        const auto u = v.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_float())
        return trunc_double(v.get<double>());
    if (v.is_string())
        return to_int(QString::fromStdString(v.get<std::string>()));
    return std::nullopt;
}

std::optional<long long> to_int_via_float(const QVariant& v)
{
    // Integers skip the detour through double, which holds whole numbers exactly only up to 2 to
    // the power of 53; 9007199254740993 would come back as 9007199254740992.
    if (!is_none(v) && (is_integer_type(v.userType()) || v.userType() == QMetaType::Bool))
        return to_int(v);
    const auto d = to_float(v);
    if (!d)
        return std::nullopt;
    return trunc_double(*d);
}

// ---------------------------------------------------------------------------
// strptime

namespace {

// Lower case, because month_index lowers the matched text before it compares. The names are
// English whatever the system language is.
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

// The default value is not valid, so returning an empty object reports a layout that cannot be
// used.
struct CompiledLayout
{
    QRegularExpression regex;
    bool valid = false;
};

// Translates a strptime layout into a pattern with one named group per directive that carries a
// value. Other characters are escaped and must appear as written; an unknown directive or a lone
// "%" at the end makes the layout invalid.
CompiledLayout compile_layout(const QString& layout)
{
    QString pattern;
    bool pending_space = false;
    for (int i = 0; i < layout.size(); ++i) {
        const QChar c = layout.at(i);
        // A run of blanks in the layout becomes a single "\s+", which matches any amount of white
        // space in the text but needs at least one character.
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
            // Two-digit forms come first, so "15" is not read as day 1 with a 5 left over. The
            // last form allows a day padded with a blank.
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
            // Without separators the longer form wins: "2024115" under "%Y%m%d" is read as month
            // 11 and day 5, not as 15 January.
            pattern += QStringLiteral("(?P<m>1[0-2]|0[1-9]|[1-9])");
            break;
        case 'M':
            pattern += QStringLiteral("(?P<M>[0-5]\\d|\\d)");
            break;
        case 'S':
            // Seconds 60 and 61 pass the pattern as in Python, but strptime below refuses them
            // because QTime cannot hold them.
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
            // Weekday names are not captured. They must be spelled correctly but are not compared
            // with the date.
            pattern += QStringLiteral("(?:mon|tue|wed|thu|fri|sat|sun)");
            break;
        case 'A':
            pattern += QStringLiteral("(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday)");
            break;
        case 'z':
            // The inner option turns case folding off, so "z" is refused although the rest ignores
            // case. Minutes are required: "+08:00" and "+0800" match, "+08" does not.
            pattern += QStringLiteral("(?P<z>[+-]\\d\\d:?[0-5]\\d(?::?[0-5]\\d(?:\\.\\d{1,6})?)?|(?-i:Z))");
            break;
        case '%':
            pattern += QLatin1Char('%');
            break;
        default:
            return {};
        }
    }
    // Blanks at the end of the layout have not been written yet and need white space in the text
    // as well.
    if (pending_space)
        pattern += QStringLiteral("\\s+");
    CompiledLayout out;
    // Unicode properties let "\d" match decimal digits of other scripts, which digits_value can
    // read.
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

// Returns seconds east of UTC: "+05:30" gives 5 * 3600 + 30 * 60 = 19800 and "-0330" gives -12600.
// Colons are skipped and a fraction of a second is dropped. Expects text that the "%z" pattern has
// matched.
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
    // Cleared before anything can fail, so the caller never sees an offset left from an earlier
    // call.
    if (offset_seconds)
        offset_seconds->reset();
    const CompiledLayout compiled = compile_layout(layout);
    if (!compiled.valid)
        return std::nullopt;
    // Python takes the first match from the start and then insists that it
    // covers the whole text, so the end is not anchored in the pattern.
    const QRegularExpressionMatch m = compiled.regex.match(
        text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
    // Text left over after the match makes the parse fail, as in Python.
    if (!m.hasMatch() || m.capturedEnd(0) != text.size())
        return std::nullopt;

    auto group = [&](const char* name) { return m.captured(QString::fromLatin1(name)); };
    // Python's defaults for fields the layout does not name. Since 1900 was not a leap year, 29
    // February without a year is refused.
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
    if (!group("Y").isEmpty())
        year = digits_value(group("Y"));
    else if (!group("y").isEmpty()) {
        const int y = digits_value(group("y"));
        // Two-digit years split as in Python: 68 is 2068 and 69 is 1969.
        year = y <= 68 ? 2000 + y : 1900 + y;
    }
    if (!group("m").isEmpty())
        month = digits_value(group("m"));
    else if (!group("b").isEmpty())
        month = month_index(group("b"), kMonthsAbbr);
    else if (!group("B").isEmpty())
        month = month_index(group("B"), kMonthsFull);
    // The trim removes the blank that the day pattern allows in front of a single digit.
    if (!group("d").isEmpty())
        day = digits_value(group("d").trimmed());
    if (!group("H").isEmpty())
        hour = digits_value(group("H"));
    else if (!group("I").isEmpty()) {
        // Twelve counts as zero before the afternoon is added, so 12 am gives 0 and 12 pm gives
        // 12. The am or pm mark has no effect on a 24-hour "%H".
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
        // Filled up on the right because the digits are a fraction: "5" becomes "500000" and gives
        // 500 ms. Digits after the third are dropped, as QTime stops at milliseconds.
        f = f.leftJustified(6, QLatin1Char('0'));
        msec = digits_value(QStringView(f).left(3));
    }
    // A caller that passes no pointer gets the clock reading alone and cannot tell that the text
    // had an offset.
    if (!group("z").isEmpty() && offset_seconds)
        *offset_seconds = parse_offset(group("z"));

    const QDate date(year, month, day);
    // The day pattern allows 31 in every month; the date check catches 31 April and the like.
    if (year < 1 || !date.isValid() || second > 59)
        return std::nullopt;
    // UTC is only a neutral holder here, so daylight saving cannot shift the reading. The parsed
    // offset has not been applied.
    return QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC);
}

// ---------------------------------------------------------------------------
// fromisoformat

QDateTime IsoDateTime::aware() const
{
    // Without an offset the reading is returned still marked as UTC, so check offset_secs before
    // treating it as a point in time.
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
    // 4 January always lies in ISO week 1, so its Monday starts the year. In 2024 it is a
    // Thursday, day 4, and going back 3 days gives Monday 1 January.
    const QDate week1_monday = jan4.addDays(1 - jan4.dayOfWeek());
    const QDate d = week1_monday.addDays((week - 1) * 7 + (weekday - 1));
    // Week 53 exists only in long years.
    int iso_year = 0;
    // Week 53 of 2024 would start on 30 December, which belongs to week 1 of 2025; the differing
    // year exposes it.
    d.weekNumber(&iso_year);
    if (iso_year != year)
        return {};
    return d;
}

}

// Reads the date first in one of four shapes, then skips one separator character and matches the
// rest as time and zone. A date alone means midnight. Text that fits no shape, or a field out of
// range, gives nothing.
std::optional<IsoDateTime> fromisoformat(const QString& text)
{
    static const QRegularExpression date_ext(QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})"));
    static const QRegularExpression week_ext(QStringLiteral("\\A([0-9]{4})-W([0-9]{2})(?:-([0-9]))?"));
    static const QRegularExpression week_basic(QStringLiteral("\\A([0-9]{4})W([0-9]{2})([0-9])?"));
    static const QRegularExpression date_basic(QStringLiteral("\\A([0-9]{4})([0-9]{2})([0-9]{2})"));
    // Minutes, seconds and zone are optional and the colons may be left out, so "12", "1230" and
    // "12:30:05+08" all match. The end is anchored, so trailing text fails.
    static const QRegularExpression time_re(QStringLiteral(
        "\\A([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2}))?)?(?:[.,]([0-9]+))?"
        "(?:\\s?(?:(Z)|([+-])([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]{1,6}))?)?)?))?\\z"));

    QDate date;
    int consumed = 0;
    QRegularExpressionMatch m;
    if ((m = date_ext.match(text)).hasMatch()) {
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    } else if ((m = week_ext.match(text)).hasMatch() || (m = week_basic.match(text)).hasMatch()) {
        // A week without a day means its Monday.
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
    // A separator with nothing after it leaves an empty rest, which does not match, so
    // "2024-01-02T" is refused.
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
        // Zero is not the same as no offset: "Z" states UTC, while an unset value means the text
        // named no zone.
        out.offset_secs = 0;
    } else if (!t.captured(6).isEmpty()) {
        const int oh = t.captured(7).toInt();
        const int om = t.captured(8).isEmpty() ? 0 : t.captured(8).toInt();
        const int os = t.captured(9).isEmpty() ? 0 : t.captured(9).toInt();
        if (om > 59 || os > 59)
            return std::nullopt;
        const int secs = oh * 3600 + om * 60 + os;
        // An offset must stay below 24 hours in either direction, as Python requires.
        if (secs >= 24 * 3600)
            return std::nullopt;
        // The sign covers hours, minutes and seconds together: "-03:30" gives -12600.
        out.offset_secs = t.captured(6) == QLatin1String("-") ? -secs : secs;
    }
    out.naive = QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC);
    return out;
}

QRegularExpression re(const QString& pattern, QRegularExpression::PatternOptions extra)
{
    // Unicode properties are always added, so "\d", "\w" and "\s" cover characters beyond ASCII as
    // in Python; the caller's options come on top.
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption | extra);
}

}
