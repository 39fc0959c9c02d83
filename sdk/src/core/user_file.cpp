/*
 * Reads a user-named file whole into memory with POSIX calls and fails early with a typed error. A
 * NUL in the path, an open failure, a file that is not regular or a size over the caller's limit
 * each stop it before any byte is read. FileDescriptor closes the descriptor on every return path,
 * and system_error turns an errno into the shared message form.
 */
#include "core/user_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace tolvo_sdk::core {
namespace {

// Owns one descriptor and closes it on destruction, leaving a negative value from a failed open
// alone; copying is deleted so that no second owner closes it again.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

UserFileError system_error(UserFileFailure failure, int error) {
    return {failure, fmt::format("{} (os error {})", std::strerror(error), error)};
}

// What a path that is not a regular file names; a directory keeps the system's own words.
std::optional<UserFileError> refuse_unless_regular(mode_t mode) {
    if (S_ISREG(mode)) return std::nullopt;
    if (S_ISDIR(mode)) return system_error(UserFileFailure::NotRegularFile, EISDIR);
    std::string_view kind = "special file";
    if (S_ISFIFO(mode))
        kind = "FIFO";
    else if (S_ISCHR(mode))
        kind = "character device";
    else if (S_ISBLK(mode))
        kind = "block device";
    else if (S_ISSOCK(mode))
        kind = "socket";
    return UserFileError{UserFileFailure::NotRegularFile, fmt::format("Not a regular file: a {}", kind)};
}

}  // namespace

Result<std::vector<std::uint8_t>, UserFileError> read_user_file(const std::string& path,
                                                                std::uint64_t max_size) {
    // open() would read the path only up to its first NUL and so open another file.
    if (path.find('\0') != std::string::npos)
        return Err{UserFileError{UserFileFailure::Open, "the path contains a NUL byte"}};
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return Err{system_error(UserFileFailure::Open, errno)};
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Err{system_error(UserFileFailure::Read, errno)};
    // The type is checked on the open descriptor rather than on the path, so the file checked is
    // the file that is read.
    if (auto refused = refuse_unless_regular(info.st_mode)) return Err{std::move(*refused)};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > max_size)
        return Err{UserFileError{UserFileFailure::TooLarge,
                                 fmt::format("File is larger than {} bytes ({} bytes)", max_size, size)}};

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    // read may return fewer bytes than asked for, so the loop keeps reading until the buffer is
    // full, end of file is reached or an error occurs; EINTR just retries.
    while (filled < bytes.size()) {
        const auto got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Err{system_error(UserFileFailure::Read, errno)};
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // A file that shrank ends the loop early at end of file, and resize drops the unfilled tail: a
    // 100-byte file cut to 60 bytes returns 60 bytes.
    bytes.resize(filled);
    return bytes;
}

}  // namespace tolvo_sdk::core
