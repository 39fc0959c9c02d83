/*
 * Loads a firmware image through read_user_file under the 32-bit size limit and maps its failures
 * onto DFU error kinds. It also computes the MD5, SHA-256 and CRC-32 values that describe the
 * image.
 */
#include "dfu/image.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <stdexcept>

#include "core/hex_digest.hpp"
#include "core/user_file.hpp"

namespace tolvo_sdk::dfu {
namespace {

// Shows a NUL byte in the path as the two characters \0, so that it stays visible in the error
// message.
std::string printable_path(const std::string& path) {
    std::string text;
    for (char c : path) {
        if (c == '\0')
            text += "\\0";
        else
            text += c;
    }
    return text;
}

DfuErrorKind error_kind(core::UserFileFailure failure) {
    switch (failure) {
        case core::UserFileFailure::Open:
            return DfuErrorKind::FileNotFound;
        case core::UserFileFailure::NotRegularFile:
        case core::UserFileFailure::Read:
            return DfuErrorKind::ReadFailed;
        case core::UserFileFailure::TooLarge:
            return DfuErrorKind::InvalidFirmware;
    }
    // Reached only when the enum holds a value outside its listed members.
    return DfuErrorKind::ReadFailed;
}

}  // namespace

core::Result<std::vector<std::uint8_t>, DfuError> read_firmware_image(const std::string& path) {
    auto image = core::read_user_file(path, kMaxImageSize);
    if (!image) {
        auto& error = image.error();
        const auto kind = error_kind(error.failure);
        // Only open failures name the path, because the system's message alone does not say which
        // file could not be opened.
        if (kind == DfuErrorKind::FileNotFound)
            return core::Err{DfuError{kind, fmt::format("{}: {}", printable_path(path), error.text)}};
        return core::Err{DfuError{kind, std::move(error.text)}};
    }
    if (image->empty()) return core::Err{DfuError{DfuErrorKind::InvalidFirmware, "File is empty"}};
    return std::move(image).value();
}

ImageChecksums image_checksums(const std::vector<std::uint8_t>& image) {
    auto md5 = core::md5_hex(image);
    auto sha256 = core::sha256_hex(image);
    if (!md5 || !sha256) throw std::runtime_error("the digest library failed");
    // crc32_z(0, Z_NULL, 0) yields zlib's initial CRC value, and the outer call extends it over
    // the whole image.
    const auto crc = ::crc32_z(::crc32_z(0L, Z_NULL, 0), image.data(), image.size());
    return ImageChecksums{std::move(*md5), std::move(*sha256), static_cast<std::uint32_t>(crc)};
}

}  // namespace tolvo_sdk::dfu
