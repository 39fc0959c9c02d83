// Line-oriented driver of the meditation filters for tests/python/test_algo_filters.py.
// Commands on standard input, one answer line each on standard output (fields tab-separated,
// numbers space-separated in shortest round-trip form; "nan" and "inf" as such):
//   vimbel X...                      -> "ok", the 64-bit outputs, the stored 32-bit outputs
//                                       (the inputs are taken as 32-bit floats)
//   sosfiltfilt bandpass|bandstop X... -> "ok", the outputs | "err", the rejection text
//   design bandpass|bandstop         -> "ok", padlen, the sections as rows of b0 b1 b2 a0 a1 a2,
//                                       the step states as rows of two

#include <fmt/format.h>

#include <charconv>
#include <iostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/meditation/filters.hpp"
#include "algo/meditation/sos_filtfilt.hpp"
#include "algo/meditation/vimbel_filter.hpp"

namespace {

using namespace tolvo_sdk::algo;

std::vector<double> read_numbers(std::istringstream& words) {
    std::vector<double> numbers;
    std::string word;
    while (words >> word) {
        double value = 0.0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || end != word.data() + word.size())
            throw std::runtime_error("not a number: " + word);
        numbers.push_back(value);
    }
    return numbers;
}

template <typename T>
std::string joined(std::span<const T> values) {
    return fmt::format("{}", fmt::join(values, " "));
}

const SosFiltFilt& design_named(const std::string& name) {
    if (name == "bandpass") return meditation_bandpass_filter();
    if (name == "bandstop") return meditation_bandstop_filter();
    throw std::runtime_error("unknown design: " + name);
}

void vimbel(std::istringstream& words) {
    const auto numbers = read_numbers(words);
    const std::vector<float> input(numbers.begin(), numbers.end());
    std::vector<double> wide(input.size());
    std::vector<float> stored(input.size());
    VimbelFilter::filter(input, wide);
    VimbelFilter::filter(input, stored);
    std::cout << "ok\t" << joined<double>(wide) << '\t' << joined<float>(stored) << '\n';
}

void sosfiltfilt(std::istringstream& words) {
    std::string name;
    words >> name;
    const auto& filter = design_named(name);
    const auto input = read_numbers(words);
    std::vector<double> output(input.size());
    std::vector<double> scratch(filter.scratch_size(input.size()));
    try {
        filter.apply(input, output, scratch);
    } catch (const std::invalid_argument& rejected) {
        std::cout << "err\t" << rejected.what() << '\n';
        return;
    }
    std::cout << "ok\t" << joined<double>(output) << '\n';
}

void design(std::istringstream& words) {
    std::string name;
    words >> name;
    const auto& filter = design_named(name);
    std::vector<double> sections;
    for (const auto& [b, a] : filter.sections()) {
        sections.insert(sections.end(), b.begin(), b.end());
        sections.insert(sections.end(), a.begin(), a.end());
    }
    std::vector<double> states;
    for (const auto& state : filter.step_states()) states.insert(states.end(), state.begin(), state.end());
    std::cout << "ok\t" << filter.padlen() << '\t' << joined<double>(sections) << '\t'
              << joined<double>(states) << '\n';
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "vimbel")
            vimbel(words);
        else if (command == "sosfiltfilt")
            sosfiltfilt(words);
        else if (command == "design")
            design(words);
        else
            throw std::runtime_error("unknown command: " + command);
        std::cout.flush();
    }
}
