#include "codec/rle.h"

#include <cassert>
#include <cstring>

// The run and triple searches look at 8 positions per step, as 64-bit
// words; blocks are moved with memcpy. (A version with SSE2 vectors, 16
// positions a step, saved no time that a whole run shows, and is gone.)

namespace vorlak {
namespace {

// The most raw bytes that one block written by the encoder stands for,
// literal or repeat, so that its control bytes stay within 0x00..0x7F and
// 0x82..0xFF.
constexpr std::uint32_t kLongestEncodedBlock = 127;
// Control bytes above this value lead repeat blocks.
constexpr std::uint32_t kRepeatBase = 0x80;
// Counts are 16-bit, so the decoder stores at most this many bytes and the
// encoder writes at most this many.
constexpr std::uint32_t kMaxCount = 65535;

// The bytes that a bulk copy or fill moves (see CopyBlock): as many as the
// longest block that the decoder accepts (0x80, a literal block of 128), so
// that one move covers any block. Blocks take this path only where the
// source and the destination have this many bytes left.
constexpr std::uint32_t kBulkMoveSpan = 128;

// Index of the lowest set bit of `bits`. REQUIRES: bits != 0.
inline std::uint32_t LowestSetBit(std::uint64_t bits) {
  assert(bits != 0);
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<std::uint32_t>(__builtin_ctzll(bits));
#else
  std::uint32_t index = 0;
  while ((bits & 1) == 0) {
    bits >>= 1;
    ++index;
  }
  return index;
#endif
}

// A scan step looks at kScanStep positions and marks those it is after;
// FirstMarked gives the offset of the earliest mark. The bytes a step reads
// exist because its caller's loop condition says so; MeasureRun and
// FindTriple assert their ranges once, at entry, rather than every step.

using Marks = std::uint64_t;  // the top bit of byte k marks position k
constexpr std::uint32_t kScanStep = 8;
constexpr std::uint64_t kLowBytes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes from `p` as one word whose lowest byte is p[0], so that the
// lowest marked byte is the earliest position. memcpy keeps the unaligned
// load free of undefined behaviour.
inline std::uint64_t LoadWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Marks the zero bytes of `word`. Only the lowest mark is exact (a borrow
// can mark bytes above a true zero), which is all a search for the
// earliest position needs; with no zero byte the result is 0.
inline Marks MarkZeroBytes(std::uint64_t word) {
  return (word - kLowBytes) & ~word & kHighBits;
}

// Marks each k with p[k] == p[k + 1] == p[k + 2]. Reads p[0..kScanStep + 1].
inline Marks MarkTriples(const std::uint8_t* p) {
  const std::uint64_t first = LoadWord(p);
  const std::uint64_t second = LoadWord(p + 1);
  const std::uint64_t third = LoadWord(p + 2);
  return MarkZeroBytes((first ^ second) | (second ^ third));
}

// Marks each k with p[k] != value (any bit of byte k set).
// Reads p[0..kScanStep - 1].
inline Marks MarkOthers(const std::uint8_t* p, std::uint8_t value) {
  return LoadWord(p) ^ (kLowBytes * value);
}

// REQUIRES: marks != 0.
inline std::uint32_t FirstMarked(Marks marks) {
  assert(marks != 0);
  return LowestSetBit(marks) / 8;
}

// The number of bytes from source[begin] on that equal source[begin],
// counting no further than `end`.
// REQUIRES: begin < end <= length, the number of readable source bytes.
inline std::uint32_t MeasureRun(const std::uint8_t* source, std::uint32_t begin,
                                std::uint32_t end,
                                [[maybe_unused]] std::uint32_t length) {
  assert(begin < end && end <= length);
  const std::uint8_t value = source[begin];
  std::uint32_t at = begin;
  for (; at + kScanStep <= end; at += kScanStep) {
    const Marks others = MarkOthers(source + at, value);
    if (others != 0) {
      return at + FirstMarked(others) - begin;
    }
  }
  if (at < end && end - begin >= kScanStep) {
    // The last step ends at `end`; the positions it shares with the one
    // before are already known to match.
    const std::uint32_t last = end - kScanStep;
    const Marks others = MarkOthers(source + last, value);
    return (others != 0 ? last + FirstMarked(others) : end) - begin;
  }
  while (at < end && source[at] == value) {
    ++at;
  }
  return at - begin;
}

// The first position j in [begin, end) at which three equal bytes start
// (source[j] == source[j + 1] == source[j + 2]), or `end` when there is
// none. When a scan step found it, `step_marks` and `step_at` are set to
// that step's marks and where it starts; otherwise they are left alone.
// REQUIRES: begin < end and end + 2 <= length, the number of readable
// source bytes.
inline std::uint32_t FindTriple(const std::uint8_t* source, std::uint32_t begin,
                                std::uint32_t end, std::uint32_t length,
                                Marks& step_marks, std::uint32_t& step_at) {
  assert(begin < end && end + 2 <= length);
  std::uint32_t at = begin;
  // The scan may look past `end` (never past `length`) and clamps what it
  // finds there.
  for (; at < end && at + kScanStep + 2 <= length; at += kScanStep) {
    const Marks triples = MarkTriples(source + at);
    if (triples != 0) {
      step_marks = triples;
      step_at = at;
      const std::uint32_t found = at + FirstMarked(triples);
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

// Where runs of two and three bytes alternate, every block is a few bytes
// long and the next one starts where it ends; a search per block would put
// a load and a scan on that path each time. So when the run of a triple
// that a scan step found ends within the step, the encoder takes the
// triples of up to kWindow positions as one word and reads the blocks
// after it off that word with bit operations, as far as the word tells.
constexpr std::uint32_t kWindow = 64;
static_assert(kWindow % kScanStep == 0, "whole scan steps fill the window");

// `marks` from MarkTriples(p) as bit k exactly where p[k] == p[k + 1] ==
// p[k + 2], for k < kScanStep. Reads p[0..kScanStep + 1], like the scan
// step that made `marks`.
inline std::uint64_t ExactTriples(const std::uint8_t* p, Marks marks) {
  (void)marks;
  std::uint64_t exact = 0;
  for (std::uint32_t k = 0; k < kScanStep; ++k) {
    if (p[k] == p[k + 1] && p[k + 1] == p[k + 2]) {
      exact |= std::uint64_t{1} << k;
    }
  }
  return exact;
}

// Whether the first run of set bits in `exact` (not 0, bits below kScanStep
// only) ends before the last bit of the step: adding its lowest bit carries
// out of the step only when the run reaches that far.
inline bool FirstRunEndsInStep(std::uint64_t exact) {
  return exact + (exact & (~exact + 1)) < (std::uint64_t{1} << kScanStep);
}

// Copies the `size` bytes of a block, and possibly more up to
// kBulkMoveSpan: 16 bytes when size <= 16, else 128. Fixed lengths need no
// loop whose exit depends on the size, and the moves go in address order,
// which some compilers do not keep for one large fixed-size memcpy.
// REQUIRES: size <= kBulkMoveSpan. Reads kBulkMoveSpan bytes at `from` and
// writes as many at `to`: the callers take this path only where both exist.
inline void CopyBlock(std::uint8_t* to, const std::uint8_t* from,
                      std::uint32_t size) {
  assert(size <= kBulkMoveSpan);
  std::memcpy(to, from, 16);
  if (size > 16) {
    std::memcpy(to + 16, from + 16, kBulkMoveSpan - 16);
  }
}

// Stores `size` copies of `value` the same way as CopyBlock.
// REQUIRES: size <= kBulkMoveSpan. Writes kBulkMoveSpan bytes at `to`: the
// callers take this path only where they exist.
inline void FillBlock(std::uint8_t* to, std::uint8_t value,
                      std::uint32_t size) {
  assert(size <= kBulkMoveSpan);
  std::memset(to, value, 16);
  if (size > 16) {
    std::memset(to + 16, value, kBulkMoveSpan - 16);
  }
}

// `value`, or `limit` where value is larger.
inline std::uint32_t AtMost(std::uint32_t value, std::uint32_t limit) {
  return value < limit ? value : limit;
}

// Decodes the block at source[in], storing at destination[out], and
// advances both. Checks the block against the `total` source bytes and
// the `room` destination bytes before storing anything: whatever part of a
// block that does not fit is stored, and the result is false, which ends
// decoding. A repeat block without its value stores nothing.
// REQUIRES: in < total and out <= room.
bool DecodeBlockExactly(const std::uint8_t* source, std::uint32_t total,
                        std::uint8_t* destination, std::uint32_t room,
                        std::uint32_t& in, std::uint32_t& out) {
  assert(in < total && out <= room);
  const std::uint32_t control = source[in++];
  std::uint32_t size;
  std::uint32_t fit;
  if (control > kRepeatBase) {
    if (in == total) {
      return false;
    }
    size = control - kRepeatBase;
    fit = AtMost(size, room - out);
    if (fit > 0) {
      std::memset(destination + out, source[in], fit);
    }
    ++in;
  } else {
    size = control;
    fit = AtMost(AtMost(size, total - in), room - out);
    if (fit > 0) {
      std::memcpy(destination + out, source + in, fit);
    }
    in += fit;
  }
  out += fit;
  return fit == size;
}

// Packs one input block by block (the rules are at RleCompress). It holds
// where the next block starts in the source, how much of the destination
// is written, and which kind of block opens next.
class Encoder {
 public:
  Encoder(const std::uint8_t* source, std::uint32_t total,
          std::uint8_t* destination)
      : source_(source),
        total_(total),
        bound_(RleWorstCase(total)),
        last_triple_end_(total >= 2 ? total - 2 : 0),
        destination_(destination),
        repeat_(total >= 2 && source[0] == source[1]) {}

  // Packs the whole input; returns the number of packed bytes.
  std::uint32_t Run() {
    while (at_ < total_) {
      if (repeat_) {
        WriteRepeat(MeasureRun(
            source_, at_, AtMost(total_, at_ + kLongestEncodedBlock), total_));
      } else {
        WriteLiteralBlock();
      }
    }
    return written_;
  }

 private:
  // The repeat block of the `run` bytes at at_; a literal block follows.
  void WriteRepeat(std::uint32_t run) {
    destination_[written_] = static_cast<std::uint8_t>(kRepeatBase + run);
    destination_[written_ + 1] = source_[at_];
    written_ += 2;
    at_ += run;
    repeat_ = false;
  }

  // The literal block of the bytes from at_ up to `literal_end`. It is
  // copied as a whole span where both the source and the destination
  // (RleWorstCase bytes) have the room; the bytes beyond the block are
  // overwritten by the blocks after it.
  void WriteLiteral(std::uint32_t literal_end) {
    const std::uint32_t literal = literal_end - at_;
    destination_[written_] = static_cast<std::uint8_t>(literal);
    if (at_ + kBulkMoveSpan <= total_ &&
        written_ + 1 + kBulkMoveSpan <= bound_) {
      CopyBlock(destination_ + written_ + 1, source_ + at_, literal);
    } else {
      std::memcpy(destination_ + written_ + 1, source_ + at_, literal);
    }
    written_ += 1 + literal;
    at_ = literal_end;
  }

  // The literal block that opens at at_: up to the first triple within
  // reach, where a repeat block opens, or else a full block. When a scan
  // step found that triple and its run ends within the step, the blocks
  // after it are read off the triples around it (WriteBlocksOffWindow).
  void WriteLiteralBlock() {
    const std::uint32_t search_end =
        AtMost(last_triple_end_, at_ + kLongestEncodedBlock - 1);
    Marks step_marks = 0;
    std::uint32_t step_at = 0;
    const std::uint32_t triple =
        at_ < search_end
            ? FindTriple(source_, at_, search_end, total_, step_marks, step_at)
            : search_end;
    if (triple >= search_end) {
      WriteLiteral(AtMost(total_, at_ + kLongestEncodedBlock));
      return;
    }
    WriteLiteral(triple);
    repeat_ = true;
    if (step_marks == 0) {
      return;
    }
    // The triple at at_ was found by a scan step, whose triples are all
    // at or after it.
    const std::uint64_t marks = ExactTriples(source_ + step_at, step_marks);
    if (FirstRunEndsInStep(marks)) {
      WriteBlocksOffWindow(marks, step_at);
    }
  }

  // The triples of the scan steps from `base` on as one word, bit k for
  // position base + k, k < `covered`: `first`, the exact marks of the step
  // at base, then whole steps while the window and the source have them.
  std::uint64_t TriplesWindow(std::uint64_t first, std::uint32_t base,
                              std::uint32_t& covered) const {
    std::uint64_t marks = first;
    covered = kScanStep;
    while (covered < kWindow && base + covered + kScanStep + 2 <= total_) {
      const std::uint8_t* step = source_ + base + covered;
      marks |= ExactTriples(step, MarkTriples(step)) << covered;
      covered += kScanStep;
    }
    return marks;
  }

  // Blocks off the window while it holds them: each pass starts at a
  // triple inside it. Triples at k..k + r - 1 and none at k + r make a run
  // of exactly r + 2 bytes, at most kWindow + 1, so never cut; the first
  // triple after it, inside the window, ends the literal block after it
  // (within kLongestEncodedBlock - 1 bytes and before last_triple_end_,
  // since the window lies kScanStep + 2 bytes or more before the end).
  // Whatever the window cannot tell is left to Run, with repeat_ saying
  // which block comes next.
  void WriteBlocksOffWindow(std::uint64_t first, std::uint32_t base) {
    std::uint32_t covered = 0;
    const std::uint64_t marks = TriplesWindow(first, base, covered);
    for (;;) {
      const std::uint64_t from = marks >> (at_ - base);
      if (~from == 0) {
        return;
      }
      const std::uint32_t triples = LowestSetBit(~from);
      if (at_ - base + triples >= covered) {
        return;
      }
      WriteRepeat(triples + 2);
      if (at_ - base >= covered) {
        return;
      }
      const std::uint64_t ahead = marks >> (at_ - base);
      if (ahead == 0) {
        return;
      }
      WriteLiteral(at_ + LowestSetBit(ahead));
      repeat_ = true;
    }
  }

  const std::uint8_t* const source_;
  const std::uint32_t total_;
  const std::uint32_t bound_;
  // A run of three can only start where two more bytes follow it.
  const std::uint32_t last_triple_end_;
  std::uint8_t* const destination_;
  std::uint32_t written_ = 0;
  std::uint32_t at_ = 0;
  // Whether the block at at_ is a repeat block.
  bool repeat_;
};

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
  assert(RleWorstCase(length) <= kMaxCount);
  Encoder encoder(source, length, destination);
  count = static_cast<std::uint16_t>(encoder.Run());
}

// Where the destination has 128 bytes of room left and the source holds
// the whole block (for a literal block, 128 bytes after its control byte),
// the block is copied or filled as a whole span, running over into the
// rest of the destination. The callers leave 128 bytes of room beyond a
// valid stream's output, so for such a stream only literal blocks within
// the last 128 source bytes take the exact path.
void RleDecompress(const std::uint8_t* source, std::uint16_t length,
                   std::uint8_t* destination, std::uint32_t capacity,
                   std::uint16_t& count) {
  const std::uint32_t room = AtMost(capacity, kMaxCount);
  const std::uint32_t total = length;
  std::uint32_t in = 0;
  std::uint32_t out = 0;
  while (in < total) {
    // Far from both ends every block takes the whole-span path, and the
    // loop checks the ends once per block rather than once per kind.
    while (in + 1 + kBulkMoveSpan <= total && out + kBulkMoveSpan <= room) {
      const std::uint32_t control = source[in];
      if (control > kRepeatBase) {
        FillBlock(destination + out, source[in + 1], control - kRepeatBase);
        out += control - kRepeatBase;
        in += 2;
      } else {
        CopyBlock(destination + out, source + in + 1, control);
        out += control;
        in += 1 + control;
      }
    }
    if (in >= total) {
      break;
    }
    const std::uint32_t control = source[in];
    if (out + kBulkMoveSpan <= room) {
      if (control > kRepeatBase) {
        if (in + 2 <= total) {
          FillBlock(destination + out, source[in + 1], control - kRepeatBase);
          out += control - kRepeatBase;
          in += 2;
          continue;
        }
      } else if (in + 1 + kBulkMoveSpan <= total) {
        CopyBlock(destination + out, source + in + 1, control);
        out += control;
        in += 1 + control;
        continue;
      }
    }
    if (!DecodeBlockExactly(source, total, destination, room, in, out)) {
      break;
    }
  }
  count = static_cast<std::uint16_t>(out);
}

}  // namespace vorlak
