#pragma once
// Texts the interpreter keeps pointers into (type names, method names, docstrings).

#include <string>
#include <string_view>

namespace tolvo_sdk::python::py {

// Keeps `text` for the life of the process; returns its NUL-terminated form. Needs the
// interpreter lock, which serialises the callers.
const char* keep_text(std::string text);

// A docstring in the form Python reads a text signature from: the signature line, a
// line "--", an empty line, then the help text. Without a signature, the help alone.
std::string docstring(std::string_view signature, std::string_view help);

// The help-text part of such a docstring; empty help means `__doc__` is None.
std::string_view help_text(std::string_view docstring);

}  // namespace tolvo_sdk::python::py
