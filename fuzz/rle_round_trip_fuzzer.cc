// Packs arbitrary input and checks the result: it equals the byte-at-a-time
// packing algorithm, keeps the format rules, stays within RleWorstCase, and
// unpacks to the input. Any failure traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/rle.h"
#include "testing/rle_reference.h"

namespace {

using vorlak::rle_reference::ReferenceCompress;

// The largest input whose worst case still fits a 16-bit count.
constexpr std::size_t kMaxInput = 65023;

void Require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// No control byte 0x80 or 0x81, no leading empty block, every empty block
// followed by a repeat block of 2 or more, and no block cut short.
void CheckFormatRules(const std::uint8_t* packed, std::size_t size) {
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t control = packed[at];
    Require(control != 0x80 && control != 0x81);
    if (control == 0x00) {
      Require(at != 0);
      Require(at + 1 < size && packed[at + 1] >= 0x82);
    }
    at += control > 0x80 ? 2 : 1 + static_cast<std::size_t>(control);
  }
  Require(at == size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::size_t n = size < kMaxInput ? size : kMaxInput;
  const std::uint32_t bound =
      vorlak::RleWorstCase(static_cast<std::uint32_t>(n));
  // Heap blocks of exactly the promised sizes, so that the sanitizer traps
  // any access beyond them.
  std::unique_ptr<std::uint8_t[]> packed(new std::uint8_t[bound]);
  std::uint16_t packed_count = 0xBEEF;
  vorlak::RleCompress(data, static_cast<std::uint16_t>(n), packed.get(),
                      packed_count);
  Require(packed_count <= bound);
  CheckFormatRules(packed.get(), packed_count);
  const std::vector<std::uint8_t> expected = ReferenceCompress(data, n);
  Require(expected.size() == packed_count);
  Require(n == 0 ||
          std::memcmp(expected.data(), packed.get(), packed_count) == 0);

  // The two capacities the callers use: exactly the picture, and EXTRACT's
  // Rlen + 128.
  for (std::size_t capacity : {n, n + 128}) {
    std::unique_ptr<std::uint8_t[]> raw(new std::uint8_t[capacity]);
    std::uint16_t raw_count = 0xBEEF;
    vorlak::RleDecompress(packed.get(), packed_count, raw.get(),
                          static_cast<std::uint32_t>(capacity), raw_count);
    Require(raw_count == n);
    Require(n == 0 || std::memcmp(raw.get(), data, n) == 0);
  }
  return 0;
}
