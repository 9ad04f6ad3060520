// Numbers and rounding, the text of values, truthiness and lenient number
// reading; code-point text and time reading live beside this file.

#include "base/pycompat.h"

#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace velmora::py {

namespace {

// Meant for NaN and the infinities. NaN must be tested first because it compares false with 0 and
// would come out as "inf"; so would a finite positive number, which is why callers check
// std::isfinite before coming here.
QString non_finite_text(double x)
{
    if (std::isnan(x))
        return QStringLiteral("nan");
    return x < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}

// fmt must take an int precision through "*" and then one double, as "%.*f" does. Text that fits
// is built on the stack; longer text takes a second pass on the heap.
QString printf_double(const char* fmt, int precision, double x)
{
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, fmt, precision, x);
    if (n < 0)
        return QString();
    // snprintf returns the full length it wanted, without the terminator, so 512 already means a
    // cut text while 511 just fits. The retry reserves n + 1 bytes for the same reason.
    if (n >= int(sizeof buf)) {
        std::string big(size_t(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), fmt, precision, x);
        return QString::fromLatin1(big.c_str());
    }
    return QString::fromLatin1(buf, n);
}

// Bool is not in the list, so callers give it a branch of its own.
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

// An unset QVariant and one holding nullptr both count as None.
bool is_none(const QVariant& v)
{
    return !v.isValid() || v.userType() == QMetaType::Nullptr;
}

QString python_datetime_text(const QDateTime& dt)
{
    QString s = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const int ms = dt.time().msec();
    // The fraction is written just when it is non-zero, six digits wide: 7 ms gives 7 * 1000 =
    // 7000, padded to ".007000".
    if (ms)
        s += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return s;
}

QString repr_json(const nlohmann::ordered_json& v);

// Picks the spelling by type id and recurses into containers. quoted applies to the value itself;
// items and map values are passed true, so str() of a list still shows its strings in quotes.
QString text_of(const QVariant& v, bool quoted)
{
    if (is_none(v))
        return QStringLiteral("None");
    const int t = v.userType();
    if (t == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    // These types are also in is_integer_type, so they must be taken first: a ULongLong above the
    // long long maximum has no signed reading.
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
    // toList() turns a QStringList into variants, so both list types share one loop. An empty list
    // gives "[]".
    if (t == QMetaType::QStringList || t == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& item : v.toList())
            parts << text_of(item, true);
        return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    if (t == QMetaType::QVariantMap) {
        QStringList parts;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            parts << repr_string(it.key()) + QStringLiteral(": ") + text_of(it.value(), true);
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    // A hash has no defined key order, so equal content may be written in a different order from
    // one run to the next.
    if (t == QMetaType::QVariantHash) {
        QStringList parts;
        const QVariantHash m = v.toHash();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            parts << repr_string(it.key()) + QStringLiteral(": ") + text_of(it.value(), true);
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    if (t == QMetaType::QDateTime)
        return python_datetime_text(v.toDateTime());
    // Types without a branch above use Qt's own conversion, which is empty when the type has none.
    const QString s = v.toString();
    return quoted ? repr_string(s) : s;
}

// Recurses through arrays and objects and quotes strings at every level. Object members come out
// in insertion order, since ordered_json keeps it.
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

} // namespace

// ---------------------------------------------------------------------------

double round_half_even(double x)
{
    if (!std::isfinite(x))
        return x;
    // nearbyint follows the current rounding mode, which is to nearest even unless the program
    // changes it: 2.5 gives 2 and 3.5 gives 4.
    return std::nearbyint(x);
}

long long round_int(double x)
{
    if (std::isnan(x))
        return 0;
    const double r = std::nearbyint(x);
    // The literal is 2^63, one past the long long maximum. Casting a double of that size or more
    // is undefined in C++, so the range is cut before the cast; positive infinity leaves here too.
    if (r >= 9.2233720368547758e18)
        return std::numeric_limits<long long>::max();
    if (r <= -9.2233720368547758e18)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(r);
}

double round_ndigits(double x, int ndigits)
{
    if (!std::isfinite(x) || ndigits > 300)
        return x;
    if (ndigits >= 0) {
        // Going through decimal text rounds the exact binary value: 2.675 is stored slightly below
        // 2.675, so two digits give 2.67. Scaling by a power of ten first would bring in a
        // rounding of its own.
        const QString s = printf_double("%.*f", ndigits, x);
        return std::strtod(s.toLatin1().constData(), nullptr);
    }
    // A negative count rounds left of the point: 1250 with -2 has scale 100, 12.5 goes to the even
    // 12, and the result is 1200.
    const double scale = std::pow(10.0, -ndigits);
    return std::nearbyint(x / scale) * scale;
}

QString fmt_f(double x, int decimals)
{
    // Taken out before printing because snprintf may write a NaN with a sign, as "-nan".
    if (!std::isfinite(x))
        return non_finite_text(x);
    return printf_double("%.*f", decimals, x);
}

// precision counts significant digits here, not decimals: with 6, 100000 stays "100000" while
// 1000000 becomes "1e+06".
QString fmt_g(double x, int precision)
{
    if (!std::isfinite(x))
        return non_finite_text(x);
    return printf_double("%.*g", precision, x);
}

namespace {

// repr() layout of significant digits (no trailing zeros) whose first digit
// stands for 10**exponent: fixed notation from 1e-4 up to below 1e16, else
// scientific with a signed exponent of at least two digits.
QString repr_layout(bool negative, std::string_view digits, int exponent)
{
    // put does not check for room. The callers pass at most 18 digits, which with sign, point and
    // padding or exponent stay well below 48 characters; longer input would need a larger buffer.
    char out[48];
    std::size_t n = 0;
    auto put = [&](std::string_view part) {
        part.copy(out + n, part.size());
        n += part.size();
    };
    const auto count = static_cast<int>(digits.size());
    // The number of digits before the decimal point, zero or negative for values below 1. For
    // 1234.5 the digits are "12345", exponent is 3 and decpt is 4.
    const int decpt = exponent + 1;
    if (negative)
        put("-");
    // 0.0001 has decpt -3 and stays fixed, while 0.00001 has -4 and becomes "1e-05". At the other
    // end 1e16 has decpt 17 and becomes "1e+16".
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            put("0.");
            // -decpt lies between 0 and 3 here, so the view stays inside the four zeros of the
            // literal.
            put(std::string_view("0000", std::size_t(-decpt)));
            put(digits);
        } else if (decpt >= count) {
            // All digits stand before the point and zeros fill the gap: "12" with decpt 4 gives
            // "1200.0", "5" with decpt 1 gives "5.0".
            put(digits);
            for (int i = count; i < decpt; ++i)
                put("0");
            put(".0");
        } else {
            put(digits.substr(0, std::size_t(decpt)));
            put(".");
            put(digits.substr(std::size_t(decpt)));
        }
    } else {
        put(digits.substr(0, 1));
        if (count > 1) {
            put(".");
            put(digits.substr(1));
        }
        put(exponent < 0 ? "e-" : "e+");
        const int e = std::abs(exponent);
        // to_chars writes no leading zero, so a one-digit exponent is padded by hand.
        if (e < 10)
            put("0");
        const auto r = std::to_chars(out + n, out + sizeof out, e);
        n = std::size_t(r.ptr - out);
    }
    return QString::fromLatin1(out, int(n));
}

// Splits "d.ddde+XX" (a non-negative value in scientific notation) into its
// digits without the point and trailing zeros, and the exponent.
int split_scientific(std::string_view text, std::string& digits)
{
    const std::size_t e = text.find('e');
    digits.clear();
    for (const char c : text.substr(0, e))
        if (c != '.')
            digits += c;
    // One digit has to stay: zero arrives as "0e+00" and needs its single "0".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int exponent = 0;
    std::string_view tail = text.substr(e + 1);
    // from_chars takes a minus sign but no plus; left in place, "+16" would fail to parse and the
    // exponent would stay 0.
    if (!tail.empty() && tail.front() == '+')
        tail.remove_prefix(1);
    std::from_chars(tail.data(), tail.data() + tail.size(), exponent);
    return exponent;
}

} // namespace

QString float_repr_by_search(double x)
{
    if (!std::isfinite(x))
        return non_finite_text(x);
    // Fewest correctly rounded digits that read back as the same double.
    char buf[64];
    // prec counts the digits after the first, so 0 tries one digit and 16 tries seventeen, enough
    // for a double to read back unchanged. For 0.1 the first try, "1e-01", already does.
    int prec = 0;
    for (; prec < 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec, x);
        if (std::strtod(buf, nullptr) == x)
            break;
    }
    // Printed again from the absolute value because split_scientific expects no sign. The minus
    // comes from signbit, which also keeps it for -0.0.
    std::snprintf(buf, sizeof buf, "%.*e", prec, std::fabs(x));
    std::string digits;
    const int exponent = split_scientific(buf, digits);
    return repr_layout(std::signbit(x), digits, exponent);
}

QString float_repr(double x)
{
    if (!std::isfinite(x))
        return non_finite_text(x);
    // The shortest round-trip text costs one call; it is the text of the
    // digit search whenever the correctly rounded reading of as many digits
    // gives the same and one digit fewer does not read back. Where the two
    // could part, the search decides.
    const double a = std::fabs(x);
    char shortest[40];
    const auto s = std::to_chars(shortest, shortest + sizeof shortest, a, std::chars_format::scientific);
    const std::string_view short_text(shortest, std::size_t(s.ptr - shortest));
    std::string digits;
    const int exponent = split_scientific(short_text, digits);
    // to_chars counts the digits after the point, one fewer than the significant ones: "1.5e+00"
    // has two digits and so precision 1.
    const int precision = int(digits.size()) - 1;
    char rounded[40];
    const auto r
        = std::to_chars(rounded, rounded + sizeof rounded, a, std::chars_format::scientific, precision);
    bool same = std::string_view(rounded, std::size_t(r.ptr - rounded)) == short_text;
    // A single digit leaves nothing shorter to try. Otherwise one digit is dropped: 1.5 then
    // prints as "2e+00", which reads back as 2, so both digits are needed and same stays true.
    if (same && precision > 0) {
        const auto f = std::to_chars(
            rounded, rounded + sizeof rounded, a, std::chars_format::scientific, precision - 1);
        double back = 0;
        std::from_chars(rounded, f.ptr, back, std::chars_format::scientific);
        same = back != a;
    }
    if (!same)
        return float_repr_by_search(x);
    return repr_layout(std::signbit(x), digits, exponent);
}

QString str(const QVariant& value)
{
    return text_of(value, false);
}

QString repr(const QVariant& value)
{
    return text_of(value, true);
}

QString str(const nlohmann::ordered_json& value)
{
    // A string on its own is returned unquoted; inside an array or object repr_json quotes it.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return repr_json(value);
}

bool truthy(const QVariant& v)
{
    if (is_none(v))
        return false;
    const int t = v.userType();
    if (t == QMetaType::Bool)
        return v.toBool();
    if (is_integer_type(t))
        return t == QMetaType::ULongLong ? v.toULongLong() != 0 : v.toLongLong() != 0;
    // NaN differs from 0.0 and so counts as true, while -0.0 equals it and is false.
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
    // Types without a rule above, such as a QDateTime, are true whatever they hold.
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
        // get_ref looks at the stored string in place, where get would copy it just to test for
        // emptiness.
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

std::optional<double> to_float(const QString& text)
{
    // Digits with an optional point and fraction, or a point followed by digits, then an optional
    // exponent: "5.", ".5" and "1_000e3" pass. An underscore must stand between two digits, so
    // "_1" and "1__0" fail. "nan", "inf" and hexadecimal text, which strtod would accept, fail as
    // well.
    static const QRegularExpression number(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:_[0-9]+)*\\.?(?:[0-9]+(?:_[0-9]+)*)?|\\.[0-9]+(?:_[0-9]+)*)"
                       "(?:[eE][+-]?[0-9]+(?:_[0-9]+)*)?\\z"));
    QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    // strtod stops at an underscore and would read "1_000" as 1. What is left is plain ASCII, so
    // toLatin1 loses nothing.
    t.remove(QLatin1Char('_'));
    const double d = std::strtod(t.toLatin1().constData(), nullptr);
    // Text such as "1e999" fits the pattern but overflows to infinity.
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<double> to_float(const QVariant& v)
{
    if (is_none(v))
        return std::nullopt;
    const int t = v.userType();
    if (t == QMetaType::Bool)
        return v.toBool() ? 1.0 : 0.0;
    // ULongLong is read unsigned because its upper half does not fit a long long. Above 2^53 the
    // double may be a neighbour of the integer rather than its exact value.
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
    // Bytes are decoded as UTF-8 and then held to the same rules as text.
    if (t == QMetaType::QByteArray)
        return to_float(QString::fromUtf8(v.toByteArray()));
    return std::nullopt;
}

std::optional<double> to_float(const nlohmann::ordered_json& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    // is_number covers signed, unsigned and floating storage. Null, arrays and objects fall
    // through to the empty result at the end.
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

std::optional<long long> to_int(const QString& text)
{
    // No point and no exponent, so "3.5" and "1e3" give nothing here; to_int_via_float reads both.
    static const QRegularExpression whole(QStringLiteral("\\A[+-]?[0-9]+(?:_[0-9]+)*\\z"));
    QString t = text.trimmed();
    if (!whole.match(t).hasMatch())
        return std::nullopt;
    t.remove(QLatin1Char('_'));
    bool ok = false;
    const long long n = t.toLongLong(&ok);
    // The pattern sets no limit on length, so a number past the range, such as
    // 9223372036854775808, is refused here rather than clipped.
    if (!ok)
        return std::nullopt;
    return n;
}

namespace {
std::optional<long long> trunc_double(double d)
{
    // The literal is 2^63. Its negative is itself a valid long long, hence "<" at the bottom but
    // ">=" at the top. Out-of-range values give nothing, where round_int would saturate.
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
        return std::nullopt;
    return static_cast<long long>(std::trunc(d));
}
}

std::optional<long long> to_int(const QVariant& v)
{
    if (is_none(v))
        return std::nullopt;
    const int t = v.userType();
    if (t == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    // Has to come before the general integer branch, which reads signed and could not detect a
    // value above the long long maximum.
    if (t == QMetaType::ULongLong) {
        const qulonglong u = v.toULongLong();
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
    // is_number_integer is true for unsigned values too, so they are taken first to catch those
    // too large for the result.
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
    // Integers skip the double, which holds every whole number just up to 2^53: 9007199254740993
    // would come back as 9007199254740992.
    if (!is_none(v) && (is_integer_type(v.userType()) || v.userType() == QMetaType::Bool))
        return to_int(v);
    const auto d = to_float(v);
    if (!d)
        return std::nullopt;
    return trunc_double(*d);
}

QRegularExpression re(const QString& pattern, QRegularExpression::PatternOptions extra)
{
    // extra can add options but not remove the Unicode one. A malformed pattern is not reported
    // here; the returned object then has isValid() false.
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption | extra);
}

}
