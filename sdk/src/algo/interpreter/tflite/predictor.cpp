/*
 * Wraps a TensorFlow Lite C library, reached through a CLibrary's function table, as a Predictor.
 * create_native_predictor copies the model bytes into a NativePredictor and calls load(), which
 * creates the model, the options and the interpreter in that order and then allocates tensors. A
 * predictor is handed out only after load() succeeds, so run() can rely on the interpreter
 * existing. Each C handle sits in a unique_ptr whose deleter is the library's matching delete
 * function.
 */
#include "algo/interpreter/tflite/predictor.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/interpreter/tflite/native_predictor.hpp"
#include "core/log.hpp"

namespace tolvo_sdk::algo::tflite {
namespace {

constinit core::Logger log{"tolvo_sdk::algo::tflite::predictor"};

// A plain function-pointer deleter lets each handle carry the C library's own delete function,
// taken from the CApi table at construction.
template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

class NativePredictor final : public Predictor {
public:
    // The library does not copy the model: the predictor keeps its own copy of the bytes.
    NativePredictor(std::span<const std::uint8_t> model, std::shared_ptr<const CLibrary> library)
        : model_bytes_(model.begin(), model.end()),
          library_(std::move(library)),
          model_(nullptr, library_->api.model_delete),
          options_(nullptr, library_->api.options_delete),
          interpreter_(nullptr, library_->api.interpreter_delete) {}

    core::Status<std::string> load();
    core::Result<std::span<const float>, std::string> run(std::span<const float> input) override;

private:
    const CApi& api() const { return library_->api; }

    // Members go in reverse order: the interpreter first, then the options, the model, the
    // library that made them and last the bytes that the model and interpreter read.
    std::vector<std::uint8_t> model_bytes_;
    // Must stay declared before the three handles: their deleters are read from library_->api in
    // the constructor's initializer list, after library has been moved in.
    std::shared_ptr<const CLibrary> library_;
    Owned<TfLiteModel> model_;
    Owned<TfLiteInterpreterOptions> options_;
    Owned<TfLiteInterpreter> interpreter_;
    // Float count of output tensor 0, measured once in load() and used as the length of every span
    // run() returns.
    std::size_t output_len_ = 0;
};

core::Status<std::string> NativePredictor::load() {
    const auto& c = api();
    model_.reset(c.model_create(model_bytes_.data(), model_bytes_.size()));
    if (!model_) return core::Err{"TfLiteModelCreate failed"};
    options_.reset(c.options_create());
    if (!options_) return core::Err{"TfLiteInterpreterOptionsCreate failed"};
    // One thread is set on the options before the interpreter is created from them.
    c.options_set_num_threads(options_.get(), 1);
    interpreter_.reset(c.interpreter_create(model_.get(), options_.get()));
    if (!interpreter_) return core::Err{"TfLiteInterpreterCreate failed"};
    if (const auto status = c.interpreter_allocate_tensors(interpreter_.get()); status != 0)
        return core::Err{fmt::format("TfLiteInterpreterAllocateTensors failed: {}", status)};
    const auto* output = c.interpreter_get_output_tensor(interpreter_.get(), 0);
    if (!output) return core::Err{"TfLiteInterpreterGetOutputTensor returned null"};
    // For example, an output tensor of 8 bytes gives output_len_ 2.
    output_len_ = c.tensor_byte_size(output) / sizeof(float);
    log.info("  tflitec: model loaded, output_len={}", output_len_);
    return core::Unit{};
}

// Copies the input into input tensor 0 and invokes, then returns a span over output tensor 0's own
// buffer rather than a copy.
core::Result<std::span<const float>, std::string> NativePredictor::run(std::span<const float> input) {
    const auto& c = api();
    auto* input_tensor = c.interpreter_get_input_tensor(interpreter_.get(), 0);
    if (!input_tensor) return core::Err{"TfLiteInterpreterGetInputTensor returned null"};
    // The byte count passed is input.size_bytes(); any non-zero status from the copy ends the run
    // before invoke.
    if (const auto status = c.tensor_copy_from_buffer(input_tensor, input.data(), input.size_bytes());
        status != 0)
        return core::Err{fmt::format("TfLiteTensorCopyFromBuffer failed: {}", status)};
    if (const auto status = c.interpreter_invoke(interpreter_.get()); status != 0)
        return core::Err{fmt::format("TfLiteInterpreterInvoke failed: {}", status)};
    const auto* output_tensor = c.interpreter_get_output_tensor(interpreter_.get(), 0);
    if (!output_tensor) return core::Err{"TfLiteInterpreterGetOutputTensor returned null"};
    const void* data = c.tensor_data(output_tensor);
    if (!data) return core::Err{"TfLiteTensorData returned null"};
    // The length comes from load(), not from querying the tensor again.
    return std::span<const float>(static_cast<const float*>(data), output_len_);
}

}  // namespace

PredictorResult create_native_predictor(std::span<const std::uint8_t> model,
                                        std::shared_ptr<const CLibrary> library) {
    // If load fails, the predictor is destroyed on return; unique_ptr skips the deleter for
    // handles still null, so only what was created gets released.
    auto predictor = std::make_unique<NativePredictor>(model, std::move(library));
    if (auto loaded = predictor->load(); !loaded) return core::Err{std::move(loaded).error()};
    return std::unique_ptr<Predictor>(std::move(predictor));
}

// Loads the library on every call and forwards its error text unchanged when loading fails.
PredictorResult create_native_predictor(std::span<const std::uint8_t> model) {
    auto library = load_c_library();
    if (!library) return core::Err{std::move(library).error()};
    return create_native_predictor(model, std::move(library).value());
}

}  // namespace tolvo_sdk::algo::tflite
