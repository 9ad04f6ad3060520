/*
 * Parses JSON text into a nlohmann document while limiting nesting depth and the number of values.
 * The library's event parser drives a builder that places each value straight into its final
 * position, and a builder callback returning false stops the parse. The text is first parsed as it
 * stands; only if that fails for a reason other than a limit, and the options allow non-finite
 * numbers, is it rewritten with `null` in their place and parsed again. The list of literals made
 * by the rewrite lets the builder turn those nulls back into NaN or infinities.
 */
#include "base/bounded_json.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::bounded_json {

namespace {

// What each `null` literal of a rewritten text stood for.
enum class Literal : signed char
{
    Null,
    NaN,
    PlusInfinity,
    MinusInfinity,
};

// Rewrites NaN, Infinity and -Infinity outside strings as `null`, noting for
// every `null` literal, in document order, what it stood for. The parser then
// reports the literals in the same order. False when there was nothing to
// rewrite.
bool rewrite_non_finite(std::string_view text, std::string& out, std::vector<Literal>& literals)
{
    bool any = false;
    out.clear();
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto at = [&](std::string_view word) { return text.compare(i, word.size(), word) == 0; };
    while (i < n) {
        const char c = text[i];
        // Strings are copied verbatim, so a NaN inside quotes stays text. A backslash skips two
        // characters, which keeps an escaped quote from ending the string; in an unterminated
        // string that can step past the end, hence the clamp below.
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < n && text[j] != '"')
                j += text[j] == '\\' ? 2 : 1;
            j = std::min(n, j + 1);
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        struct Word
        {
            char first;
            std::string_view text;
            Literal literal;
        };
        // Plain `null` is listed too, because the builder matches literals by count: [null, NaN,
        // -Infinity] becomes three nulls with the notes Null, NaN, MinusInfinity. A minus before a
        // digit matches no word and is copied as it is.
        static constexpr Word words[] = {
            { 'n', "null", Literal::Null },
            { 'N', "NaN", Literal::NaN },
            { 'I', "Infinity", Literal::PlusInfinity },
            { '-', "-Infinity", Literal::MinusInfinity },
        };
        bool matched = false;
        for (const Word& w : words) {
            if (c != w.first || !at(w.text))
                continue;
            literals.push_back(w.literal);
            any |= w.literal != Literal::Null;
            out += "null";
            i += w.text.size();
            matched = true;
            break;
        }
        if (!matched) {
            out += c;
            ++i;
        }
    }
    return any;
}

// Positions of an object's members by key: open addressing over the member
// list itself, so no key is copied and the slots hold only positions.
class MemberIndex
{
public:
    template <class Entries>
    std::optional<std::size_t> find(const Entries& entries, const std::string& key) const
    {
        // Without this, the mask of an empty table would wrap around to the largest value.
        if (m_slots.empty())
            return std::nullopt;
        const std::size_t mask = m_slots.size() - 1;
        // Linear probing: a free slot proves the key absent. The search ends because add_last
        // keeps at least half of the slots free.
        for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = m_slots[i];
            if (slot == 0)
                return std::nullopt;
            if (entries[slot - 1].first == key)
                return slot - 1;
        }
    }

    // Indexes the last member; the first call indexes all of them.
    template <class Entries> void add_last(const Entries& entries)
    {
        // At most half full, the table takes the new member directly; otherwise it is rebuilt at
        // four or more slots per member. Sixteen members start with 64 slots, which serve up to
        // 32; the 33rd forces a rebuild with 256.
        if (entries.size() * 2 <= m_slots.size()) {
            place(entries.back().first, entries.size() - 1);
            return;
        }
        std::size_t size = std::max<std::size_t>(64, m_slots.size() * 2);
        while (size < entries.size() * 4)
            size *= 2;
        m_slots.assign(size, 0);
        for (std::size_t i = 0; i < entries.size(); ++i)
            place(entries[i].first, i);
    }

private:
    static std::size_t hash(const std::string& key) { return std::hash<std::string_view>()(key); }

    // Does not look for an equal key, so the caller must have made sure that the key is new. It
    // needs a free slot to stop.
    void place(const std::string& key, std::size_t position)
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash(key) & mask;
        while (m_slots[i] != 0)
            i = (i + 1) & mask;
        m_slots[i] = std::uint32_t(position + 1);
    }

    std::vector<std::uint32_t> m_slots; // member position + 1; 0 is free
};

// Builds the document from parser events with an explicit stack, so neither
// building nor the parser itself recurses.
template <class J> class Builder
{
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    // Both arguments are kept by address and must outlive the builder. `literals` is null when the
    // text was not rewritten.
    Builder(const Options& options, const std::vector<Literal>* literals)
        : m_options(options)
        , m_literals(literals)
    {
    }

    // Each null event uses up one noted literal, so the list must hold one entry per null in
    // document order.
    bool null()
    {
        if (!m_literals || m_next_literal >= m_literals->size())
            return put(J());
        switch ((*m_literals)[m_next_literal++]) {
        case Literal::NaN:
            return put(J(std::numeric_limits<double>::quiet_NaN()));
        case Literal::PlusInfinity:
            return put(J(std::numeric_limits<double>::infinity()));
        case Literal::MinusInfinity:
            return put(J(-std::numeric_limits<double>::infinity()));
        case Literal::Null:
            break;
        }
        return put(J());
    }
    bool boolean(bool v) { return put(J(v)); }
    bool number_integer(number_integer_t v) { return put(J(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
    bool string(string_t& v) { return put(J(std::move(v))); }
    bool binary(binary_t& v) { return put(J::binary(std::move(v))); }

    // The announced element count is ignored; the limits are checked as values arrive.
    bool start_object(std::size_t) { return open(J::value_t::object); }
    bool start_array(std::size_t) { return open(J::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Finds or appends the member and points m_member at it; the value event that follows fills it
    // in. A repeated key reuses its member, so the last value wins: in the ordered type
    // {"a":1,"b":2,"a":3} gives a=3, b=2, with `a` still first.
    bool key(string_t& k)
    {
        Level& level = m_stack.back();
        auto& members = *level.node->template get_ptr<typename J::object_t*>();
        if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
            // The ordered type's own insert scans every earlier member; a
            // hash index past a few members keeps a key flood linear.
            auto& entries = static_cast<typename J::object_t::Container&>(members);
            constexpr std::size_t kScanLimit = 16;
            // Small objects are scanned and need no table; the index is built when a key arrives
            // with 16 members already there.
            if (!level.index && entries.size() >= kScanLimit) {
                level.index = std::make_unique<MemberIndex>();
                level.index->add_last(entries);
            }
            std::optional<std::size_t> found;
            if (level.index) {
                found = level.index->find(entries, k);
            } else {
                for (std::size_t i = 0; i < entries.size(); ++i)
                    if (entries[i].first == k) {
                        found = i;
                        break;
                    }
            }
            if (found) {
                m_member = &entries[*found].second;
            } else {
                // Makes room first, so that emplace_back does not reallocate and copy the values.
                grow_for_one_more(entries);
                entries.emplace_back(std::move(k), J());
                if (level.index)
                    level.index->add_last(entries);
                m_member = &entries.back().second;
            }
        } else {
            m_member = &members[std::move(k)];
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        // Keeps the first message if one is already set.
        if (m_error.empty())
            m_error = e.what();
        return false;
    }

    J& root() { return m_root; }
    const std::string& error() const { return m_error; }
    bool over_limit() const { return m_over_limit; }

private:
    struct Level
    {
        // Points into the parent's container. It stays valid because the parent receives nothing
        // new until this level is closed.
        J* node;
        std::unique_ptr<MemberIndex> index;
    };

    // A member is a pair with a const key, which the vector copies rather than
    // moves when it grows: the values would be copied deeply at every doubling.
    // Growing by hand moves the values and copies only the keys.
    template <class Entries> static void grow_for_one_more(Entries& entries)
    {
        if (entries.size() < entries.capacity())
            return;
        // Doubling the capacity keeps the total number of moves proportional to the member count.
        Entries bigger;
        bigger.reserve(entries.capacity() == 0 ? 1 : entries.capacity() * 2);
        for (auto& entry : entries)
            bigger.emplace_back(entry.first, std::move(entry.second));
        entries.swap(bigger);
    }

    bool refuse(std::string why)
    {
        m_error = std::move(why);
        m_over_limit = true;
        return false;
    }

    // Stores a value as the root, the next array item or the pending member, and returns its final
    // address, or null once the limit is passed.
    J* place(J&& value)
    {
        // Containers count as values, keys do not: [1,2] counts 3. Exactly max_values values are
        // accepted.
        if (++m_values > m_options.max_values) {
            refuse("JSON 值过多 (超过 " + std::to_string(m_options.max_values) + " 个)");
            return nullptr;
        }
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        J* top = m_stack.back().node;
        if (top->is_array()) {
            auto& items = *top->template get_ptr<typename J::array_t*>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool put(J&& value) { return place(std::move(value)) != nullptr; }

    bool open(typename J::value_t type)
    {
        // Checked before the container is stored. With max_depth 2, [[1]] passes and a third
        // bracket is refused.
        if (int(m_stack.size()) >= m_options.max_depth)
            return refuse("JSON 嵌套过深 (超过 " + std::to_string(m_options.max_depth) + " 层)");
        // The empty container goes into its parent first and is filled there, so closing it moves
        // nothing.
        J* node = place(J(type));
        if (!node)
            return false;
        m_stack.push_back(Level { node, nullptr });
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    const Options& m_options;
    const std::vector<Literal>* m_literals;
    std::size_t m_next_literal = 0;
    std::size_t m_values = 0;
    J m_root;
    // Set by key() and meant for the one value that follows it.
    J* m_member = nullptr;
    std::vector<Level> m_stack;
    std::string m_error;
    bool m_over_limit = false;
};

// Runs one pass over the text. `failure` is written only when the pass fails.
template <class J>
std::optional<J> run(
    std::string_view text, const Options& options, const std::vector<Literal>* literals, Failure& failure)
{
    Builder<J> builder(options, literals);
    if (J::sax_parse(text.data(), text.data() + text.size(), &builder))
        return std::move(builder.root());
    failure.reason = builder.error().empty() ? std::string("JSON 解析失败") : builder.error();
    failure.over_limit = builder.over_limit();
    return std::nullopt;
}

// A cheap filter that may also hit inside strings; the rewrite then finds nothing to replace and
// the second pass is skipped.
bool may_hold_non_finite(std::string_view text)
{
    return text.find("NaN") != std::string_view::npos || text.find("Infinity") != std::string_view::npos;
}

}

template <class J> std::optional<J> parse(std::string_view text, const Options& options, Failure* failure)
{
    Failure first;
    std::optional<J> doc = run<J>(text, options, nullptr, first);
    if (!doc && !first.over_limit && options.non_finite && may_hold_non_finite(text)) {
        std::string rewritten;
        std::vector<Literal> literals;
        if (rewrite_non_finite(text, rewritten, literals)) {
            Failure second;
            doc = run<J>(rewritten, options, &literals, second);
            // A syntax error of the second pass is dropped, as its positions refer to the
            // rewritten text; exceeding a limit is reported, since the caller may need to tell it
            // apart.
            if (!doc && second.over_limit)
                first = second;
        }
    }
    if (!doc && failure)
        *failure = first;
    return doc;
}

// The template body is visible only here, so these two document types are the ones other sources
// can link against.
template std::optional<nlohmann::json> parse<nlohmann::json>(std::string_view, const Options&, Failure*);
template std::optional<nlohmann::ordered_json> parse<nlohmann::ordered_json>(
    std::string_view, const Options&, Failure*);

}
