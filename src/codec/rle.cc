#include "codec/rle.h"

#include <cstddef>
#include <cstring>

namespace vorlak {
namespace {

// The encoder never writes a literal block or a repeat block longer than
// this, so its control bytes stay within 0x00..0x7F and 0x82..0xFF.
constexpr std::uint32_t kMaxBlock = 127;
// Control bytes above this value lead repeat blocks.
constexpr std::uint32_t kRepeatBase = 0x80;
// Counts are 16-bit, so the decoder stores at most this many bytes.
constexpr std::uint32_t kMaxCount = 65535;

constexpr std::uint64_t kLowBytes = 0x0101010101010101ull;
constexpr std::uint64_t kLow7Bits = 0x7F7F7F7F7F7F7F7Full;

// Eight bytes from `p` as one word whose lowest byte is p[0], so that the
// lowest marked byte of a mask built from it is the earliest position.
// memcpy keeps the unaligned load free of undefined behaviour.
inline std::uint64_t LoadWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Sets the top bit of every byte of `word` that is zero and clears all
// other bits. Exact for every byte (no borrow runs between bytes), unlike
// the shorter (x - 0x01..) & ~x form.
inline std::uint64_t MarkZeroBytes(std::uint64_t word) {
  return ~(((word & kLow7Bits) + kLow7Bits) | word | kLow7Bits);
}

// Index (0..7) of the lowest nonzero byte of `word`, which is not 0.
inline std::uint32_t LowestNonzeroByte(std::uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<std::uint32_t>(__builtin_ctzll(word)) / 8;
#else
  std::uint32_t index = 0;
  while ((word & 0xFF) == 0) {
    word >>= 8;
    ++index;
  }
  return index;
#endif
}

// The number of bytes from source[begin] on that equal source[begin],
// counting no further than `end` (begin < end).
inline std::uint32_t MeasureRun(const std::uint8_t* source, std::uint32_t begin,
                                std::uint32_t end) {
  const std::uint8_t value = source[begin];
  const std::uint64_t pattern = kLowBytes * value;
  std::uint32_t at = begin + 1;
  for (; at + 8 <= end; at += 8) {
    const std::uint64_t differ = LoadWord(source + at) ^ pattern;
    if (differ != 0) {
      return at + LowestNonzeroByte(differ) - begin;
    }
  }
  while (at < end && source[at] == value) {
    ++at;
  }
  return at - begin;
}

// The first position j in [begin, end) at which three equal bytes start
// (source[j] == source[j + 1] == source[j + 2]), or `end` when there is
// none. REQUIRES: end + 2 <= length, the number of readable source bytes.
inline std::uint32_t FindTriple(const std::uint8_t* source, std::uint32_t begin,
                                std::uint32_t end, std::uint32_t length) {
  std::uint32_t at = begin;
  // Three overlapping loads compare each byte with its two successors for
  // eight starting positions at once.
  for (; at < end && at + 10 <= length; at += 8) {
    const std::uint64_t first = LoadWord(source + at);
    const std::uint64_t second = LoadWord(source + at + 1);
    const std::uint64_t third = LoadWord(source + at + 2);
    const std::uint64_t triples =
        MarkZeroBytes((first ^ second) | (second ^ third));
    if (triples != 0) {
      const std::uint32_t found = at + LowestNonzeroByte(triples);
      return found < end ? found : end;
    }
  }
  for (; at < end; ++at) {
    if (source[at] == source[at + 1] && source[at + 1] == source[at + 2]) {
      return at;
    }
  }
  return end;
}

inline std::uint32_t Smaller(std::uint32_t a, std::uint32_t b) {
  return a < b ? a : b;
}

}  // namespace

// The encoder works block by block rather than byte by byte, with the same
// output as a byte-at-a-time state machine that holds back literal bytes
// until a run of three or a full block closes them:
//  - At the start, two equal bytes open a repeat block; otherwise a literal
//    block opens.
//  - A repeat block takes the whole run of its byte, cut at 127, and is
//    always followed by a literal block (which may be empty).
//  - A literal block opening at s ends at the first j in s..s+125 at which
//    three equal bytes start; it holds s..j-1 (0 to 125 bytes, 0 being the
//    empty block 0x00) and a repeat block opens at j. The search stops at
//    s+125 because a block that reaches 127 bytes is written before the
//    next byte is looked at, so a run starting at s+126 cannot close it.
//    Without such a j the block holds 127 bytes (or the rest of the input)
//    and the next literal block opens behind it.
void RleCompress(const std::uint8_t* source, std::uint16_t length,
                 std::uint8_t* destination, std::uint16_t& count) {
  const std::uint32_t total = length;
  std::uint8_t* out = destination;
  std::uint32_t at = 0;
  bool repeat = total >= 2 && source[0] == source[1];
  // A run of three can only start where two more bytes follow it.
  const std::uint32_t last_triple_end = total >= 2 ? total - 2 : 0;
  while (at < total) {
    if (repeat) {
      const std::uint32_t run =
          MeasureRun(source, at, Smaller(total, at + kMaxBlock));
      out[0] = static_cast<std::uint8_t>(kRepeatBase + run);
      out[1] = source[at];
      out += 2;
      at += run;
      repeat = false;
      continue;
    }
    const std::uint32_t search_end =
        Smaller(last_triple_end, at + kMaxBlock - 1);
    const std::uint32_t triple = at < search_end
                                     ? FindTriple(source, at, search_end, total)
                                     : search_end;
    std::uint32_t literal_end;
    if (triple < search_end) {
      literal_end = triple;
      repeat = true;
    } else {
      literal_end = Smaller(total, at + kMaxBlock);
    }
    const std::uint32_t literal = literal_end - at;
    out[0] = static_cast<std::uint8_t>(literal);
    std::memcpy(out + 1, source + at, literal);
    out += 1 + literal;
    at = literal_end;
  }
  count = static_cast<std::uint16_t>(out - destination);
}

// Each block is checked against the bytes left on both sides before
// anything is stored, so a damaged stream can neither read past `length`
// nor store past the capacity; whatever part of the failing block fits is
// stored, and decoding stops there.
void RleDecompress(const std::uint8_t* source, std::uint16_t length,
                   std::uint8_t* destination, std::uint32_t capacity,
                   std::uint16_t& count) {
  const std::uint32_t room = Smaller(capacity, kMaxCount);
  const std::uint32_t total = length;
  std::uint32_t in = 0;
  std::uint32_t out = 0;
  while (in < total) {
    const std::uint32_t control = source[in++];
    if (control > kRepeatBase) {
      if (in == total) {
        break;  // The repeated byte is missing.
      }
      const std::uint32_t run = control - kRepeatBase;
      const std::uint32_t fit = Smaller(run, room - out);
      std::memset(destination + out, source[in++], fit);
      out += fit;
      if (fit < run) {
        break;
      }
    } else {
      const std::uint32_t present = Smaller(control, total - in);
      const std::uint32_t fit = Smaller(present, room - out);
      std::memcpy(destination + out, source + in, fit);
      out += fit;
      in += fit;
      if (fit < control) {
        break;
      }
    }
  }
  count = static_cast<std::uint16_t>(out);
}

}  // namespace vorlak
