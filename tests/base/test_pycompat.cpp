#include "base/pycompat.h"
#include "support/qt_printers.h"

#include <QVariantList>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace velmora;

TEST(PyCompat, roundingAndNumberTextMatchPython)
{
    struct Case
    {
        double x;
        long long round;
        const char* one_decimal;
        const char* repr;
    };
    const Case cases[] = {
        { 2.25, 2, "2.2", "2.25" },
        { 2.5, 2, "2.5", "2.5" },
        { 37.5, 38, "37.5", "37.5" },
        { -0.5, 0, "-0.5", "-0.5" },
        { 3.5, 4, "3.5", "3.5" },
        { 0.05, 0, "0.1", "0.05" },
        { 5.0, 5, "5.0", "5.0" },
        { -0.04, 0, "-0.0", "-0.04" },
        { 1e16, 10000000000000000LL, "10000000000000000.0", "1e+16" },
        { 1e15, 1000000000000000LL, "1000000000000000.0", "1000000000000000.0" },
        { 1e-5, 0, "0.0", "1e-05" },
        { 0.0001, 0, "0.0", "0.0001" },
        { 1.0 / 3, 0, "0.3", "0.3333333333333333" },
        { 2.5e-7, 0, "0.0", "2.5e-07" },
        { 100.0, 100, "100.0", "100.0" },
        { 123456789.125, 123456789, "123456789.1", "123456789.125" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repr);
        EXPECT_EQ(py::round_int(c.x), c.round);
        EXPECT_EQ(py::fmt_1f(c.x), QString::fromLatin1(c.one_decimal));
        EXPECT_EQ(py::float_repr(c.x), QString::fromLatin1(c.repr));
    }
    EXPECT_EQ(py::float_repr(-0.0), QStringLiteral("-0.0"));
    EXPECT_EQ(py::float_repr(1.5e300), QStringLiteral("1.5e+300"));
    EXPECT_EQ(py::float_repr(std::numeric_limits<double>::infinity()), QStringLiteral("inf"));
    EXPECT_EQ(py::fmt_1f(std::nan("")), QStringLiteral("nan"));
    EXPECT_DOUBLE_EQ(py::round_ndigits(2.675, 2), 2.67);
    EXPECT_DOUBLE_EQ(py::round_half_even(0.5), 0.0);

    const std::pair<double, const char*> g[] = { { 0.0001, "0.0001" }, { 1e-5, "1e-05" },
        { 123456789.0, "1.23457e+08" }, { 5.0, "5" }, { 100000.0, "100000" }, { 1e6, "1e+06" } };
    for (const auto& [x, text] : g)
        EXPECT_EQ(py::fmt_g(x), QString::fromLatin1(text));
}

// The quick shortest-digits reading must give the digit search's text for
// every double, including ties, powers of two (uneven neighbours), subnormals
// and the switch points between fixed and scientific notation.
TEST(PyCompat, floatReprQuickReadingMatchesDigitSearch)
{
    std::vector<double> values = { 0.1, 1e16, 1e-5, -0.0, 0.0, 123456789.0, 5.0, 1e22, 1e23, 0.3, 2.675, 1e15,
        9999999999999998.0, 0.0001, 0.00009999999999999999, 1.0 / 3, 2.0 / 3, 100.0, 5e-324,
        2.2250738585072014e-308, 1.7976931348623157e308, 9007199254740993.0, 4.35, 0.15, 1e-7,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("") };
    for (int e = -330; e <= 310; ++e) {
        const double p10 = std::pow(10.0, e);
        values.insert(values.end(), { p10, std::nextafter(p10, 0.0), std::nextafter(p10, HUGE_VAL) });
    }
    for (int e = -1074; e <= 1023; e += 7)
        values.push_back(std::ldexp(1.0, e));
    std::mt19937_64 bits(30);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t b = bits();
        double x = 0;
        std::memcpy(&x, &b, sizeof x);
        values.push_back(x);
        values.push_back(double(b % 100000) / 100.0); // feed-like two-decimal readings
    }
    for (const double x : values) {
        SCOPED_TRACE(py::float_repr_by_search(x).toStdString());
        EXPECT_EQ(py::float_repr(x), py::float_repr_by_search(x));
        EXPECT_EQ(py::float_repr(-x), py::float_repr_by_search(-x));
    }
}

TEST(PyCompat, textOfValuesUsesPythonSpelling)
{
    const QVariantList list { 1, QStringLiteral("a"), true, QVariant(), 2.0, QStringLiteral("it's") };
    EXPECT_EQ(py::str(QVariant(list)), QStringLiteral("[1, 'a', True, None, 2.0, \"it's\"]"));
    QVariantMap map;
    map.insert(QStringLiteral("k"), QStringLiteral("v"));
    map.insert(QStringLiteral("n"), 1.0);
    EXPECT_EQ(py::str(QVariant(map)), QStringLiteral("{'k': 'v', 'n': 1.0}"));
    EXPECT_EQ(py::str(QVariant(false)), QStringLiteral("False"));
    EXPECT_EQ(py::str(QVariant(qlonglong(-7))), QStringLiteral("-7"));
    EXPECT_EQ(py::str(QVariant(QString())), QString());
    EXPECT_EQ(py::str(QVariant::fromValue(nullptr)), QStringLiteral("None"));
    EXPECT_EQ(py::repr_string(QString::fromUtf8("a\nb\\c\x01\xc2\xa0\xc3\xa9")),
        QString::fromUtf8("'a\\nb\\\\c\\x01\\xa0\xc3\xa9'"));

    const auto json = nlohmann::ordered_json::parse(R"({"z": [1, 2.0, "x", null, false], "a": {}})");
    EXPECT_EQ(py::str(json), QStringLiteral("{'z': [1, 2.0, 'x', None, False], 'a': {}}"));
}

TEST(PyCompat, codePointLengthsNeverSplitSurrogatePairs)
{
    const QString s = QString::fromUtf8("a\xF0\x9F\x8C\x8A"
                                        "b\xE5\x9C\xB0"); // a, wave emoji, b, 地
    EXPECT_EQ(s.size(), 5);
    EXPECT_EQ(py::cp_len(s), 4);
    EXPECT_EQ(py::cp_left(s, 2), QString::fromUtf8("a\xF0\x9F\x8C\x8A"));
    EXPECT_EQ(py::cp_left(s, 1), QStringLiteral("a"));
    EXPECT_EQ(py::cp_mid(s, 1, 1), QString::fromUtf8("\xF0\x9F\x8C\x8A"));
    EXPECT_EQ(py::cp_mid(s, 2), QString::fromUtf8("b\xE5\x9C\xB0"));
    EXPECT_EQ(py::cp_right(s, 3),
        QString::fromUtf8("\xF0\x9F\x8C\x8A"
                          "b\xE5\x9C\xB0"));
    EXPECT_EQ(py::cp_left(s, 10), s);
    EXPECT_EQ(py::cp_left(s, 0), QString());
}

TEST(PyCompat, truthinessAndNumberReading)
{
    const std::pair<QVariant, bool> truth[] = {
        { QVariant(), false },
        { QString(), false },
        { QStringLiteral("0"), true },
        { 0, false },
        { 0.0, false },
        { std::nan(""), true },
        { false, false },
        { QVariantList(), false },
        { QVariantList { 0 }, true },
        { QVariantMap(), false },
        { QStringLiteral(" "), true },
        { qlonglong(3), true },
    };
    for (const auto& [value, expected] : truth)
        EXPECT_EQ(py::truthy(value), expected) << py::repr(value).toStdString();
    // Both JSON flavours (ordered settings and frames, plain lookup tables) read alike.
    const std::pair<const char*, bool> json_truth[] = {
        { "null", false },
        { "false", false },
        { "0", false },
        { "0.0", false },
        { "\"\"", false },
        { "[]", false },
        { "{}", false },
        { "\"0\"", true },
        { "-1", true },
        { "18446744073709551615", true },
        { "0.5", true },
        { "[0]", true },
        { "{\"a\": 0}", true },
        { "\" \"", true },
    };
    for (const auto& [text, expected] : json_truth) {
        EXPECT_EQ(py::truthy(nlohmann::ordered_json::parse(text)), expected) << text;
        EXPECT_EQ(py::truthy(nlohmann::json::parse(text)), expected) << text;
    }
    EXPECT_TRUE(py::truthy(nlohmann::ordered_json(std::nan(""))));

    struct Num
    {
        QVariant in;
        std::optional<double> as_float;
        std::optional<long long> as_int;
    };
    const Num nums[] = {
        { QStringLiteral(" 3.5 "), 3.5, std::nullopt },
        { QStringLiteral("-7"), -7.0, -7 },
        { QStringLiteral("1e3"), 1000.0, std::nullopt },
        { QStringLiteral(".5"), 0.5, std::nullopt },
        { QStringLiteral("nan"), std::nullopt, std::nullopt },
        { QStringLiteral("inf"), std::nullopt, std::nullopt },
        { QStringLiteral("1e400"), std::nullopt, std::nullopt },
        { QStringLiteral(""), std::nullopt, std::nullopt },
        { QStringLiteral("abc"), std::nullopt, std::nullopt },
        { 3.9, 3.9, 3 },
        { -3.9, -3.9, -3 },
        { std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt },
        { true, 1.0, 1 },
        { QVariant(), std::nullopt, std::nullopt },
    };
    for (const Num& n : nums) {
        SCOPED_TRACE(py::repr(n.in).toStdString());
        EXPECT_EQ(py::to_float(n.in), n.as_float);
        EXPECT_EQ(py::to_int(n.in), n.as_int);
    }
    EXPECT_EQ(py::to_int_via_float(QStringLiteral("3.7")), 3);
    EXPECT_EQ(py::to_int(nlohmann::ordered_json(4.9)), 4);
    EXPECT_EQ(py::to_float(nlohmann::ordered_json("2.5")), 2.5);
}

TEST(PyCompat, strptimeMatchesWholeTextWithOneDigitFields)
{
    struct Case
    {
        const char* text;
        const char* layout;
        const char* expected; // empty: no match
    };
    const Case cases[] = {
        { "2024-1-5 3:04:05", "%Y-%m-%d %H:%M:%S", "2024-01-05 03:04:05.000" },
        { "20240101120000", "%Y%m%d%H%M%S", "2024-01-01 12:00:00.000" },
        { "202401011200", "%Y%m%d%H%M", "2024-01-01 12:00:00.000" },
        { "2024/01/01 09:00", "%Y/%m/%d %H:%M", "2024-01-01 09:00:00.000" },
        { "2024-01-01T12:00:00.123", "%Y-%m-%dT%H:%M:%S.%f", "2024-01-01 12:00:00.123" },
        { "2024.3.5-1:2:3", "%Y.%m.%d-%H:%M:%S", "2024-03-05 01:02:03.000" },
        { "2024-01-01  00:00:00", "%Y-%m-%d %H:%M:%S", "2024-01-01 00:00:00.000" },
        { "2024111", "%Y%m%d", "2024-11-01 00:00:00.000" },
        { "2024-02-30 00:00:00", "%Y-%m-%d %H:%M:%S", "" },
        { "2024-01-01 00:00:00 ", "%Y-%m-%d %H:%M:%S", "" },
        { "2024-01-01T00:00:00", "%Y-%m-%d %H:%M:%S", "" },
        { "2024-01-01 00:00:60", "%Y-%m-%d %H:%M:%S", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = py::strptime(QString::fromLatin1(c.text), QString::fromLatin1(c.layout));
        if (!*c.expected) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), QString::fromLatin1(c.expected));
    }
    std::optional<int> offset;
    ASSERT_TRUE(
        py::strptime(QStringLiteral("2024-01-01 10:00 +0530"), QStringLiteral("%Y-%m-%d %H:%M %z"), &offset));
    EXPECT_EQ(offset, 5 * 3600 + 30 * 60);
}

// The quick reading of the everyday time layout stands in for strptime in the
// time converters: where it gives a value it must be strptime's, the layouts
// tried before it must refuse the text, and it carries no offset.
TEST(PyCompat, plainDateTimeReadingAgreesWithStrptime)
{
    const QString layout = QStringLiteral("%Y-%m-%d %H:%M:%S");
    const QString with_fraction = QStringLiteral("%Y-%m-%d %H:%M:%S.%f");
    const auto check = [&](const QString& text) {
        SCOPED_TRACE(text.toStdString());
        const auto quick = py::read_plain_date_time(text);
        if (!quick)
            return;
        EXPECT_EQ(quick, py::strptime(text, layout));
        EXPECT_FALSE(py::strptime(text, with_fraction).has_value());
        const auto iso = py::fromisoformat(text);
        EXPECT_FALSE(iso && iso->offset_secs);
    };
    struct Case
    {
        const char* text;
        bool quick; // the quick reading takes it
    };
    const Case cases[] = {
        { "2024-07-01 08:00:00", true },
        { "2024-02-29 23:59:59", true },
        { "0001-01-01 00:00:00", true },
        { "9999-12-31 23:59:59", true },
        { "2023-02-29 00:00:00", false },
        { "2024-04-31 00:00:00", false },
        { "0000-01-01 00:00:00", false },
        { "2024-13-01 00:00:00", false },
        { "2024-00-10 00:00:00", false },
        { "2024-07-00 00:00:00", false },
        { "2024-07-01 24:00:00", false },
        { "2024-07-01 08:60:00", false },
        { "2024-07-01 23:59:60", false },
        { "2024-07-01T08:00:00", false },
        { "2024/07/01 08:00:00", false },
        { "2024-7-01 08:00:00", false },
        { "2024-07-01  08:00:00", false },
        { "2024-07-01\t08:00:00", false },
        { "2024-07-01 08:00:00.5", false },
        { "2024-07-01 08:00", false },
        { " 2024-07-01 08:00:00", false },
        { "２０２４-07-01 08:00:00", false },
        { "٢٠٢٤-07-01 08:00:00", false },
        { "", false },
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(py::read_plain_date_time(text).has_value(), c.quick) << c.text;
        check(text);
    }
    // Every field just inside and outside its range: both readings take or refuse the same texts.
    std::mt19937 pick(30);
    for (int i = 0; i < 5000; ++i) {
        const QString text = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", int(pick() % 10000),
            int(pick() % 14), int(pick() % 33), int(pick() % 26), int(pick() % 62), int(pick() % 63));
        EXPECT_EQ(py::read_plain_date_time(text), py::strptime(text, layout)) << text.toStdString();
        check(text);
    }
}

TEST(PyCompat, fromisoformatAcceptsExtendedBasicAndWeekForms)
{
    struct Case
    {
        const char* text;
        const char* naive; // empty: rejected
        std::optional<int> offset;
    };
    const Case cases[] = {
        { "2024-01-01T00:00:00+00:00", "2024-01-01 00:00:00.000", 0 },
        { "20240101T120000", "2024-01-01 12:00:00.000", std::nullopt },
        { "2024-W01-1", "2024-01-01 00:00:00.000", std::nullopt },
        { "2024W017", "2024-01-07 00:00:00.000", std::nullopt },
        { "2024-01-01 12:30", "2024-01-01 12:30:00.000", std::nullopt },
        { "2024-01-01T12:00:00.1234567+0530", "2024-01-01 12:00:00.123", 19800 },
        { "2024-01-01T12", "2024-01-01 12:00:00.000", std::nullopt },
        { "2024-01-01x12:00:00", "2024-01-01 12:00:00.000", std::nullopt },
        { "2024-01-01T12:00:00-03", "2024-01-01 12:00:00.000", -3 * 3600 },
        { "2024-01-01T12:00:00Z", "2024-01-01 12:00:00.000", 0 },
        { "2024-01-01", "2024-01-01 00:00:00.000", std::nullopt },
        { "2024-01-01 12:00:00 +08:00", "2024-01-01 12:00:00.000", 8 * 3600 },
        { "2024-01-01T12:00:00 ", "", std::nullopt },
        { "2024-01-01T24:00:00", "", std::nullopt },
        { "2024-13-01", "", std::nullopt },
        { "hello", "", std::nullopt },
        { "2024-01-01T", "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = py::fromisoformat(QString::fromLatin1(c.text));
        if (!*c.naive) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(
            got->naive.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), QString::fromLatin1(c.naive));
        EXPECT_EQ(got->offset_secs, c.offset);
    }
    const auto aware = py::fromisoformat(QStringLiteral("2024-01-01T09:00:00+09:00"))->aware();
    EXPECT_EQ(aware.toUTC().toString(Qt::ISODate), QStringLiteral("2024-01-01T00:00:00Z"));
}

TEST(PyCompat, regexDigitsAndWordsAreUnicode)
{
    EXPECT_TRUE(
        py::re(QStringLiteral("^\\d+$")).match(QString::fromUtf8("\xEF\xBC\x91\xEF\xBC\x92")).hasMatch());
    EXPECT_TRUE(
        py::re(QStringLiteral("^\\w+$")).match(QString::fromUtf8("\xE5\x9C\xB0\xE9\x9C\x87")).hasMatch());
}
