// The packing and unpacking algorithms one byte at a time, as references
// for the block-level codec in its unit tests and fuzz targets. Free of
// GoogleTest, so that the fuzz targets can use it too.
#ifndef VORLAK_TESTS_TESTING_RLE_REFERENCE_H_
#define VORLAK_TESTS_TESTING_RLE_REFERENCE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlak {
namespace rle_reference {

// The packing algorithm one byte at a time, as the encoder's reference:
// literal bytes are held back until a run of three (two at the very start)
// or a full block of 127 closes them; repeat blocks are cut at 127.
inline std::vector<std::uint8_t> ReferenceCompress(const std::uint8_t* input,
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

// One byte at a time, storing while room and source last: a literal block
// keeps what is present and fits, a repeat block without its value stores
// nothing, and decoding ends at the first block that does not fit whole.
inline std::vector<std::uint8_t> ReferenceDecompress(const std::uint8_t* source,
                                                     std::size_t length,
                                                     std::uint32_t capacity) {
  const std::size_t room = capacity < 65535 ? capacity : 65535;
  std::vector<std::uint8_t> out;
  std::size_t in = 0;
  while (in < length) {
    const unsigned control = source[in++];
    if (control > 0x80) {
      if (in == length) {
        break;
      }
      const std::uint8_t value = source[in++];
      for (unsigned k = 0; k < control - 0x80; ++k) {
        if (out.size() == room) {
          return out;
        }
        out.push_back(value);
      }
    } else {
      for (unsigned k = 0; k < control; ++k) {
        if (in == length || out.size() == room) {
          return out;
        }
        out.push_back(source[in++]);
      }
    }
  }
  return out;
}

}  // namespace rle_reference
}  // namespace vorlak

#endif  // VORLAK_TESTS_TESTING_RLE_REFERENCE_H_
