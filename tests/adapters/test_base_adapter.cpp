/*
 * Checks the behaviour adapters inherit from their base class and the helpers around it: time text
 * clean-up, organisation names, the class registry and JSON to QVariant conversion. A bare
 * subclass supplies the required overrides, so results come from the shared code. The registry
 * test adds a class, creates an adapter through it, probes its optional interfaces and removes the
 * class again.
 */
#include "adapters/base_adapter.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {
class Plain : public BaseAdapter
{
public:
    using BaseAdapter::BaseAdapter;
    QVariant parse(const Json&) override { return {}; }
    QString get_message_type(const ParsedData&) const override { return QStringLiteral("report"); }
};
}

TEST(BaseAdapter, formatTimeNormalisesWithoutConverting)
{
    struct Case
    {
        const char* in;
        bool date;
        const char* out;
    };
    // The offset is dropped, not applied: 10:20:30+09:00 stays 10:20:30. Six fraction digits are
    // cut off, but text that doesn't fit, such as seven digits or 30 February, comes back
    // unchanged.
    const Case cases[] = {
        { "2024-03-05T10:20:30+09:00", true, "2024-03-05 10:20:30" },
        { "2024/3/5 1:02:03", true, "2024-03-05 01:02:03" },
        { "2024/3/5 1:02:03", false, "01:02:03" },
        { "2024-03-05 10:20:30.123456", true, "2024-03-05 10:20:30" },
        { "2024-03-05T10:20:30.5Z", true, "2024-03-05 10:20:30" },
        { "2024-03-05T10:20:30+0900", true, "2024-03-05 10:20:30" },
        { "2024-03-05T10:20:30", false, "10:20:30" },
        { "2024-02-30 10:20:30", true, "2024-02-30 10:20:30" }, // no such day
        { "2024-03-05 10:20:30.1234567", true, "2024-03-05 10:20:30.1234567" },
        { "2024-03-05 10:20", true, "2024-03-05 10:20" },
        { "yesterday", true, "yesterday" },
        { "", true, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseAdapter::format_time(QString::fromUtf8(c.in), c.date), QString::fromUtf8(c.out))
            << c.in;
}

TEST(BaseAdapter, organisationNameFallsBackToTheSourceName)
{
    EXPECT_EQ(Plain(QStringLiteral("no_such_source"), QString()).get_organization_name(),
        QStringLiteral("no_such_source"));
    EXPECT_EQ(Plain(QStringLiteral("cenc"), QString()).get_organization_name(),
        QStringLiteral("中国地震台网中心自动测定/正式测定"));
}

TEST(BaseAdapter, registryCreatesByClassNameAndProbesOptionalOperations)
{
    class Listing : public Plain, public ParseAllCapable
    {
    public:
        using Plain::Plain;
        ParsedDataList parse_all(const Json&) override { return {}; }
    };
    EXPECT_EQ(create_adapter(QStringLiteral("NoSuchAdapter"), QStringLiteral("x"), QString()), nullptr);
    // The registry outlives this test body, so the name is unregistered at the end.
    register_adapter_class(QStringLiteral("ListingAdapter"),
        [](const QString& name, const QString& url) { return std::make_unique<Listing>(name, url); });
    auto adapter = create_adapter(
        QStringLiteral("ListingAdapter"), QStringLiteral("custom"), QStringLiteral("ws://h/"));
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->source_name(), QStringLiteral("custom"));
    // A non-null pointer means the adapter implements that interface; Listing has parse_all but
    // not the all-sources one.
    EXPECT_NE(offers<ParseAllCapable>(adapter.get()), nullptr);
    EXPECT_EQ(offers<ParseAllSourcesCapable>(adapter.get()), nullptr);
    EXPECT_TRUE(adapter->manager_source_type().isEmpty());
    unregister_adapter_class(QStringLiteral("ListingAdapter"));
    EXPECT_FALSE(is_adapter_class_known(QStringLiteral("ListingAdapter")));
}

TEST(BaseAdapter, jsonValuesKeepIntegersAndReals)
{
    const Json j = Json::parse(
        R"({"i": 5, "f": 5.0, "big": 18446744073709551615, "s": "t", "n": null, "l": [1, "a"], "b": true})");
    const QVariantMap m = json_to_variant(j).toMap();
    EXPECT_EQ(m.value("i").type(), QVariant::LongLong);
    EXPECT_EQ(m.value("f").type(), QVariant::Double);
    // 18446744073709551615 is above the signed 64-bit maximum of 9223372036854775807, so it
    // becomes a double and is written back as 1.8446744073709552e+19.
    EXPECT_EQ(m.value("big").type(), QVariant::Double);
    // JSON null maps to an invalid QVariant, which turns into null again on the way back.
    EXPECT_FALSE(m.value("n").isValid());
    EXPECT_EQ(m.value("l").toList().size(), 2);
    EXPECT_EQ(variant_to_json(m).dump(),
        R"({"b":true,"big":1.8446744073709552e+19,"f":5.0,"i":5,"l":[1,"a"],"n":null,"s":"t"})");
}
