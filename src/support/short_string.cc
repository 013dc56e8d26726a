/*
 * Builds and extends strings through one clamped append, which keeps length_ within 255.
 */
#include "support/short_string.h"

#include <cstring>

namespace vorlak {

ShortString::ShortString(std::string_view text) { *this += text; }

ShortString ShortString::Sub(std::size_t pos, std::size_t n) const {
  if (pos >= length_) {
    return ShortString();
  }
  std::size_t rest = length_ - pos;
  return ShortString(view().substr(pos, n < rest ? n : rest));
}

ShortString& ShortString::operator+=(std::string_view text) {
  std::size_t room = kCapacity - length_;
  std::size_t n = text.size() < room ? text.size() : room;
  // An empty view may hold a null pointer, which memcpy must not get.
  if (n > 0) {
    std::memcpy(bytes_ + length_, text.data(), n);
  }
  // With 250 bytes held and 10 offered, n is 5 and length_ becomes 255.
  length_ = static_cast<std::uint8_t>(length_ + n);
  return *this;
}

const char* ShortString::c_str() const {
  bytes_[length_] = '\0';
  return bytes_;
}

}  // namespace vorlak
