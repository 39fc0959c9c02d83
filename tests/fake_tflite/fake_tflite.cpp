// The fake TensorFlow Lite C library: the functions the native back end resolves, with the
// C library's signatures, answering from the script in FakeTflite.

#include "fake_tflite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "algo/interpreter/tflite/c_library.hpp"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace tolvo_sdk::algo::tflite {

struct TfLiteModel {
    const std::uint8_t* bytes;
    std::vector<std::uint8_t> snapshot;
};
struct TfLiteInterpreterOptions {
    std::int32_t num_threads = 0;
};
struct TfLiteTensor {
    std::size_t byte_size = 0;
    std::vector<float> values;
};
struct TfLiteInterpreter {
    const TfLiteModel* model;
    TfLiteTensor input;
    TfLiteTensor output;
};

}  // namespace tolvo_sdk::algo::tflite

namespace {

using namespace tolvo_sdk::algo::tflite;
using tolvo_sdk::testing::FakeTflite;

FakeTflite state;

template <typename T>
std::vector<std::unique_ptr<T>>& live() {
    static std::vector<std::unique_ptr<T>> objects;
    return objects;
}

template <typename T>
T* make(T value) {
    ++state.live_objects;
    return live<T>().emplace_back(std::make_unique<T>(std::move(value))).get();
}

template <typename T>
bool is_live(const T* object) {
    const auto& objects = live<T>();
    return std::any_of(objects.begin(), objects.end(), [&](const auto& p) { return p.get() == object; });
}

template <typename T>
void destroy(T* object, const char* function) {
    auto& objects = live<T>();
    const auto found =
        std::find_if(objects.begin(), objects.end(), [&](const auto& p) { return p.get() == object; });
    if (found == objects.end()) {
        state.misuse.push_back(fmt::format("{} on an object that is not alive", function));
        return;
    }
    objects.erase(found);
    --state.live_objects;
}

void record(std::string call) {
    state.calls.push_back(std::move(call));
}

// The model and interpreter read the caller's bytes for as long as they live.
void check_model(const TfLiteModel* model, const char* function) {
    if (!is_live(model)) {
        state.misuse.push_back(fmt::format("{} with a model that is not alive", function));
        return;
    }
    if (!model->snapshot.empty() &&
        std::memcmp(model->bytes, model->snapshot.data(), model->snapshot.size()) != 0)
        state.misuse.push_back(fmt::format("{}: the model's bytes changed under it", function));
}

bool check_interpreter(const TfLiteInterpreter* interpreter, const char* function) {
    if (!is_live(interpreter)) {
        state.misuse.push_back(fmt::format("{} with an interpreter that is not alive", function));
        return false;
    }
    check_model(interpreter->model, function);
    return true;
}

// A tensor handed out by a live interpreter.
bool check_tensor(const TfLiteTensor* tensor, const char* function) {
    const auto& interpreters = live<TfLiteInterpreter>();
    const bool owned = std::any_of(interpreters.begin(), interpreters.end(), [&](const auto& i) {
        return tensor == &i->input || tensor == &i->output;
    });
    if (!owned) state.misuse.push_back(fmt::format("{} on a tensor of no live interpreter", function));
    return owned;
}

}  // namespace

FAKE_EXPORT FakeTflite* fake_tflite_control() {
    return &state;
}

FAKE_EXPORT TfLiteModel* TfLiteModelCreate(const void* model_data, std::size_t model_size) {
    record(fmt::format("TfLiteModelCreate({})", model_size));
    if (state.script.model_create_fails) return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(model_data);
    return make(TfLiteModel{bytes, {bytes, bytes + model_size}});
}

FAKE_EXPORT void TfLiteModelDelete(TfLiteModel* model) {
    record("TfLiteModelDelete");
    destroy(model, "TfLiteModelDelete");
}

FAKE_EXPORT TfLiteInterpreterOptions* TfLiteInterpreterOptionsCreate() {
    record("TfLiteInterpreterOptionsCreate");
    if (state.script.options_create_fails) return nullptr;
    return make(TfLiteInterpreterOptions{});
}

FAKE_EXPORT void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions* options) {
    record("TfLiteInterpreterOptionsDelete");
    destroy(options, "TfLiteInterpreterOptionsDelete");
}

FAKE_EXPORT void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions* options,
                                                       std::int32_t num_threads) {
    record(fmt::format("TfLiteInterpreterOptionsSetNumThreads({})", num_threads));
    if (!is_live(options)) state.misuse.push_back("TfLiteInterpreterOptionsSetNumThreads on dead options");
}

FAKE_EXPORT TfLiteInterpreter* TfLiteInterpreterCreate(const TfLiteModel* model,
                                                       const TfLiteInterpreterOptions* options) {
    record("TfLiteInterpreterCreate");
    check_model(model, "TfLiteInterpreterCreate");
    if (options && !is_live(options)) state.misuse.push_back("TfLiteInterpreterCreate with dead options");
    if (state.script.interpreter_create_fails) return nullptr;
    const auto& script = state.script;
    const auto output_floats = std::max(script.outputs.size(), script.output_byte_size / sizeof(float));
    return make(TfLiteInterpreter{
        model,
        {script.input_byte_size, std::vector<float>(script.input_byte_size / sizeof(float))},
        {script.output_byte_size, std::vector<float>(output_floats)}});
}

FAKE_EXPORT void TfLiteInterpreterDelete(TfLiteInterpreter* interpreter) {
    record("TfLiteInterpreterDelete");
    destroy(interpreter, "TfLiteInterpreterDelete");
}

FAKE_EXPORT TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter* interpreter) {
    record("TfLiteInterpreterAllocateTensors");
    check_interpreter(interpreter, "TfLiteInterpreterAllocateTensors");
    return state.script.allocate_status;
}

FAKE_EXPORT TfLiteTensor* TfLiteInterpreterGetInputTensor(const TfLiteInterpreter* interpreter,
                                                          std::int32_t index) {
    record(fmt::format("TfLiteInterpreterGetInputTensor({})", index));
    if (!check_interpreter(interpreter, "TfLiteInterpreterGetInputTensor") || index != 0 ||
        state.script.input_tensor_missing)
        return nullptr;
    return &const_cast<TfLiteInterpreter*>(interpreter)->input;
}

FAKE_EXPORT const TfLiteTensor* TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter* interpreter,
                                                                 std::int32_t index) {
    record(fmt::format("TfLiteInterpreterGetOutputTensor({})", index));
    if (!check_interpreter(interpreter, "TfLiteInterpreterGetOutputTensor") || index != 0 ||
        state.script.output_tensor_missing)
        return nullptr;
    return &interpreter->output;
}

FAKE_EXPORT TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter* interpreter) {
    record("TfLiteInterpreterInvoke");
    if (!check_interpreter(interpreter, "TfLiteInterpreterInvoke")) return 1;
    if (state.script.invoke_status != 0) return state.script.invoke_status;
    auto& output = interpreter->output.values;
    std::fill(output.begin(), output.end(), 0.0f);
    std::copy(state.script.outputs.begin(), state.script.outputs.end(), output.begin());
    return 0;
}

FAKE_EXPORT std::size_t TfLiteTensorByteSize(const TfLiteTensor* tensor) {
    record("TfLiteTensorByteSize");
    return check_tensor(tensor, "TfLiteTensorByteSize") ? tensor->byte_size : 0;
}

FAKE_EXPORT TfLiteStatus TfLiteTensorCopyFromBuffer(TfLiteTensor* tensor, const void* data,
                                                    std::size_t size) {
    record(fmt::format("TfLiteTensorCopyFromBuffer({})", size));
    if (!check_tensor(tensor, "TfLiteTensorCopyFromBuffer") || size != tensor->byte_size) return 1;
    if (state.script.copy_status != 0) return state.script.copy_status;
    if (size != 0) std::memcpy(tensor->values.data(), data, size);
    state.last_input = tensor->values;
    return 0;
}

#ifndef FAKE_TFLITE_WITHOUT_TENSOR_DATA
FAKE_EXPORT void* TfLiteTensorData(const TfLiteTensor* tensor) {
    record("TfLiteTensorData");
    if (!check_tensor(tensor, "TfLiteTensorData") || state.script.output_data_null) return nullptr;
    return const_cast<float*>(tensor->values.data());
}
#endif

// The fake keeps the library's signatures: a mismatch here is a mismatch in the loader.
static_assert(std::is_same_v<decltype(&TfLiteModelCreate), decltype(CApi::model_create)>);
static_assert(std::is_same_v<decltype(&TfLiteModelDelete), decltype(CApi::model_delete)>);
static_assert(std::is_same_v<decltype(&TfLiteInterpreterOptionsCreate), decltype(CApi::options_create)>);
static_assert(std::is_same_v<decltype(&TfLiteInterpreterOptionsDelete), decltype(CApi::options_delete)>);
static_assert(std::is_same_v<decltype(&TfLiteInterpreterOptionsSetNumThreads),
                             decltype(CApi::options_set_num_threads)>);
static_assert(std::is_same_v<decltype(&TfLiteInterpreterCreate), decltype(CApi::interpreter_create)>);
static_assert(std::is_same_v<decltype(&TfLiteInterpreterDelete), decltype(CApi::interpreter_delete)>);
static_assert(std::is_same_v<decltype(&TfLiteInterpreterAllocateTensors),
                             decltype(CApi::interpreter_allocate_tensors)>);
static_assert(
    std::is_same_v<decltype(&TfLiteInterpreterGetInputTensor), decltype(CApi::interpreter_get_input_tensor)>);
static_assert(std::is_same_v<decltype(&TfLiteInterpreterGetOutputTensor),
                             decltype(CApi::interpreter_get_output_tensor)>);
static_assert(std::is_same_v<decltype(&TfLiteInterpreterInvoke), decltype(CApi::interpreter_invoke)>);
static_assert(std::is_same_v<decltype(&TfLiteTensorByteSize), decltype(CApi::tensor_byte_size)>);
static_assert(std::is_same_v<decltype(&TfLiteTensorCopyFromBuffer), decltype(CApi::tensor_copy_from_buffer)>);
