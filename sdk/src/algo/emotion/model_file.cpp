/*
 * Reads a model file, capped at kMaxEmotionModelFileSize bytes, and wraps any read failure's text
 * as an Io error.
 */
#include "algo/emotion/model.hpp"
#include "core/user_file.hpp"

namespace tolvo_sdk::algo {

core::Result<std::vector<std::uint8_t>, EmotionModelError> read_emotion_model_file(const std::string& path) {
    auto bytes = core::read_user_file(path, kMaxEmotionModelFileSize);
    if (!bytes) return core::Err{EmotionModelError{EmotionModelError::Io{std::move(bytes.error().text)}}};
    return std::move(bytes).value();
}

}  // namespace tolvo_sdk::algo
