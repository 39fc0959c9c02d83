#pragma once
// Text signatures ("set_mtu(mtu)", "announce_identity(device_id, role, app_id=None)")
// read at compile time: the one line that Python shows as the signature is also the
// source of the parameter names the argument binder matches.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace tolvo_sdk::python::py {

template <std::size_t N>
struct FixedString {
    char chars[N]{};
    constexpr FixedString(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
    }
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

struct Parameter {
    std::string_view name;
    bool has_default;  // the default is always None
};

// The parsing below walks characters by hand: the library's searches do not evaluate
// at compile time when sanitizers instrument them.
namespace signature_detail {

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

constexpr std::size_t index_of(std::string_view text, char wanted, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] == wanted) return i;
    return kNotFound;
}

constexpr bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

constexpr std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

constexpr std::string_view parameter_list(std::string_view line) {
    const auto open = index_of(line, '(');
    if (open == kNotFound || line.empty() || line.back() != ')' || index_of(line, ')') != line.size() - 1)
        throw std::logic_error("a text signature is name(parameters)");
    return trim(line.substr(open + 1, line.size() - open - 2));
}

}  // namespace signature_detail

constexpr std::string_view signature_name(std::string_view line) {
    return line.substr(0, signature_detail::index_of(line, '('));
}

constexpr std::size_t signature_arity(std::string_view line) {
    const auto list = signature_detail::parameter_list(line);
    if (list.empty()) return 0;
    std::size_t count = 1;
    for (char c : list)
        if (c == ',') ++count;
    return count;
}

template <std::size_t N>
constexpr std::array<Parameter, N> parse_parameters(std::string_view line) {
    using namespace signature_detail;
    std::array<Parameter, N> params{};
    auto rest = parameter_list(line);
    bool seen_default = false;
    for (std::size_t i = 0; i < N; ++i) {
        const auto comma = index_of(rest, ',');
        const auto item = trim(comma == kNotFound ? rest : rest.substr(0, comma));
        rest = comma == kNotFound ? std::string_view{} : rest.substr(comma + 1);
        const auto equals = index_of(item, '=');
        const Parameter param{trim(equals == kNotFound ? item : item.substr(0, equals)), equals != kNotFound};
        if (param.has_default && !same_text(trim(item.substr(equals + 1)), "None"))
            throw std::logic_error("only None is supported as a default");
        if (seen_default && !param.has_default)
            throw std::logic_error("a required parameter cannot follow one with a default");
        if (param.name.empty()) throw std::logic_error("empty parameter name");
        seen_default = param.has_default;
        params[i] = param;
    }
    return params;
}

// Everything the binder needs from one signature line, as constants.
template <FixedString Line>
struct Signature {
    static constexpr std::string_view line = Line.view();
    static constexpr std::string_view name = signature_name(line);
    static constexpr std::size_t arity = signature_arity(line);
    static constexpr std::array<Parameter, arity> params = parse_parameters<arity>(line);
};

}  // namespace tolvo_sdk::python::py
