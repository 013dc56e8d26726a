// Packs arbitrary input and checks the result: it equals the byte-at-a-time
// packing algorithm, keeps the format rules, stays within RleWorstCase, and
// unpacks to the input. Any failure traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/rle.h"

namespace {

// The largest input whose worst case still fits a 16-bit count.
constexpr std::size_t kMaxInput = 65023;

void Require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// The packing algorithm one byte at a time, as the encoder's reference:
// literal bytes are held back until a run of three (two at the very start)
// or a full block of 127 closes them; repeat blocks are cut at 127.
std::vector<std::uint8_t> ReferenceCompress(const std::uint8_t* input,
                                            std::size_t n) {
  std::vector<std::uint8_t> out;
  if (n == 0) {
    return out;
  }
  std::vector<std::uint8_t> pending;
  bool repeat_mode = false;
  std::uint8_t repeated = 0;
  unsigned run = 0;
  auto write_literal = [&] {
    out.push_back(static_cast<std::uint8_t>(pending.size()));
    out.insert(out.end(), pending.begin(), pending.end());
    pending.clear();
  };
  auto write_repeat = [&] {
    out.push_back(static_cast<std::uint8_t>(0x80 + run));
    out.push_back(repeated);
  };
  if (n >= 2 && input[1] == input[0]) {
    repeat_mode = true;
    repeated = input[0];
    run = 1;
  } else {
    pending.push_back(input[0]);
  }
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint8_t x = input[i];
    bool same = x == input[i - 1];
    if (!repeat_mode && same && (i + 1 == n || input[i + 1] != x)) {
      same = false;
    }
    if ((!repeat_mode && pending.size() == 127) ||
        (repeat_mode && run == 127)) {
      if (repeat_mode) {
        write_repeat();
      } else {
        write_literal();
      }
      repeat_mode = false;
      same = false;
    }
    if (!same) {
      if (repeat_mode) {
        write_repeat();
        repeat_mode = false;
      }
      pending.push_back(x);
    } else if (!repeat_mode) {
      pending.pop_back();
      write_literal();
      repeat_mode = true;
      repeated = x;
      run = 2;
    } else {
      ++run;
    }
  }
  if (repeat_mode) {
    write_repeat();
  } else {
    write_literal();
  }
  return out;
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
