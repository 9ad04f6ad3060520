/*
 * Checks a JSON decoder that puts limits on nesting and on the number of values, and a release
 * function that empties a document. Inputs are parsed into nlohmann's sorted json, its
 * insertion-ordered variant or both, and several results are compared with the library's own
 * parser. Options select the accepted dialect and the value limit, and a Failure tells a limit
 * that was hit from plain bad syntax. Two helpers generate the deep and the wide inputs.
 */
#include "base/bounded_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

using namespace velmora;
using ordered_json = nlohmann::ordered_json;

namespace {

// Gives exactly that many array levels: nested(2) is [[]] and nested(2, "1") is [[1]].
std::string nested(int levels, const std::string& inside = std::string())
{
    return std::string(std::size_t(levels), '[') + inside + std::string(std::size_t(levels), ']');
}

// The type member comes on top of the count: key_flood(2) is {"type":"heartbeat","k0":0,"k1":0},
// three members.
std::string key_flood(int keys)
{
    std::string text = "{\"type\":\"heartbeat\"";
    for (int i = 0; i < keys; ++i)
        text += ",\"k" + std::to_string(i) + "\":0";
    return text + "}";
}

}

TEST(BoundedJson, nestingPastTheLimitIsRefusedWithoutRecursing)
{
    struct Case
    {
        std::string text;
        bool accepted;
    };
    // The limit is inclusive, and an object uses up a level just as an array does. One object
    // around kMaxDepth - 1 arrays therefore fits exactly, and one more array is too deep.
    const Case cases[] = {
        { nested(bounded_json::kMaxDepth), true },
        { nested(bounded_json::kMaxDepth + 1), false },
        { "{\"a\":" + nested(bounded_json::kMaxDepth - 1) + "}", true },
        { "{\"a\":" + nested(bounded_json::kMaxDepth) + "}", false },
        // The frames that crashed the program: tens of thousands of levels.
        { "{\"type\":\"sc_eew\",\"x\":" + nested(47812) + "}", false },
        { nested(100000, "1"), false },
    };
    for (const Case& c : cases) {
        // Traces the length, because the text itself can run to 200001 characters.
        SCOPED_TRACE(c.text.size());
        bounded_json::Failure failure;
        // The two calls differ in options as well as in document type, so the depth limit is shown
        // to hold for the defaults and for peer_options alike.
        const auto plain = bounded_json::parse<nlohmann::json>(c.text, {}, &failure);
        const auto ordered = bounded_json::parse<ordered_json>(c.text, bounded_json::peer_options());
        EXPECT_EQ(plain.has_value(), c.accepted);
        EXPECT_EQ(ordered.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_NE(failure.reason.find("嵌套过深"), std::string::npos) << failure.reason;
            EXPECT_TRUE(failure.over_limit);
            EXPECT_THROW(bounded_json::parse_or_throw<ordered_json>(c.text), std::runtime_error);
        }
    }
}

TEST(BoundedJson, membersKeepTheirOrderAndADuplicateKeepsItsFirstPlaceWithTheLastValue)
{
    // Past the point where the decoder indexes members, too.
    std::string many = "{";
    // Writes m40 down to m1, forty distinct keys in an order that sorting would change. The
    // repeats of m7 and m1 added afterwards must not raise the size above 40.
    for (int i = 40; i > 0; --i)
        many += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The repeated m1 holds an object that has a duplicate m1 of its own, so inner and outer
    // members must be tracked apart.
    many += "\"m7\":\"again\",\"m1\":{\"m1\":1,\"m1\":[2]}}";
    struct Case
    {
        std::string text;
        std::string dumped_ordered;
    };
    const Case cases[] = {
        { R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})" },
        { R"({"z":{"y":1,"x":2,"y":{"w":0}},"a":[1,{"k":1,"k":2}]})",
            R"({"z":{"y":{"w":0},"x":2},"a":[1,{"k":2}]})" },
    };
    for (const Case& c : cases) {
        // Compared as text, since the dump exposes member order. The sorted type on the next line
        // has no such order to keep, so its values are compared with the library's parse.
        EXPECT_EQ(bounded_json::parse<ordered_json>(c.text)->dump(), c.dumped_ordered);
        EXPECT_EQ(*bounded_json::parse<nlohmann::json>(c.text), nlohmann::json::parse(c.text));
    }
    const ordered_json doc = *bounded_json::parse<ordered_json>(many);
    ASSERT_EQ(doc.size(), 40u);
    EXPECT_EQ(doc.begin().key(), "m40");
    EXPECT_EQ(doc["m7"], "again");
    EXPECT_EQ(doc["m1"].dump(), R"({"m1":[2]})");
    // m1 was the last of the forty to appear first, so it stays at the end although its value was
    // replaced.
    EXPECT_EQ(std::prev(doc.end()).key(), "m1");
    EXPECT_EQ(doc, ordered_json::parse(many));
}

TEST(BoundedJson, nonFiniteNumbersDecodeOnlyWherePeersSendThem)
{
    const std::string text
        = R"({"a":NaN,"b":[Infinity,-Infinity,null,-1],"s":"NaN Infinity \" null","c":null})";
    const auto doc = bounded_json::parse<ordered_json>(text, bounded_json::peer_options());
    ASSERT_TRUE(doc);
    // NaN is not equal to itself, so an equality check could not succeed.
    EXPECT_TRUE(std::isnan((*doc)["a"].get<double>()));
    EXPECT_EQ((*doc)["b"][0].get<double>(), HUGE_VAL);
    EXPECT_EQ((*doc)["b"][1].get<double>(), -HUGE_VAL);
    EXPECT_TRUE((*doc)["b"][2].is_null());
    // A minus sign also begins -Infinity; followed by a digit it must still give an ordinary
    // number.
    EXPECT_EQ((*doc)["b"][3], -1);
    // Inside a string the same words are text, and the escaped quote must not be taken for the end
    // of that string.
    EXPECT_EQ((*doc)["s"], "NaN Infinity \" null");
    EXPECT_TRUE((*doc)["c"].is_null());

    // Files the program writes itself never hold them.
    EXPECT_FALSE(bounded_json::parse<ordered_json>(text));
    // Still only whole words where a value stands.
    for (const char* broken : { "[NaNa]", "[Inf]", "[+Infinity]", "{NaN:1}", "[nan]", "[-NaN]" })
        EXPECT_FALSE(bounded_json::parse<ordered_json>(broken, bounded_json::peer_options())) << broken;
}

TEST(BoundedJson, aKeyFloodDecodesWholeAndTooManyValuesAreRefused)
{
    const std::string flood = key_flood(160000);
    const auto started = std::chrono::steady_clock::now();
    const auto doc = bounded_json::parse<ordered_json>(flood, bounded_json::peer_options());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The time is printed and not asserted, so a slow machine cannot fail the test.
    std::printf("160000 keys (%zu bytes) decoded in %.3f s\n", flood.size(), seconds);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->size(), 160001u);
    EXPECT_EQ(doc->begin().key(), "type");
    EXPECT_EQ(std::prev(doc->end()).key(), "k159999");

    bounded_json::Options small;
    // The enclosing object counts as a value too. key_flood(998) has 999 member values plus the
    // object, 1000 in all, and passes; key_flood(999) makes 1001 and is refused.
    small.max_values = 1000;
    bounded_json::Failure failure;
    EXPECT_FALSE(bounded_json::parse<ordered_json>(key_flood(999), small, &failure));
    EXPECT_NE(failure.reason.find("值过多"), std::string::npos) << failure.reason;
    EXPECT_TRUE(failure.over_limit);
    // Reuses the failure that was just marked over_limit, so the flag has to be cleared for a text
    // that is merely cut short.
    EXPECT_FALSE(bounded_json::parse<ordered_json>("{\"a\":", small, &failure));
    EXPECT_FALSE(failure.over_limit);
    EXPECT_TRUE(bounded_json::parse<ordered_json>(key_flood(998), small));
}

TEST(BoundedJson, releaseEmptiesEveryContainerItReaches)
{
    // After release a document is an empty container of its own kind (or the
    // untouched scalar); levels below the depth limit are left whole.
    struct Case
    {
        std::string text;
        bool was_array;
    };
    const Case cases[] = {
        { "[]", true },
        { "{}", false },
        { R"([1,"two",[3,[4,{"five":[5.5,null]}]],{"six":{"seven":true}}])", true },
        { R"({"type":"all","Data":[{"id":"a","n":[1,2]},{"id":"b","m":{"x":"y"}}],"z":0})", false },
        { nested(bounded_json::kMaxDepth, "\"deepest\""), true },
    };
    for (const Case& c : cases) {
        // Cuts the trace short, because the last case is a long run of brackets.
        SCOPED_TRACE(c.text.substr(0, 60));
        std::optional<ordered_json> ordered = bounded_json::parse<ordered_json>(c.text);
        std::optional<nlohmann::json> plain = bounded_json::parse<nlohmann::json>(c.text);
        ASSERT_TRUE(ordered && plain);
        bounded_json::release(*ordered);
        bounded_json::release(*plain);
        EXPECT_EQ(ordered->is_array(), c.was_array);
        EXPECT_EQ(plain->is_array(), c.was_array);
        EXPECT_TRUE(ordered->empty());
        EXPECT_TRUE(plain->empty());
    }

    // A scalar stays as it is.
    ordered_json text = "kept";
    bounded_json::release(text);
    EXPECT_EQ(text, "kept");

    // A tree built by hand deeper than parse allows: the walk stops at the
    // limit and the destructor takes what is left below it.
    ordered_json deep = ordered_json::array({ "leaf" });
    // Together with the innermost array this makes kMaxDepth + 11 levels. Calling array explicitly
    // makes sure each step adds a level.
    for (int i = 0; i < bounded_json::kMaxDepth + 10; ++i)
        deep = ordered_json::array({ std::move(deep) });
    // A deep copy, taken before release empties the original, so that the second check has a full
    // tree to descend.
    ordered_json below_limit = deep;
    bounded_json::release(deep);
    EXPECT_TRUE(deep.empty());
    // Steps down kMaxDepth levels, which leaves 11 of the kMaxDepth + 11. The node reached is thus
    // still a non-empty array, and release, told that it is already at depth kMaxDepth, must leave
    // it so.
    ordered_json* at = &below_limit;
    for (int i = 0; i < bounded_json::kMaxDepth; ++i)
        at = &(*at)[0];
    bounded_json::release(*at, bounded_json::kMaxDepth);
    EXPECT_FALSE(at->empty());
}
