#pragma once
// The firmware image: read once into memory, and the checksums the start request announces.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "dfu/types.hpp"

namespace tolvo_sdk::dfu {

// Images are announced with a 32-bit size.
inline constexpr std::uint64_t kMaxImageSize = 0xFFFF'FFFFULL;

// Blocking, through the reader of user files. FileNotFound when it cannot be opened (or the
// path holds a NUL byte), ReadFailed when it is no regular file (a directory, FIFO or
// device) or cannot be read, InvalidFirmware when it is empty or larger than kMaxImageSize.
core::Result<std::vector<std::uint8_t>, DfuError> read_firmware_image(const std::string& path);

struct ImageChecksums {
    std::string md5;     // lower-case hexadecimal
    std::string sha256;  // lower-case hexadecimal
    std::uint32_t crc32 = 0;
};

ImageChecksums image_checksums(const std::vector<std::uint8_t>& image);

}  // namespace tolvo_sdk::dfu
