// Unpacks arbitrary bytes into a destination of arbitrary capacity and
// checks the result against a byte-at-a-time decoder with the same rules
// for damaged streams. The first three input bytes choose the capacity
// (0 to 70000, so also above the 16-bit count); the rest is the stream.
// Any difference, or an access outside the source or the destination,
// traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/rle.h"
#include "testing/rle_reference.h"

namespace {

using vorlak::rle_reference::ReferenceDecompress;

constexpr std::size_t kCapacityBytes = 3;
constexpr std::uint32_t kMaxCapacity = 70000;
constexpr std::size_t kMaxStream = 65535;

void Require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < kCapacityBytes) {
    return 0;
  }
  const std::uint32_t capacity =
      (std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
       std::uint32_t{data[2]} << 16) %
      (kMaxCapacity + 1);
  const std::size_t rest = size - kCapacityBytes;
  const std::size_t length = rest < kMaxStream ? rest : kMaxStream;
  // Heap blocks of exactly `length` and `capacity` bytes, so that the
  // sanitizer traps any access beyond them.
  std::unique_ptr<std::uint8_t[]> source(new std::uint8_t[length]);
  if (length > 0) {
    std::memcpy(source.get(), data + kCapacityBytes, length);
  }
  std::unique_ptr<std::uint8_t[]> destination(new std::uint8_t[capacity]);
  std::uint16_t count = 0xBEEF;
  vorlak::RleDecompress(source.get(), static_cast<std::uint16_t>(length),
                        destination.get(), capacity, count);
  const std::vector<std::uint8_t> expected =
      ReferenceDecompress(source.get(), length, capacity);
  Require(count == expected.size());
  Require(count == 0 ||
          std::memcmp(destination.get(), expected.data(), count) == 0);
  return 0;
}
