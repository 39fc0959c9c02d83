/*
 * Parses the header JSON with a SAX handler that writes each known key straight into an
 * EmotionForestHeader through member pointers, so no JSON tree is built. `key()` looks the name up
 * and sets `pending_` to where the value goes. The next scalar, object or array consumes that
 * target through `store` or a change of `context_`. Nested values under keys the header does not
 * use only move `skip_depth_` up and down. Bitsets catch repeated keys as they arrive and missing
 * required keys when the top object ends. Any failure leaves its text in `error_`, which
 * `parse_emotion_forest_header` returns.
 */
#include "algo/emotion/model_header.hpp"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "algo/emotion/text.hpp"
#include "core/utf8.hpp"

namespace tolvo_sdk::algo {

void TextList::append(std::string_view text) {
    // A separator goes only between items, so appending "M1" then "A1" gives two quoted items
    // joined by a comma and a space.
    if (size_ > 0) items_ += ", ";
    items_ += quoted_text(text);
    ++size_;
}

// The expected texts are built through `append` as well, so both sides use the same quoting. Order
// and count matter.
bool TextList::operator==(std::initializer_list<std::string_view> expected) const {
    TextList other;
    for (const auto text : expected) other.append(text);
    return other.items_ == items_;
}

namespace {

using Header = EmotionForestHeader;
using Json = nlohmann::json;

// A header member and the kind of JSON value it takes, told by its type.
using Member = std::variant<std::string Header::*, std::optional<std::string> Header::*,
                            std::uint64_t Header::*, std::optional<std::uint32_t> Header::*,
                            std::optional<std::uint64_t> Header::*, double Header::*, TextList Header::*,
                            EmotionTreeCounts Header::*, std::optional<EmotionForestSections> Header::*>;

// One accepted JSON key, the bit it marks when seen, and the header member it fills.
struct HeaderKey {
    std::string_view name;
    std::size_t slot;  // an alias shares its key's slot
    bool required;
    Member member;
};

// "channels" and "digital_channels" share slot 6, and "tasks" and "task_order" share slot 13.
// Giving both names of a pair is therefore a duplicate, and either name satisfies the required
// check.
const HeaderKey kHeaderKeys[] = {
    {"magic", 0, false, &Header::magic},
    {"format", 1, true, &Header::format},
    {"format_version", 2, false, &Header::format_version},
    {"model_version", 3, false, &Header::model_version},
    {"feature_version", 4, true, &Header::feature_version},
    {"feature_count", 5, true, &Header::feature_count},
    {"channels", 6, true, &Header::channels},
    {"digital_channels", 6, true, &Header::channels},
    {"fs", 7, true, &Header::fs},
    {"window_samples", 8, true, &Header::window_samples},
    {"step_samples", 9, true, &Header::step_samples},
    {"endianness", 10, true, &Header::endianness},
    {"float", 11, false, &Header::float_format},
    {"selected_model", 12, false, &Header::selected_model},
    {"tasks", 13, true, &Header::tasks},
    {"task_order", 13, true, &Header::tasks},
    {"tree_counts", 14, true, &Header::tree_counts},
    {"alignment_bytes", 15, false, &Header::alignment_bytes},
    {"qc_float_order", 16, false, &Header::qc_float_order},
    {"sections", 17, false, &Header::sections},
};
// Must be one more than the largest slot in `kHeaderKeys` (17). It sizes `header_seen_`.
constexpr std::size_t kHeaderSlots = 18;

// An entry's index is its bit in `sections_seen_`, and this order is the order in which missing
// fields are reported.
constexpr std::array<std::pair<std::string_view, std::uint64_t EmotionForestSections::*>, 4> kSectionKeys = {{
    {"qc_offset", &EmotionForestSections::qc_offset},
    {"qc_float_count", &EmotionForestSections::qc_float_count},
    {"imputer_offset", &EmotionForestSections::imputer_offset},
    {"forest_offset", &EmotionForestSections::forest_offset},
}};

// The string alternative points at the parser's own string, so `store` can move the text out
// instead of copying it.
struct Null {};
using Scalar = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string*>;

// The library quotes the offending bytes as they were, which may not be UTF-8; the text
// must be, to become a Python message.
std::string valid_utf8(std::string_view text) {
    // Well-formed code points are copied whole. At a malformed position the first byte is written
    // as an escape, so byte 0xFF becomes the text \xff.
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (core::next_code_point(text, pos) == core::kMalformed)
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[start]));
        else
            out.append(text, start, pos - start);
    }
    return out;
}

// Renders the value a key got, for "got ..." in error messages. Strings are quoted through
// `quoted_text`.
std::string describe(const Scalar& value) {
    struct {
        std::string operator()(Null) const { return "null"; }
        std::string operator()(bool v) const { return fmt::format("boolean `{}`", v); }
        std::string operator()(std::int64_t v) const { return fmt::format("integer `{}`", v); }
        std::string operator()(std::uint64_t v) const { return fmt::format("integer `{}`", v); }
        std::string operator()(double v) const { return fmt::format("floating point `{}`", decimal_text(v)); }
        std::string operator()(std::string* v) const { return fmt::format("string {}", quoted_text(*v)); }
    } visitor;
    return std::visit(visitor, value);
}

// Where a value goes. A pointer to the value itself; `Ignored` for keys the header does not use.
struct Ignored {};
using Target = std::variant<Ignored, std::string*, std::optional<std::string>*, std::uint64_t*,
                            std::optional<std::uint32_t>*, std::optional<std::uint64_t>*, double*, TextList*,
                            EmotionTreeCounts*, std::optional<EmotionForestSections>*>;

// The phrase after "expected" in a wrong-type message, chosen by what the pending target can hold.
std::string_view expected_kind(const Target& target) {
    struct {
        std::string_view operator()(Ignored) const { return "any value"; }
        std::string_view operator()(std::string*) const { return "a string"; }
        std::string_view operator()(std::optional<std::string>*) const { return "a string or null"; }
        std::string_view operator()(std::uint64_t*) const { return "an unsigned integer"; }
        std::string_view operator()(std::optional<std::uint32_t>*) const {
            return "an unsigned 32-bit integer or null";
        }
        std::string_view operator()(std::optional<std::uint64_t>*) const {
            return "an unsigned integer or null";
        }
        std::string_view operator()(double*) const { return "a number"; }
        std::string_view operator()(TextList*) const { return "an array of strings"; }
        std::string_view operator()(EmotionTreeCounts*) const { return "an object of unsigned integers"; }
        std::string_view operator()(std::optional<EmotionForestSections>*) const {
            return "an object or null";
        }
    } visitor;
    return std::visit(visitor, target);
}

// Negative integers and all floating values give nullopt, even 3.0. For example, 7 gives 7 and -2
// gives nothing.
std::optional<std::uint64_t> as_unsigned(const Scalar& value) {
    if (const auto* v = std::get_if<std::uint64_t>(&value)) return *v;
    // "-0" arrives as a signed integer
    if (const auto* v = std::get_if<std::int64_t>(&value); v && *v >= 0)
        return static_cast<std::uint64_t>(*v);
    return std::nullopt;
}

// Stores a scalar into its target; false when the target takes no such value.
bool store(const Target& target, Scalar& value) {
    // These are computed once, before the visit, so each overload below tests only the facts it
    // needs.
    const bool is_null = std::holds_alternative<Null>(value);
    auto* text = std::get_if<std::string*>(&value);
    const auto number = as_unsigned(value);
    struct {
        bool is_null;
        std::string** text;
        std::optional<std::uint64_t> number;
        Scalar& value;

        bool operator()(Ignored) const { return true; }
        // Only a string is accepted. The comma expression assigns and then yields true.
        bool operator()(std::string* t) const { return text && (*t = std::move(**text), true); }
        bool operator()(std::optional<std::string>* t) const {
            if (is_null)
                t->reset();
            else if (text)
                *t = std::move(**text);
            return is_null || text;
        }
        bool operator()(std::uint64_t* t) const { return number && (*t = *number, true); }
        // Values above 4294967295 are rejected rather than cut down, so 4294967296 fails with the
        // unsigned 32-bit message.
        bool operator()(std::optional<std::uint32_t>* t) const {
            if (is_null)
                t->reset();
            else if (number && *number <= std::numeric_limits<std::uint32_t>::max())
                *t = static_cast<std::uint32_t>(*number);
            else
                return false;
            return true;
        }
        bool operator()(std::optional<std::uint64_t>* t) const {
            if (is_null)
                t->reset();
            else if (number)
                *t = *number;
            return is_null || number;
        }
        // Any number fits. Integers are converted to double, so `fs` may be written as 250 or as
        // 250.0.
        bool operator()(double* t) const {
            if (const auto* v = std::get_if<double>(&value))
                *t = *v;
            else if (const auto* v = std::get_if<std::int64_t>(&value))
                *t = static_cast<double>(*v);
            else if (const auto* v = std::get_if<std::uint64_t>(&value))
                *t = static_cast<double>(*v);
            else
                return false;
            return true;
        }
        // Lists and tree counts arrive as an array or an object and are handled in `start_array`
        // and `start_object`. A scalar in their place is the wrong kind.
        bool operator()(TextList*) const { return false; }
        bool operator()(EmotionTreeCounts*) const { return false; }
        // As a scalar, sections accepts only null, which clears it.
        bool operator()(std::optional<EmotionForestSections>* t) const {
            if (is_null) t->reset();
            return is_null;
        }
    } visitor{is_null, text, number, value};
    return std::visit(visitor, target);
}

// Streams the header through nlohmann's SAX interface, keeping only the members of the
// header: the values of other keys are skipped without being stored.
class HeaderReader {
public:
    // Every scalar callback funnels into `scalar`, which decides by context where the value goes.
    bool null() { return scalar(Null{}); }
    bool boolean(bool v) { return scalar(v); }
    bool number_integer(Json::number_integer_t v) { return scalar(std::int64_t{v}); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(std::uint64_t{v}); }
    bool number_float(Json::number_float_t v, const std::string&) { return scalar(double{v}); }
    bool string(std::string& v) { return scalar(&v); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

    // The first object becomes the header. Objects under ignored keys, or nested inside skipped
    // values, only deepen the skip. Under tree_counts or sections the handler enters that context.
    // An object anywhere else is a type error.
    bool start_object(std::size_t) {
        if (skip_depth_ > 0) return ++skip_depth_, true;
        switch (context_) {
            case Context::Start:
                context_ = Context::Header;
                return true;
            case Context::Header:
            case Context::Sections:
            case Context::TreeCounts:
                if (std::holds_alternative<Ignored>(pending_)) return ++skip_depth_, true;
                if (std::holds_alternative<EmotionTreeCounts*>(pending_)) {
                    // This object's valence and arousal tracking starts fresh.
                    counts_seen_.reset();
                    return context_ = Context::TreeCounts, true;
                }
                if (auto* sections = std::get_if<std::optional<EmotionForestSections>*>(&pending_)) {
                    (*sections)->emplace();
                    sections_seen_.reset();
                    return context_ = Context::Sections, true;
                }
                return wrong_type("an object");
            case Context::List:
                return wrong_type("an object");
            case Context::Done:
                break;
        }
        return fail("unexpected object");
    }

    // `pending_` is reset first, so the value of a key that is not found is skipped or ignored.
    bool key(std::string& name) {
        if (skip_depth_ > 0) return true;
        pending_ = Ignored{};
        switch (context_) {
            case Context::Header:
                // `pending_key_` keeps the dotted path for messages, for example
                // "sections.qc_offset".
                pending_key_ = name;
                break;
            case Context::Sections:
                pending_key_ = "sections." + name;
                break;
            case Context::TreeCounts:
                pending_key_ = "tree_counts." + name;
                break;
            default:
                break;
        }
        switch (context_) {
            case Context::Header:
                return header_key(name);
            case Context::Sections:
                return section_key(name);
            case Context::TreeCounts:
                return tree_count_key(name);
            default:
                return fail("unexpected key");
        }
    }

    // Leaving the top object ends parsing and runs the required-key check. Sections must name all
    // four offsets. Tree counts are accepted with either task missing.
    bool end_object() {
        if (skip_depth_ > 0) return end_skipped();
        switch (context_) {
            case Context::Header:
                context_ = Context::Done;
                return check_required();
            case Context::Sections:
                for (std::size_t i = 0; i < kSectionKeys.size(); ++i)
                    if (!sections_seen_[i])
                        return fail(fmt::format("missing field `sections.{}`", kSectionKeys[i].first));
                return back_to_header();
            case Context::TreeCounts:
                return back_to_header();
            default:
                return fail("unexpected end of object");
        }
    }

    // Arrays are accepted only where a TextList is pending. An array inside a list, or at the top,
    // fails.
    bool start_array(std::size_t) {
        if (skip_depth_ > 0) return ++skip_depth_, true;
        if (context_ == Context::Start) return fail("the header must be a JSON object, got an array");
        if (context_ == Context::List) return wrong_type("an array");
        if (std::holds_alternative<Ignored>(pending_)) return ++skip_depth_, true;
        auto* list = std::get_if<TextList*>(&pending_);
        if (list == nullptr) return wrong_type("an array");
        list_ = *list;
        context_ = Context::List;
        return true;
    }

    // Only a list ends here. A skipped array just lowers the skip depth.
    bool end_array() {
        if (skip_depth_ > 0) return end_skipped();
        if (context_ != Context::List) return fail("unexpected end of array");
        return back_to_header();
    }

    // The library's message is cleaned into valid UTF-8 before it is returned.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string_view text = error.what();
        if (const auto end = text.find("] "); text.starts_with("[json.exception.") && end != text.npos)
            text.remove_prefix(end + 2);
        return fail(valid_utf8(text));
    }

    Header& header() { return header_; }
    const std::string& error() const { return error_; }

private:
    enum class Context { Start, Header, List, TreeCounts, Sections, Done };

    // Inside a skipped value every scalar is dropped. Otherwise the value is checked against the
    // pending target for the current context.
    bool scalar(Scalar value) {
        if (skip_depth_ > 0) return true;
        switch (context_) {
            case Context::Start:
                return fail("the header must be a JSON object, got " + describe(value));
            case Context::List:
                // List items must be strings, so ["M1", 2] fails and names the key holding the
                // list.
                if (auto** text = std::get_if<std::string*>(&value)) return list_->append(**text), true;
                return fail(fmt::format("invalid value for `{}`: expected a string in the array, got {}",
                                        pending_key_, describe(value)));
            case Context::Header:
            case Context::Sections:
            case Context::TreeCounts:
                if (store(pending_, value)) return true;
                return fail(fmt::format("invalid value for `{}`: expected {}, got {}", pending_key_,
                                        expected_kind(pending_), describe(value)));
            case Context::Done:
                break;
        }
        return fail("unexpected value");
    }

    // A name not in the table returns true with `pending_` left Ignored, so its value is skipped.
    // A repeat is caught by slot, which covers aliases.
    bool header_key(const std::string& name) {
        for (const auto& row : kHeaderKeys) {
            if (row.name != name) continue;
            if (header_seen_[row.slot]) return fail(fmt::format("duplicate field `{}`", name));
            header_seen_[row.slot] = true;
            // Applies the row's member pointer to `header_`, giving a Target alternative of the
            // same member type.
            pending_ = std::visit([this](auto member) { return Target{&(header_.*member)}; }, row.member);
            return true;
        }
        return true;
    }

    bool section_key(const std::string& name) {
        // `sections` holds a value here because `start_object` emplaced it before entering this
        // context.
        auto& sections = *header_.sections;
        for (std::size_t i = 0; i < kSectionKeys.size(); ++i) {
            if (kSectionKeys[i].first != name) continue;
            if (sections_seen_[i]) return fail(fmt::format("duplicate field `{}`", pending_key_));
            sections_seen_[i] = true;
            pending_ = &(sections.*kSectionKeys[i].second);
            return true;
        }
        return true;
    }

    // Every entry must be an unsigned integer; only the two tasks' are kept.
    bool tree_count_key(const std::string& name) {
        std::optional<std::uint64_t>* kept = nullptr;
        std::size_t index = 0;
        if (name == "valence")
            kept = &header_.tree_counts.valence;
        else if (name == "arousal")
            kept = &header_.tree_counts.arousal, index = 1;
        if (kept == nullptr) {
            pending_ = &discarded_count_;
            return true;
        }
        if (counts_seen_[index]) return fail(fmt::format("duplicate field `{}`", pending_key_));
        counts_seen_[index] = true;
        // The target is the contained `uint64_t`, not the optional, so null is rejected here with
        // "an unsigned integer".
        pending_ = &kept->emplace();
        return true;
    }

    // The check goes by slot, so an alias satisfies it. If neither "channels" nor
    // "digital_channels" is given, the message names "channels", the first row.
    bool check_required() {
        for (const auto& row : kHeaderKeys)
            if (row.required && !header_seen_[row.slot])
                return fail(fmt::format("missing field `{}`", row.name));
        return true;
    }

    // Leaves a nested value that was being skipped. At zero, normal handling resumes.
    bool end_skipped() {
        --skip_depth_;
        return true;
    }

    // Lists, sections and tree counts sit directly in the top object, so closing one returns there
    // with no pending target.
    bool back_to_header() {
        context_ = Context::Header;
        pending_ = Ignored{};
        return true;
    }

    // The "got" text describes a container, because the value is an object or array rather than a
    // scalar.
    bool wrong_type(std::string_view got) {
        return fail(fmt::format("invalid value for `{}`: expected {}, got {}", pending_key_,
                                context_ == Context::List ? "a string in the array" : expected_kind(pending_),
                                got));
    }

    // Returning false makes `sax_parse` stop at once. The caller then reads `error_`.
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

    Header header_;
    Context context_ = Context::Start;
    // The nesting depth inside a value being skipped. It is zero while a value is being read.
    std::size_t skip_depth_ = 0;
    // The destination for the next value, set by the most recent key.
    Target pending_;
    std::string pending_key_;
    // The list that receives items while `context_` is List.
    TextList* list_ = nullptr;
    // Receives tree counts for names other than valence and arousal, so they can be type-checked
    // and then dropped.
    std::uint64_t discarded_count_ = 0;
    std::bitset<kHeaderSlots> header_seen_;
    std::bitset<kSectionKeys.size()> sections_seen_;
    std::bitset<2> counts_seen_;
    std::string error_;
};

}  // namespace

// Returns the header, or a description of the first problem found.
core::Result<EmotionForestHeader, std::string> parse_emotion_forest_header(std::string_view json) {
    HeaderReader reader;
    bool parsed = false;
    try {
        // The result is false when a handler callback returns false, including through
        // `parse_error`.
        parsed = Json::sax_parse(json.begin(), json.end(), &reader);
    } catch (const Json::exception& error) {
        // An exception from the library becomes the error text as it stands.
        return core::Err{std::string(error.what())};
    }
    // If parsing stopped without a message from the handler, "malformed JSON" is used instead.
    if (!parsed) return core::Err{reader.error().empty() ? std::string("malformed JSON") : reader.error()};
    return std::move(reader.header());
}

}  // namespace tolvo_sdk::algo
