#pragma once

// Decoding of JSON that comes from outside the program (frames, HTTP bodies,
// the settings file, deployment files). A hostile or broken peer must not be
// able to overflow a stack with deep nesting or stall a link with a document
// that is slow to build, so decoding refuses a document past a fixed depth or
// value count and always takes time linear in its size; the ordered type is
// built without the member scan its own insert does.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::bounded_json {

// Deepest nesting of objects and arrays accepted. No service sends more than
// a dozen levels; every recursive walk over decoded data stays within this.
inline constexpr int kMaxDepth = 256;

// Most values (scalars and containers, members included) in one document:
// far above any real snapshot, and it ends a key-flood frame early.
inline constexpr std::size_t kMaxValues = 1000000;

struct Options
{
    // NaN, Infinity and -Infinity as Python's json module reads them; they
    // decode as non-finite reals, which every number reader treats as
    // unreadable.
    bool non_finite = false;
    int max_depth = kMaxDepth;
    std::size_t max_values = kMaxValues;
};

// Options for what peers send (frames, HTTP bodies, history replies).
inline Options peer_options()
{
    Options o;
    o.non_finite = true;
    return o;
}

// Why a text gave no document.
struct Failure
{
    std::string reason;
    // Too deep or too many values: no repair of the text can help.
    bool over_limit = false;
};

// The document, or nothing when the text is not JSON, nests too deep or holds
// too many values; `failure` (when given) then says why. Duplicate members
// keep the first position and the last value, as a Python dict does.
template <class BasicJson>
std::optional<BasicJson> parse(
    std::string_view text, const Options& options = {}, Failure* failure = nullptr);

// The same, throwing std::runtime_error with the reason.
template <class BasicJson> BasicJson parse_or_throw(std::string_view text, const Options& options = {})
{
    Failure failure;
    std::optional<BasicJson> doc = parse<BasicJson>(text, options, &failure);
    if (!doc)
        throw std::runtime_error(failure.reason);
    return std::move(*doc);
}

// Empties a document from the leaves up before it is dropped. The library's
// own destructor flattens a tree into one vector that keeps growing, and each
// time it grows after thousands of small frees the allocator merges all its
// free lists; for a snapshot that cost more than the frees themselves. Here
// only small blocks are freed, and the allocator keeps them ready for the next
// frame. Levels below kMaxDepth (never made by parse) are left to the
// destructor, so the walk stays as shallow as parse's limit.
template <class BasicJson> void release(BasicJson& value, int depth = 0)
{
    if (depth >= kMaxDepth)
        return;
    if (value.is_array()) {
        auto& items = value.template get_ref<typename BasicJson::array_t&>();
        for (BasicJson& item : items)
            release(item, depth + 1);
        items.clear();
    } else if (value.is_object()) {
        auto& members = value.template get_ref<typename BasicJson::object_t&>();
        for (auto& member : members)
            release(member.second, depth + 1);
        members.clear();
    }
}

extern template std::optional<nlohmann::json> parse<nlohmann::json>(
    std::string_view, const Options&, Failure*);
extern template std::optional<nlohmann::ordered_json> parse<nlohmann::ordered_json>(
    std::string_view, const Options&, Failure*);

}
