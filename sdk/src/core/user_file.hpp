#pragma once
// Files that users name (model files, firmware images). A FIFO nobody writes to, a device
// that never ends or a file that keeps growing must not stall the caller or fill memory:
// the path is opened without blocking, only regular files are read, their size is checked
// before anything is read, and nothing past that size is read.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tolvo_sdk::core {

enum class UserFileFailure : std::uint8_t {
    Open,            // the path cannot be opened (missing, no permission, a NUL byte in it)
    NotRegularFile,  // a directory, FIFO, device or socket
    TooLarge,        // larger than the caller's limit
    Read,            // the system failed a read
};

struct UserFileError {
    UserFileFailure failure;
    // The system's message with its number ("No such file or directory (os error 2)"), or
    // ours where the system has none.
    std::string text;
};

// Blocking. The file's bytes as of its size when opened: a file that grows meanwhile is read
// up to that size, one that shrinks up to its new end.
Result<std::vector<std::uint8_t>, UserFileError> read_user_file(const std::string& path,
                                                                std::uint64_t max_size);

}  // namespace tolvo_sdk::core
