// The reader of user files: what it reads, what it refuses before reading, and the limit's
// edge.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/user_file.hpp"

namespace tolvo_sdk::core {
namespace {

class Folder {
public:
    Folder()
        : path_(std::filesystem::temp_directory_path() / ("tolvo_user_file_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string file_with(const std::string& content) const {
        const auto path = (path_ / "file.bin").string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

struct FileCase {
    std::string name;
    std::function<std::string(const Folder&)> make_path;
    std::uint64_t limit;
    std::optional<UserFileFailure> failure;  // none: read whole
    std::string text;                        // the error's text, or the bytes read
};

class ReadUserFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ReadUserFile, ReadsOrRefusesBeforeReading) {
    const Folder folder;
    const auto& row = GetParam();
    const auto read = read_user_file(row.make_path(folder), row.limit);
    if (!row.failure) {
        ASSERT_TRUE(read.ok()) << read.error().text;
        EXPECT_EQ(std::string(read->begin(), read->end()), row.text);
        return;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().failure, *row.failure);
    EXPECT_EQ(read.error().text, row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReadUserFile,
    ::testing::Values(FileCase{"AtTheLimit", [](const Folder& f) { return f.file_with("firmware"); }, 8,
                               std::nullopt, "firmware"},
                      FileCase{"Empty", [](const Folder& f) { return f.file_with(""); }, 0, std::nullopt, ""},
                      FileCase{"OneBytePastTheLimit", [](const Folder& f) { return f.file_with("firmware"); },
                               7, UserFileFailure::TooLarge, "File is larger than 7 bytes (8 bytes)"},
                      FileCase{"Missing", [](const Folder& f) { return f.path() + "/missing"; }, 100,
                               UserFileFailure::Open, "No such file or directory (os error 2)"},
                      FileCase{"NulByte", [](const Folder& f) { return f.path() + std::string("/a\0b", 4); },
                               100, UserFileFailure::Open, "the path contains a NUL byte"},
                      FileCase{"Directory", [](const Folder& f) { return f.path(); }, 100,
                               UserFileFailure::NotRegularFile, "Is a directory (os error 21)"},
                      FileCase{"FifoWithoutWriter",
                               [](const Folder& f) {
                                   const auto path = f.path() + "/no-writer.fifo";
                                   ::mkfifo(path.c_str(), 0600);
                                   return path;
                               },
                               100, UserFileFailure::NotRegularFile, "Not a regular file: a FIFO"},
                      FileCase{"EndlessDevice", [](const Folder&) { return std::string("/dev/zero"); }, 100,
                               UserFileFailure::NotRegularFile, "Not a regular file: a character device"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolvo_sdk::core
