// ShortString: the program's one string type, a length and at most 255 bytes.
#ifndef VORLAK_SUPPORT_SHORT_STRING_H_
#define VORLAK_SUPPORT_SHORT_STRING_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlak {

// A value of at most 255 bytes of any values, like every name, path,
// argument and message of the program. Text that does not fit is cut, never
// refused. Holds no heap memory, so copying it cannot fail.
class ShortString {
 public:
  static constexpr std::size_t kCapacity = 255;

  ShortString() = default;
  // Takes the first 255 bytes of `text`.
  ShortString(std::string_view text);  // NOLINT: implicit by design.
  ShortString(const char* text) : ShortString(std::string_view(text)) {}

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* data() const { return bytes_; }
  char operator[](std::size_t i) const { return bytes_[i]; }
  std::string_view view() const { return std::string_view(bytes_, length_); }

  // The bytes from `pos`, at most `n` of them (empty when `pos` is past the
  // end).
  ShortString Sub(std::size_t pos, std::size_t n = kCapacity) const;

  // Appends as much of `text` as fits.
  ShortString& operator+=(std::string_view text);

  // The string's own bytes with a NUL written behind them, for the host's
  // file routines: valid while the object lives and is not changed.
  const char* c_str() const;

  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.view() == b.view();
  }

 private:
  std::uint8_t length_ = 0;
  // One byte more than the capacity keeps room for c_str's terminator.
  mutable char bytes_[kCapacity + 1] = {};
};

inline ShortString operator+(ShortString a, std::string_view b) {
  a += b;
  return a;
}

}  // namespace vorlak

#endif  // VORLAK_SUPPORT_SHORT_STRING_H_
