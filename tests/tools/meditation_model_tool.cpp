// Driver of the meditation model's back ends for tests/python/test_meditation_model.py.
//   meditation_model_tool dump-embedded OUT   writes the model embedded in the module to OUT
//   meditation_model_tool run [--backend built-in|native] MODEL INPUT...
//       MODEL is a .tflite file or "embedded"; each INPUT a file of little-endian float32
//       values. The back end is the built-in engine unless told; "native" is TensorFlow Lite's
//       C library, looked for as the module looks for it (beside this executable first).
// `run` prints "unavailable\t<text>" when the native back end's library does not load,
// "refused\t<text>" when the back end refuses the model, else one line per input: "ok" and
// the output values (9 significant digits), or "err\t<text>". Log records go to standard
// error.

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/interpreter/predictor.hpp"
#include "algo/interpreter/tflite/c_library.hpp"
#include "algo/interpreter/tflite/native_predictor.hpp"
#include "core/log.hpp"

namespace {

using namespace tolvo_sdk;

class StderrSink : public core::LogSink {
public:
    core::Level max_level(std::string_view) override { return core::Level::Debug; }
    void write(core::Level level, std::string_view target, std::string_view message) override {
        std::cerr << core::level_name(level) << ' ' << target << ": " << message << '\n';
    }
};

std::vector<char> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int dump_embedded(const std::string& path) {
    const auto model = algo::embedded_meditation_model();
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
    return file ? 0 : 1;
}

int run(bool native, const std::string& model_path, const std::vector<std::string>& inputs) {
    std::vector<char> model_file;
    std::span<const std::uint8_t> model = algo::embedded_meditation_model();
    if (model_path != "embedded") {
        model_file = read_file(model_path);
        model = {reinterpret_cast<const std::uint8_t*>(model_file.data()), model_file.size()};
    }
    // Loaded apart from the predictor so that a missing library is told from a refusal.
    std::shared_ptr<const algo::tflite::CLibrary> library;
    if (native) {
        auto loaded = algo::tflite::load_c_library();
        if (!loaded) {
            std::cout << "unavailable\t" << loaded.error() << '\n';
            return 0;
        }
        library = std::move(loaded).value();
    }
    auto predictor = library ? algo::tflite::create_native_predictor(model, library)
                             : algo::create_built_in_predictor(model);
    if (!predictor) {
        std::cout << "refused\t" << predictor.error() << '\n';
        return 0;
    }
    for (const auto& path : inputs) {
        const auto bytes = read_file(path);
        std::vector<float> values(bytes.size() / sizeof(float));
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
        auto outputs = (*predictor)->run(values);
        if (!outputs) {
            std::cout << "err\t" << outputs.error() << '\n';
            continue;
        }
        std::cout << "ok";
        for (float value : *outputs) std::cout << fmt::format("\t{:.9g}", value);
        std::cout << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    core::install_log_sink(std::make_unique<StderrSink>());
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "dump-embedded") return dump_embedded(args[1]);
    if (!args.empty() && args[0] == "run") {
        std::size_t next = 1;
        std::string backend = "built-in";
        if (args.size() >= 3 && args[1] == "--backend") {
            backend = args[2];
            next = 3;
        }
        if ((backend == "built-in" || backend == "native") && args.size() > next)
            return run(backend == "native", args[next],
                       {args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end()});
    }
    std::cerr << "usage: meditation_model_tool dump-embedded OUT"
                 " | run [--backend built-in|native] MODEL|embedded INPUT...\n";
    return 2;
}
