// Line-oriented driver of the emotion model reader and runtime for the Python tests
// (tests/python/test_emotion_*.py). Commands on standard input, one answer line each on
// standard output, fields tab-separated:
//   load MODEL            -> "ok", the model as JSON | "err", error kind, display text
//   features WINDOW       -> "ok", the 91 features (shortest round-trip text)
//   runtime MODEL         -> "ok" | "err", kind, text; the runtime then serves `window`
//   window DEVICE WINDOW  -> "estimate", valence, arousal | "rejected", mask, count, unavailable
//                            | "none" (the forests failed)
// A window file holds 7680 little-endian 32-bit floats, channel-major.

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "algo/emotion/features.hpp"
#include "algo/emotion/model.hpp"
#include "algo/emotion/runtime.hpp"

namespace {

using namespace tolvo_sdk::algo;

// Writes the "err" answer: the error's kind, then its display text, tab-separated. Both load and
// load_runtime return through it, so each failed command still answers with exactly one line.
void print_error(const EmotionModelError& error) {
    std::cout << "err\t" << error.kind() << '\t' << error.to_string() << '\n';
}

// Each tree becomes a JSON array of nodes, and each node an array of feature, value widened to
// double, left and right, in the order tree(t) stores them.
nlohmann::json forest_json(const EmotionForest& forest) {
    auto trees = nlohmann::json::array();
    for (std::size_t t = 0; t < forest.tree_count(); ++t) {
        auto nodes = nlohmann::json::array();
        for (const auto& node : forest.tree(t).nodes)
            nodes.push_back({node.feature, static_cast<double>(node.value), node.left, node.right});
        trees.push_back(std::move(nodes));
    }
    return trees;
}

void load(const std::string& path) {
    // Reading comes before parsing, and the first failing step ends the command, so the answer
    // carries that step's error kind.
    auto bytes = read_emotion_model_file(path);
    if (!bytes) return print_error(bytes.error());
    auto model = load_emotion_forest(*bytes);
    if (!model) return print_error(model.error());
    nlohmann::json out;
    out["version"] = static_cast<int>(model->version);
    // Present only when the model carries QC data: one flat array of the four groups in the order
    // broad median, broad scale, mobility median, mobility scale, then the z threshold and the
    // gamma ratio threshold.
    if (model->qc) {
        const auto& qc = *model->qc;
        auto values = nlohmann::json::array();
        for (const auto* group : {&qc.broad_median, &qc.broad_scale, &qc.mobility_median, &qc.mobility_scale})
            for (const double v : *group) values.push_back(v);
        values.push_back(qc.z_threshold);
        values.push_back(qc.gamma_ratio_threshold);
        out["qc"] = values;
    }
    auto medians = nlohmann::json::array();
    for (const float m : model->imputer_medians) medians.push_back(static_cast<double>(m));
    out["imputer"] = medians;
    out["valence"] = forest_json(model->valence);
    out["arousal"] = forest_json(model->arousal);
    out["channels"] = model->header.channels.bracketed();
    std::cout << "ok\t" << out.dump() << '\n';
}

// The file's raw bytes are copied into a zero-initialised window in native byte order. A missing
// or short file leaves gcount below sizeof window and gives nullopt, and bytes past the window are
// ignored.
std::optional<EmotionWindow> read_window(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EmotionWindow window{};
    file.read(reinterpret_cast<char*>(window.data()), sizeof window);
    if (file.gcount() != static_cast<std::streamsize>(sizeof window)) return std::nullopt;
    return window;
}

void features(const std::string& path) {
    const auto window = read_window(path);
    if (!window) {
        // "fail" marks a problem on the tool's side, kept apart from the model's own "err"
        // answers.
        std::cout << "fail\tunreadable window\n";
        return;
    }
    EmotionFeatureExtractor extractor;
    std::cout << "ok";
    // After "ok", each feature is written tab-separated in fmt's default shortest round-trip form.
    for (const double f : extractor.extract(*window)) std::cout << '\t' << fmt::format("{}", f);
    std::cout << '\n';
}

// Keeps the runtime across input lines, so "window" commands need an earlier successful "runtime"
// command. A failed reload prints the error and keeps any runtime already loaded.
struct Session {
    std::optional<EmotionRuntime> runtime;

    void load_runtime(const std::string& path) {
        auto loaded = load_emotion_runtime(path);
        if (!loaded) return print_error(loaded.error());
        runtime.emplace(std::move(loaded).value());
        std::cout << "ok\n";
    }

    void window(const std::string& device, const std::string& path) {
        const auto window = read_window(path);
        if (!runtime || !window) {
            std::cout << "fail\tno runtime or unreadable window\n";
            return;
        }
        // An empty outcome means the forests failed; otherwise the variant holds either an
        // estimate or a rejection.
        const auto outcome = runtime->process_emotion_window(device, *window);
        if (!outcome) {
            std::cout << "none\n";
        } else if (const auto* estimate = std::get_if<EmotionEstimate>(&*outcome)) {
            std::cout << fmt::format("estimate\t{}\t{}\n", estimate->valence, estimate->arousal);
        } else {
            const auto& rejection = std::get<EmotionRejection>(*outcome);
            std::cout << fmt::format("rejected\t{}\t{}\t{}\n", rejection.reason_mask,
                                     rejection.consecutive_rejections, rejection.unavailable);
        }
    }
};

}  // namespace

int main() {
    Session session;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, first, second;
        // Only the first three words are read. Any later words are ignored, and commands that take
        // one argument never look at the second.
        words >> command >> first >> second;
        if (command == "load")
            load(first);
        else if (command == "features")
            features(first);
        else if (command == "runtime")
            session.load_runtime(first);
        else if (command == "window")
            session.window(first, second);
        else
            std::cout << "fail\tunknown command\n";
        // Flushing after every command lets the test read each reply as soon as it sends the
        // command, without waiting for the end of input.
        std::cout.flush();
    }
    return 0;
}
