#include "python/py/static_text.hpp"

#include <deque>

#include "python/py/process_lifetime.hpp"

namespace tolvo_sdk::python::py {
namespace {
constexpr std::string_view kSignatureEnd = "\n--\n\n";
}

const char* keep_text(std::string text) {
    static ProcessLifetime<std::deque<std::string>> kept;
    return kept->emplace_back(std::move(text)).c_str();
}

std::string docstring(std::string_view signature, std::string_view help) {
    if (signature.empty()) return std::string(help);
    std::string text(signature);
    text += kSignatureEnd;
    text += help;
    return text;
}

std::string_view help_text(std::string_view docstring) {
    const auto end = docstring.find(kSignatureEnd);
    return end == std::string_view::npos ? docstring : docstring.substr(end + kSignatureEnd.size());
}

}  // namespace tolvo_sdk::python::py
