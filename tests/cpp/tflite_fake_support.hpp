#pragma once
// Access to the fake TensorFlow Lite C library that the tests build beside the test binary.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "algo/interpreter/tflite/c_library.hpp"
#include "fake_tflite/fake_tflite.hpp"

namespace tolvo_sdk::testing {

inline const std::string kFakeTflitePath = TOLVO_FAKE_TFLITE_PATH;
inline const std::string kFakeTfliteIncompletePath = TOLVO_FAKE_TFLITE_INCOMPLETE_PATH;

// The test's own reference to the fake, for its script and records; the loader takes another.
class FakeTfliteControl {
public:
    FakeTfliteControl() : handle_(algo::tflite::LibraryHandle::open(kFakeTflitePath)) {
        if (!handle_) ADD_FAILURE() << handle_.error();
    }

    FakeTflite& state() {
        const auto control = reinterpret_cast<FakeControlFn>(dlsym(handle_->native(), kFakeControlSymbol));
        return *control();
    }

private:
    core::Result<algo::tflite::LibraryHandle, std::string> handle_;
};

// Whether the process has `path` loaded, without loading it.
inline bool is_loaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

}  // namespace tolvo_sdk::testing
