#pragma once

// Helpers that reproduce the Python semantics the message texts and files
// were designed against (rounding, number text, code-point lengths, truthiness,
// lenient number reading and date layouts), so every module gets them the same.

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>

namespace velmora::py {

// --- rounding and number text ------------------------------------------------

// round(x): half to even, result as a double (NaN/inf pass through).
double round_half_even(double x);
// round(x) as an integer (half to even). NaN gives 0, infinities saturate.
long long round_int(double x);
// round(x, ndigits) the way Python does it: decimal rounding of the exact binary value.
double round_ndigits(double x, int ndigits);

// "%.Nf" % x (snprintf, so 2.25 -> "2.2"; "inf", "nan" as Python writes them).
QString fmt_f(double x, int decimals);
inline QString fmt_1f(double x)
{
    return fmt_f(x, 1);
}
// "%g" % x, or "%.Ng".
QString fmt_g(double x, int precision = 6);
// repr(x) / str(x) of a float: shortest round-trip digits, keeps ".0" ("5.0", "1e-05", "inf").
QString float_repr(double x);
// The same text by trying ever more correctly rounded digits: the reading
// float_repr falls back on, kept callable so the two can be compared.
QString float_repr_by_search(double x);

// --- text of values ----------------------------------------------------------

// str(value): None, True/False, ints, floats via float_repr, strings as they are,
// lists "['a', 1]", maps "{'k': 'v'}" (a QVariantMap lists its keys sorted).
QString str(const QVariant& value);
// repr(value): like str() but strings are quoted ('a', or "it's").
QString repr(const QVariant& value);
QString repr_string(const QString& s);
// str() of a JSON value in the same Python spelling.
QString str(const nlohmann::ordered_json& value);

// --- code points ---------------------------------------------------------------

// len(s): code points, not UTF-16 units.
int cp_len(const QString& s);
// s[:n] in code points.
QString cp_left(const QString& s, int n);
// s[start:start+n] in code points (n < 0: to the end).
QString cp_mid(const QString& s, int start, int n = -1);
// s[-n:] in code points.
QString cp_right(const QString& s, int n);

// --- truthiness ------------------------------------------------------------------

// bool(value): "", 0, 0.0, None, False, [] and {} are false; "0" is true; NaN is true.
bool truthy(const QVariant& value);
bool truthy(const nlohmann::ordered_json& value);
bool truthy(const nlohmann::json& value);

// --- number reading ----------------------------------------------------------------

// float(value): numbers, bools and trimmed numeric text. NaN and infinities,
// empty text and anything else give nothing.
std::optional<double> to_float(const QVariant& value);
std::optional<double> to_float(const nlohmann::ordered_json& value);
std::optional<double> to_float(const QString& text);
// int(value): ints, bools, floats cut towards zero, text of an optionally
// signed whole number ("3.5" is not one). Non-finite floats give nothing.
std::optional<long long> to_int(const QVariant& value);
std::optional<long long> to_int(const nlohmann::ordered_json& value);
std::optional<long long> to_int(const QString& text);
// int(float(value)): accepts "3.7" too.
std::optional<long long> to_int_via_float(const QVariant& value);

// --- dates -----------------------------------------------------------------------------

// datetime.strptime(text, layout) for %Y %y %m %d %H %M %S %f %z %%, one-digit
// fields accepted as Python does, whitespace in the layout matching any run of
// blanks, the whole text must match. The result is a naive wall-clock reading
// held in a Qt::UTC QDateTime (milliseconds kept). A %z offset, when present,
// is returned in *offset_seconds.
std::optional<QDateTime> strptime(
    const QString& text, const QString& layout, std::optional<int>* offset_seconds = nullptr);

// The reading strptime(text, "%Y-%m-%d %H:%M:%S") gives for the everyday
// shape "YYYY-MM-DD HH:MM:SS" (ASCII digits, every field two digits, year four),
// read without the general matcher; nothing for any other text or a field out
// of range, which the general reading then decides.
std::optional<QDateTime> read_plain_date_time(QStringView text);

struct IsoDateTime
{
    QDateTime naive; // wall-clock reading as Qt::UTC
    std::optional<int> offset_secs; // set when the text carried an offset
    // The instant when an offset was present (Qt::OffsetFromUTC), else the naive value.
    QDateTime aware() const;
};
// datetime.fromisoformat(text): calendar date (extended or basic) or week date,
// optionally one separator of any kind and a time (extended or basic, fraction
// after "." or ",", digits beyond microseconds dropped), optionally "Z" or an
// offset, which may follow the time after one blank.
std::optional<IsoDateTime> fromisoformat(const QString& text);

// --- regular expressions ---------------------------------------------------------------

// Every pattern gets Unicode \d \w \b, like Python's str patterns.
QRegularExpression re(
    const QString& pattern, QRegularExpression::PatternOptions extra = QRegularExpression::NoPatternOption);

}
