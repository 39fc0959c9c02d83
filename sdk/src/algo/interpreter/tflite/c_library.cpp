/*
 * Loads the TensorFlow Lite C library with dlopen at run time and fills a CApi table of function
 * pointers from it by name. Candidate paths are tried in order, and the default list puts the
 * library beside the file holding this code ahead of the bare name. A test can replace that list
 * through a process-wide override guarded by a mutex. The handle and the table travel together in
 * a shared CLibrary, so the library stays loaded while anything made from it lives.
 */
#include "algo/interpreter/tflite/c_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <link.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <tuple>
#include <utility>

namespace tolvo_sdk::algo::tflite {
namespace {

std::string last_loader_error() {
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

// Pairs a symbol name with the CApi member it fills; the deduction guide lets each entry in
// kSymbols infer its function pointer type.
template <typename Fn>
struct Symbol {
    const char* name;
    Fn CApi::*member;
};
template <typename Fn>
Symbol(const char*, Fn CApi::*) -> Symbol<Fn>;

// Lists all 14 CApi members with their C names, and the order of the entries is the lookup order.
constexpr std::tuple kSymbols{
    Symbol{"TfLiteModelCreate", &CApi::model_create},
    Symbol{"TfLiteModelDelete", &CApi::model_delete},
    Symbol{"TfLiteInterpreterOptionsCreate", &CApi::options_create},
    Symbol{"TfLiteInterpreterOptionsDelete", &CApi::options_delete},
    Symbol{"TfLiteInterpreterOptionsSetNumThreads", &CApi::options_set_num_threads},
    Symbol{"TfLiteInterpreterCreate", &CApi::interpreter_create},
    Symbol{"TfLiteInterpreterDelete", &CApi::interpreter_delete},
    Symbol{"TfLiteInterpreterAllocateTensors", &CApi::interpreter_allocate_tensors},
    Symbol{"TfLiteInterpreterGetInputTensor", &CApi::interpreter_get_input_tensor},
    Symbol{"TfLiteInterpreterGetOutputTensor", &CApi::interpreter_get_output_tensor},
    Symbol{"TfLiteInterpreterInvoke", &CApi::interpreter_invoke},
    Symbol{"TfLiteTensorByteSize", &CApi::tensor_byte_size},
    Symbol{"TfLiteTensorCopyFromBuffer", &CApi::tensor_copy_from_buffer},
    Symbol{"TfLiteTensorData", &CApi::tensor_data},
};

// The name of the first function the library lacks, or empty when all resolved.
std::string_view resolve_all(const LibraryHandle& handle, CApi& api) {
    std::string_view missing;
    std::apply(
        [&](const auto&... symbol) {
            const auto resolve = [&](const auto& entry) {
                void* address = dlsym(handle.native(), entry.name);
                if (!address) missing = entry.name;
                using Fn = std::remove_reference_t<decltype(api.*entry.member)>;
                // The address is stored even when it is null, and the cast turns the untyped
                // address into the member's own function pointer type.
                api.*entry.member = reinterpret_cast<Fn>(address);
                return address != nullptr;
            };
            (resolve(symbol) && ...);
        },
        kSymbols);
    // The view refers to a string literal named in kSymbols, so it stays valid after the function
    // returns.
    return missing;
}

// The file that holds this code: the main program's link map entry has an empty name, so
// the executable is found through /proc instead.
std::filesystem::path own_object_file() {
    Dl_info info{};
    link_map* map = nullptr;
    const auto anchor = reinterpret_cast<void*>(&own_object_file);
    if (dladdr1(anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map && map->l_name &&
        map->l_name[0] != '\0')
        return map->l_name;
    std::error_code ignored;
    // If the link cannot be read, the error is dropped and the resulting empty path makes the
    // caller skip this candidate.
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
}

std::mutex candidates_override_mutex;
std::optional<std::vector<std::string>> candidates_override;

}  // namespace

core::Result<LibraryHandle, std::string> LibraryHandle::open(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return core::Err{last_loader_error()};
    return LibraryHandle(handle);
}

LibraryHandle::LibraryHandle(LibraryHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

LibraryHandle& LibraryHandle::operator=(LibraryHandle&& other) noexcept {
    if (this != &other) {
        // The handle this object already holds is closed before the other's is taken, so its
        // reference is released.
        if (handle_) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

LibraryHandle::~LibraryHandle() {
    if (handle_) dlclose(handle_);
}

std::string LibraryHandle::file_path() const {
    link_map* map = nullptr;
    if (handle_ && dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) return map->l_name;
    return {};
}

CLibraryResult load_c_library(std::span<const std::string> candidates) {
    std::string failures;
    for (const auto& candidate : candidates) {
        auto handle = LibraryHandle::open(candidate);
        if (!handle) {
            // Each failed open appends the loader's text, joined with "; ", so the final error
            // lists every place that was tried.
            failures += failures.empty() ? "" : "; ";
            failures += handle.error();
            continue;
        }
        CApi api{};
        // A library that opens but lacks a function ends the search at once with an error, and
        // later candidates are not tried.
        if (const auto missing = resolve_all(*handle, api); !missing.empty())
            return core::Err{
                fmt::format("{} at {} lacks {}", kLibraryFileName, handle->file_path(), missing)};
        return std::make_shared<const CLibrary>(CLibrary{std::move(handle).value(), api});
    }
    // With no candidates there is no loader text to report.
    if (failures.empty()) failures = "no place to look";
    return core::Err{fmt::format("cannot load {}: {}", kLibraryFileName, failures)};
}

std::vector<std::string> default_library_candidates() {
    {
        std::lock_guard guard(candidates_override_mutex);
        if (candidates_override) return *candidates_override;
    }
    std::vector<std::string> candidates;
    if (const auto own_file = own_object_file(); !own_file.empty())
        candidates.push_back((own_file.parent_path() / kLibraryFileName).string());
    candidates.emplace_back(kLibraryFileName);
    return candidates;
}

CLibraryResult load_c_library() {
    const auto candidates = default_library_candidates();
    return load_c_library(candidates);
}

ScopedLibraryCandidates::ScopedLibraryCandidates(std::vector<std::string> candidates) {
    std::lock_guard guard(candidates_override_mutex);
    // The old override is kept, so nested scopes restore each other's lists in reverse order when
    // they are destroyed.
    previous_ = std::exchange(candidates_override, std::move(candidates));
}

ScopedLibraryCandidates::~ScopedLibraryCandidates() {
    std::lock_guard guard(candidates_override_mutex);
    candidates_override = std::move(previous_);
}

}  // namespace tolvo_sdk::algo::tflite
