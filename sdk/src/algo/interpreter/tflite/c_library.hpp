#pragma once
// TensorFlow Lite's C library, opened at run time so that the module imports on a machine
// without it: the functions the meditation back end calls, resolved from the library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tolvo_sdk::algo::tflite {

// The library's handles, never looked into from this side.
struct TfLiteModel;
struct TfLiteInterpreterOptions;
struct TfLiteInterpreter;
struct TfLiteTensor;

// The C enum TfLiteStatus; 0 is success.
using TfLiteStatus = int;

// One pointer per function used, with the library's C signatures.
struct CApi {
    TfLiteModel* (*model_create)(const void* model_data, std::size_t model_size);
    void (*model_delete)(TfLiteModel* model);
    TfLiteInterpreterOptions* (*options_create)();
    void (*options_delete)(TfLiteInterpreterOptions* options);
    void (*options_set_num_threads)(TfLiteInterpreterOptions* options, std::int32_t num_threads);
    TfLiteInterpreter* (*interpreter_create)(const TfLiteModel* model,
                                             const TfLiteInterpreterOptions* options);
    void (*interpreter_delete)(TfLiteInterpreter* interpreter);
    TfLiteStatus (*interpreter_allocate_tensors)(TfLiteInterpreter* interpreter);
    TfLiteTensor* (*interpreter_get_input_tensor)(const TfLiteInterpreter* interpreter, std::int32_t index);
    const TfLiteTensor* (*interpreter_get_output_tensor)(const TfLiteInterpreter* interpreter,
                                                         std::int32_t index);
    TfLiteStatus (*interpreter_invoke)(TfLiteInterpreter* interpreter);
    std::size_t (*tensor_byte_size)(const TfLiteTensor* tensor);
    TfLiteStatus (*tensor_copy_from_buffer)(TfLiteTensor* tensor, const void* data, std::size_t size);
    void* (*tensor_data)(const TfLiteTensor* tensor);
};

inline constexpr std::string_view kLibraryFileName = "libtensorflowlite_c.so";

// Owns one dlopen reference; closing it unloads the library once no other reference remains.
class LibraryHandle {
public:
    // Opens `path` with every symbol bound now, so a broken library fails here and not at a
    // later call. The error is the loader's text.
    static core::Result<LibraryHandle, std::string> open(const std::string& path);

    LibraryHandle(LibraryHandle&& other) noexcept;
    LibraryHandle& operator=(LibraryHandle&& other) noexcept;
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;
    ~LibraryHandle();

    void* native() const { return handle_; }
    // The file the loader actually opened (a bare name is resolved through its search path).
    std::string file_path() const;

private:
    explicit LibraryHandle(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// The opened library with its functions resolved. Everything made through `api` must be
// deleted before this object goes, so holders of library objects keep a shared reference.
struct CLibrary {
    LibraryHandle handle;
    CApi api;
};

using CLibraryResult = core::Result<std::shared_ptr<const CLibrary>, std::string>;

// Tries each candidate in order and resolves the functions from the first that opens. A
// library missing from every candidate, or lacking a function, is an error with its text.
CLibraryResult load_c_library(std::span<const std::string> candidates);

// The library beside the file that holds this code (the extension module, or the executable
// it is linked into), then the bare name for the dynamic loader's search path.
std::vector<std::string> default_library_candidates();

// `load_c_library` over the default candidates.
CLibraryResult load_c_library();

// For tests: makes `default_library_candidates` return `candidates` while it lives, so a test
// binary with the real library beside it can still exercise the path without one.
class ScopedLibraryCandidates {
public:
    explicit ScopedLibraryCandidates(std::vector<std::string> candidates);
    ScopedLibraryCandidates(const ScopedLibraryCandidates&) = delete;
    ScopedLibraryCandidates& operator=(const ScopedLibraryCandidates&) = delete;
    ~ScopedLibraryCandidates();

private:
    std::optional<std::vector<std::string>> previous_;
};

}  // namespace tolvo_sdk::algo::tflite
