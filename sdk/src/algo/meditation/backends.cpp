/*
 * Builds the default pair of predictor factories and picks a back end for the meditation model.
 * The native factory is tried first and the fallback only after it fails, both over the same model
 * bytes. Each outcome is logged; the two failure texts reach only the log, not the returned error.
 */
#include "algo/meditation/backends.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "algo/interpreter/tflite/predictor.hpp"
#include "core/log.hpp"

namespace tolvo_sdk::algo {
namespace {

constinit core::Logger log{"tolvo_sdk::algo::backend"};

}  // namespace

// create_native_predictor is overloaded, so a lambda selects the one-argument form that loads the
// library itself.
MeditationBackends default_meditation_backends() {
    return {
        .native = [](std::span<const std::uint8_t> model) { return tflite::create_native_predictor(model); },
        .fallback = [](std::span<const std::uint8_t> model) { return create_built_in_predictor(model); },
        .model = embedded_meditation_model(),
    };
}

PredictorResult create_meditation_backend(const MeditationBackends& backends, std::string_view model_name) {
    auto native = backends.native(backends.model);
    if (native) {
        log.info("  {}: using tflitec backend (Google TFLite C API)", model_name);
        return native;
    }
    log.warn("  {}: tflitec failed ({}), trying fallback...", model_name, native.error());
    auto fallback = backends.fallback(backends.model);
    if (fallback) {
        log.info("  {}: using built-in engine backend (EnginePlan)", model_name);
        return fallback;
    }
    log.warn("  {}: built-in engine failed ({})", model_name, fallback.error());
    // Reached only when both factories failed.
    return core::Err{fmt::format(
        "No backend available for {} model. Enable 'algo' or 'algo-tflitec' feature.", model_name)};
}

}  // namespace tolvo_sdk::algo
