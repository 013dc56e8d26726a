#include "codec/rle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#define VORLAK_HAVE_GUARD_PAGE 1
#else
#define VORLAK_HAVE_GUARD_PAGE 0
#endif

#include "testing/pictures.h"
#include "testing/rle_reference.h"

namespace vorlak {
namespace {

// The codec works on unsigned bytes; the kit's pictures are strings
// (ByteVector converts them).
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPictureSize = 11138;
constexpr std::uint32_t kAddCapacity = 64000;
constexpr std::uint32_t kExtraLiteralRoom = 128;
constexpr std::uint8_t kGuard = 0xEE;
constexpr std::size_t kGuardSize = 64;

static_assert(RleWorstCase(0) == 0, "nothing packs into nothing");
static_assert(RleWorstCase(1) == 2, "one byte needs one control byte");
static_assert(RleWorstCase(127) == 128, "127 bytes fit one literal block");
static_assert(RleWorstCase(128) == 130, "128 bytes need two literal blocks");
static_assert(RleWorstCase(kPictureSize) == 11226, "bound of one picture");
static_assert(RleWorstCase(65023) == 65535, "largest input with 16-bit count");

Bytes ReferenceCompress(const Bytes& input) {
  return rle_reference::ReferenceCompress(input.data(), input.size());
}

Bytes ReferenceDecompress(const Bytes& source, std::size_t length,
                          std::uint32_t capacity) {
  return rle_reference::ReferenceDecompress(source.data(), length, capacity);
}

Bytes Repeat(std::uint8_t value, std::size_t times) {
  return Bytes(times, value);
}

// The bytes first, first + 1, ..., last.
Bytes Ascending(std::uint8_t first, std::uint8_t last) {
  Bytes out;
  for (unsigned v = first; v <= last; ++v) {
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Bytes Alternating(std::size_t n, std::uint8_t a, std::uint8_t b) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = i % 2 == 0 ? a : b;
  }
  return out;
}

// Packs the `length` bytes at `source` into a destination of exactly
// RleWorstCase bytes followed by guard bytes, and fails the test if the
// encoder writes past the bound.
Bytes Compress(const std::uint8_t* source, std::size_t length) {
  const std::size_t bound = RleWorstCase(static_cast<std::uint32_t>(length));
  Bytes destination(bound + kGuardSize, kGuard);
  std::uint16_t count = 0xBEEF;
  RleCompress(source, static_cast<std::uint16_t>(length), destination.data(),
              count);
  EXPECT_LE(count, bound);
  for (std::size_t i = bound; i < destination.size(); ++i) {
    EXPECT_EQ(destination[i], kGuard) << "store past the bound at " << i;
  }
  destination.resize(count);
  return destination;
}

// `input` alone in a buffer of exactly its length, so that a sanitizer
// build also catches a read past it.
Bytes Compress(const Bytes& input) {
  return Compress(input.data(), input.size());
}

struct Decoded {
  Bytes stored;  // destination[0, count)
  std::uint16_t count;
};

// Unpacks the first `length` bytes of `source` into a destination of
// `capacity` bytes followed by guard bytes, and fails the test if the
// decoder stores past the capacity.
Decoded Decompress(const Bytes& source, std::size_t length,
                   std::uint32_t capacity) {
  Bytes destination(capacity + kGuardSize, kGuard);
  std::uint16_t count = 0xBEEF;
  RleDecompress(source.data(), static_cast<std::uint16_t>(length),
                destination.data(), capacity, count);
  for (std::size_t i = capacity; i < destination.size(); ++i) {
    EXPECT_EQ(destination[i], kGuard) << "store past the capacity at " << i;
  }
  EXPECT_LE(count, capacity);
  destination.resize(count < capacity ? count : capacity);
  return {destination, count};
}

Decoded Decompress(const Bytes& packed, std::uint32_t capacity) {
  return Decompress(packed, packed.size(), capacity);
}

// The rules every encoder output keeps: no control byte 0x80 or 0x81, no
// leading empty block, every empty block followed by a repeat block of 2 or
// more, and the stream ends exactly at the end of a block.
void ExpectFormatRules(const Bytes& packed) {
  std::size_t at = 0;
  while (at < packed.size()) {
    const std::uint8_t control = packed[at];
    ASSERT_NE(control, 0x80) << "at " << at;
    ASSERT_NE(control, 0x81) << "at " << at;
    if (control == 0x00) {
      ASSERT_NE(at, 0u) << "stream opens with an empty block";
      ASSERT_LT(at + 1, packed.size()) << "empty block ends the stream";
      ASSERT_GE(packed[at + 1], 0x82) << "empty block before literal at " << at;
    }
    at += control > 0x80 ? 2 : 1 + control;
  }
  ASSERT_EQ(at, packed.size()) << "last block cut short";
}

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) {
      out += ' ';
    }
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

struct WorkedExample {
  const char* what;
  Bytes input;
  Bytes packed;
};

std::vector<WorkedExample> WorkedExamples() {
  const Bytes a1 = {0x41};
  const Bytes literal_127 = Ascending(0x01, 0x7F);
  return {
      {"a single byte", {0x41}, {0x01, 0x41}},
      {"two equal bytes only", {0x41, 0x41}, {0x82, 0x41}},
      {"all bytes distinct: one literal block",
       {0x41, 0x42, 0x43, 0x44, 0x45},
       {0x05, 0x41, 0x42, 0x43, 0x44, 0x45}},
      {"alternating bytes stay literal",
       {0x41, 0x42, 0x41, 0x42, 0x41, 0x42},
       {0x06, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42}},
      {"a pair inside the data stays literal",
       {0x41, 0x42, 0x42, 0x43},
       {0x04, 0x41, 0x42, 0x42, 0x43}},
      {"a pair at the start is a repeat block",
       {0x41, 0x41, 0x42},
       {0x82, 0x41, 0x01, 0x42}},
      {"a run of three inside the data",
       {0x41, 0x42, 0x42, 0x42, 0x43},
       {0x01, 0x41, 0x83, 0x42, 0x01, 0x43}},
      {"a run at the end",
       {0x41, 0x42, 0x43, 0x43, 0x43},
       {0x02, 0x41, 0x42, 0x83, 0x43}},
      {"a run at the start",
       Join({Repeat(0x41, 3), {0x58}, Repeat(0x41, 3)}),
       {0x83, 0x41, 0x01, 0x58, 0x83, 0x41}},
      {"a run right after a run: the empty block between them",
       Join({Repeat(0x41, 4), Repeat(0x42, 4)}),
       {0x84, 0x41, 0x00, 0x84, 0x42}},
      {"the longest repeat block",
       Join({{0x42}, Repeat(0x41, 127)}),
       {0x01, 0x42, 0xFF, 0x41}},
      {"a run of 128", Repeat(0x41, 128), {0xFF, 0x41, 0x01, 0x41}},
      {"a run of 129", Repeat(0x41, 129), {0xFF, 0x41, 0x02, 0x41, 0x41}},
      {"a run of 130", Repeat(0x41, 130), {0xFF, 0x41, 0x00, 0x83, 0x41}},
      {"127 + 127 + 46",
       Repeat(0x41, 300),
       {0xFF, 0x41, 0x00, 0xFF, 0x41, 0x00, 0xAE, 0x41}},
      {"the rest of a run opens a literal block that later bytes join",
       Join({Repeat(0x41, 128), {0x42, 0x43}}),
       {0xFF, 0x41, 0x03, 0x41, 0x42, 0x43}},
      {"the longest literal block", literal_127, Join({{0x7F}, literal_127})},
      {"128 distinct bytes: a full block and a block of one",
       Join({literal_127, {0x80}}), Join({{0x7F}, literal_127, {0x01, 0x80}})},
      {"the full-block rule cuts the run",
       Join({Ascending(0x01, 0x7E), Repeat(0x41, 3)}),
       Join({{0x7F}, Ascending(0x01, 0x7E), {0x41, 0x02, 0x41, 0x41}})},
      {"a run right after a full literal block",
       Join({literal_127, Repeat(0x41, 3)}),
       Join({{0x7F}, literal_127, {0x00, 0x83, 0x41}})},
  };
}

// Catches any departure from the packing rules that stored libraries
// depend on: a different block boundary changes Clen and the stored bytes.
TEST(RleCompress, MatchesEveryWorkedExample) {
  for (const WorkedExample& row : WorkedExamples()) {
    SCOPED_TRACE(row.what);
    const Bytes packed = Compress(row.input);
    EXPECT_EQ(Hex(packed), Hex(row.packed));
    EXPECT_EQ(Hex(ReferenceCompress(row.input)), Hex(row.packed))
        << "the reference state machine itself is wrong";
  }
}

TEST(RleDecompress, RestoresEveryWorkedExample) {
  for (const WorkedExample& row : WorkedExamples()) {
    SCOPED_TRACE(row.what);
    const std::uint32_t size = static_cast<std::uint32_t>(row.input.size());
    const Decoded decoded = Decompress(row.packed, size);
    EXPECT_EQ(decoded.count, size);
    EXPECT_EQ(Hex(decoded.stored), Hex(row.input));
  }
}

// A picture of one value: the repeat blocks are cut at 127 and each
// continuation after a full repeat block starts with an empty block.
TEST(RleCompress, PacksSingleValuePictureInto263Bytes) {
  Bytes expected = {0xFF, 0x5A};
  for (int i = 0; i < 86; ++i) {
    expected.insert(expected.end(), {0x00, 0xFF, 0x5A});
  }
  expected.insert(expected.end(), {0x00, 0xD9, 0x5A});
  ASSERT_EQ(expected.size(), 263u);
  EXPECT_EQ(Compress(Repeat(0x5A, kPictureSize)), expected);
}

// An empty input is an empty stream, and count is reset rather than left.
TEST(RleCompress, EmptyInputGivesEmptyStream) {
  std::uint8_t source = 0x41;
  std::uint8_t destination[4] = {kGuard, kGuard, kGuard, kGuard};
  std::uint16_t count = 0xBEEF;
  RleCompress(&source, 0, destination, count);
  EXPECT_EQ(count, 0);
  for (std::uint8_t b : destination) {
    EXPECT_EQ(b, kGuard);
  }
}

// Catches block-boundary slips near the 127-byte limits and the run
// look-ahead: a run of every length 1..300 behind a literal prefix of every
// length 0..130 (so at every offset inside and just past a full block),
// followed by nothing, by distinct bytes, or by a pair of the run's value.
TEST(RleCompress, MatchesReferenceForRunsAtEveryOffset) {
  const Bytes tails[] = {{}, {0x01, 0x02, 0x03}, {0x02, 0x41, 0x41}};
  for (std::size_t prefix = 0; prefix <= 130; ++prefix) {
    Bytes head;
    for (std::size_t i = 0; i < prefix; ++i) {
      // Distinct neighbours and never 0x41, so the prefix stays literal.
      head.push_back(static_cast<std::uint8_t>(0x80 + i % 100));
    }
    for (std::size_t run = 1; run <= 300; ++run) {
      for (const Bytes& tail : tails) {
        const Bytes input = Join({head, Repeat(0x41, run), tail});
        SCOPED_TRACE("prefix " + std::to_string(prefix) + ", run " +
                     std::to_string(run) + ", tail " + Hex(tail));
        ASSERT_EQ(Hex(Compress(input)), Hex(ReferenceCompress(input)));
      }
    }
  }
}

// Two runs back to back, so the second one starts right after a repeat
// block of every length, including the cut at 127 and 254.
TEST(RleCompress, MatchesReferenceForRunAfterRun) {
  for (std::size_t first = 1; first <= 260; ++first) {
    for (std::size_t second = 1; second <= 260; second += 1 + second / 16) {
      const Bytes input =
          Join({{0x01}, Repeat(0x41, first), Repeat(0x42, second), {0x03}});
      SCOPED_TRACE("runs " + std::to_string(first) + " and " +
                   std::to_string(second));
      ASSERT_EQ(Hex(Compress(input)), Hex(ReferenceCompress(input)));
    }
  }
}

struct InputKind {
  const char* what;
  Bytes (*make)(std::size_t n, std::uint64_t seed);
};

const InputKind kInputKinds[] = {
    {"random bytes",
     [](std::size_t n, std::uint64_t seed) {
       return ByteVector(RandomBytes(n, seed));
     }},
    {"a single value",
     [](std::size_t n, std::uint64_t seed) {
       return Repeat(static_cast<std::uint8_t>(seed), n);
     }},
    {"alternating bytes",
     [](std::size_t n, std::uint64_t seed) {
       return Alternating(n, static_cast<std::uint8_t>(seed), 0x3C);
     }},
    {"runs of 126 to 131",
     [](std::size_t n, std::uint64_t seed) {
       return ByteVector(Runs(n, 126, 131, seed));
     }},
    {"runs of 1 to 300",
     [](std::size_t n, std::uint64_t seed) {
       return ByteVector(Runs(n, 1, 300, seed));
     }},
    {"pairs and triples",
     [](std::size_t n, std::uint64_t seed) {
       return ByteVector(Runs(n, 2, 3, seed));
     }},
    // Short runs of every kind, many crossing the encoder's word of
    // triples at its edges.
    {"runs of 1 to 6",
     [](std::size_t n, std::uint64_t seed) {
       return ByteVector(Runs(n, 1, 6, seed));
     }},
    {"two-value noise",
     [](std::size_t n, std::uint64_t seed) {
       return ByteVector(TwoValueNoise(n, seed));
     }},
};

// Lengths around the block limits, the picture size, and seeded others.
std::vector<std::size_t> RoundTripLengths() {
  std::vector<std::size_t> lengths = {
      1,   2,   3,   4,   5,   125, 126, 127,  128,   129,
      130, 253, 254, 255, 256, 381, 382, 1000, 11137, kPictureSize};
  SplitMix rng(7);
  for (int i = 0; i < 24; ++i) {
    lengths.push_back(1 + rng.Below(kPictureSize));
  }
  return lengths;
}

// Decoding what the encoder made gives back the input with count = N, in
// the capacities the callers use; the output keeps the format rules, stays
// within the bound and equals the reference.
TEST(RleRoundTrip, RestoresSeededInputs) {
  const std::vector<std::size_t> lengths = RoundTripLengths();
  for (const InputKind& kind : kInputKinds) {
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const std::size_t n = lengths[i];
      const Bytes input = kind.make(n, 1000 + i);
      SCOPED_TRACE(std::string(kind.what) + ", " + std::to_string(n) +
                   " bytes");
      const Bytes packed = Compress(input);
      ASSERT_EQ(packed, ReferenceCompress(input));
      ExpectFormatRules(packed);
      const std::uint32_t size = static_cast<std::uint32_t>(n);
      for (std::uint32_t capacity :
           {size, size + kExtraLiteralRoom, kAddCapacity}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        const Decoded decoded = Decompress(packed, capacity);
        EXPECT_EQ(decoded.count, n);
        EXPECT_TRUE(decoded.stored == input);
      }
    }
  }
}

// Same picture, same bytes: a second call must not see state left behind
// by the first, including after an input that ended in a literal block.
TEST(RleCompress, GivesSameBytesOnEveryCall) {
  const Bytes first = ByteVector(RandomBytes(kPictureSize, 1));
  const Bytes second = ByteVector(Runs(kPictureSize, 1, 300, 2));
  const Bytes packed = Compress(second);
  Compress(first);
  EXPECT_EQ(Compress(second), packed);
}

// The encoder reads no byte past its input, not even where its word of
// triples ends at the input's end. A read of the byte behind an input that
// ends in a pair, where that byte equals the pair, would see a run of three
// and pack the end otherwise (in as many bytes): so each input is packed
// inside a larger buffer that holds that byte after it, and must pack as
// the reference packs the input alone. Short runs at every length up to a
// few words of triples put the end at every offset of the encoder's scan
// steps and words.
TEST(RleCompress, ReadsNothingPastItsInput) {
  const std::size_t kFollowing = 64;
  for (const InputKind& kind : kInputKinds) {
    for (std::size_t n = 3; n <= 320; ++n) {
      for (std::uint64_t seed = 0; seed < 4; ++seed) {
        Bytes buffer = kind.make(n, seed);
        // The input ends in a pair, not in a run of three, and the bytes
        // after it continue the pair's value.
        const std::uint8_t last = buffer[n - 2];
        buffer[n - 1] = last;
        if (buffer[n - 3] == last) {
          buffer[n - 3] = static_cast<std::uint8_t>(last ^ 0x55);
        }
        buffer.insert(buffer.end(), kFollowing, last);
        SCOPED_TRACE(std::string(kind.what) + ", " + std::to_string(n) +
                     " bytes, seed " + std::to_string(seed));
        ASSERT_EQ(Hex(Compress(buffer.data(), n)),
                  Hex(rle_reference::ReferenceCompress(buffer.data(), n)));
      }
    }
  }
}

#if VORLAK_HAVE_GUARD_PAGE
// Room for inputs of up to `most` bytes that end right before a page that
// may not be touched (PROT_NONE): a read of even one byte past an input
// placed there stops the process (SIGSEGV or SIGBUS), where a read into a
// larger buffer, or into what the allocator rounds a block up to, passes
// unseen in a build without a sanitizer.
class GuardedInput {
 public:
  explicit GuardedInput(std::size_t most) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    room_ = (most + page_ - 1) / page_ * page_;
    void* mapped = mmap(nullptr, room_ + page_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      return;
    }
    base_ = static_cast<std::uint8_t*>(mapped);
    if (mprotect(base_ + room_, page_, PROT_NONE) != 0) {
      munmap(base_, room_ + page_);
      base_ = nullptr;
    }
  }
  ~GuardedInput() {
    if (base_ != nullptr) {
      munmap(base_, room_ + page_);
    }
  }
  GuardedInput(const GuardedInput&) = delete;
  GuardedInput& operator=(const GuardedInput&) = delete;

  bool ready() const { return base_ != nullptr; }

  // Copies `input` so that its last byte is the last before the guard
  // page; returns where it starts. REQUIRES: ready(), input.size() <= most.
  const std::uint8_t* Place(const Bytes& input) {
    std::uint8_t* at = base_ + room_ - input.size();
    std::copy(input.begin(), input.end(), at);
    return at;
  }

 private:
  std::size_t page_ = 0;
  std::size_t room_ = 0;
  std::uint8_t* base_ = nullptr;
};

// What the child packs at the moment, for the message of a crash.
char GuardedWhat[160];

extern "C" void ReportReadPastTheInput(int) {
  static const char kLead[] = "read past the input: ";
  ssize_t ignored = write(STDERR_FILENO, kLead, sizeof kLead - 1);
  ignored = write(STDERR_FILENO, GuardedWhat, std::strlen(GuardedWhat));
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  _exit(3);
}

// Packs `input` of kind `what` placed right before the guard page.
void PackBeforeTheGuard(GuardedInput& guarded, const char* what,
                        const Bytes& input) {
  std::snprintf(GuardedWhat, sizeof GuardedWhat, "%s, %zu bytes", what,
                input.size());
  Bytes destination(RleWorstCase(static_cast<std::uint32_t>(input.size())));
  std::uint16_t count = 0;
  RleCompress(guarded.Place(input), static_cast<std::uint16_t>(input.size()),
              destination.data(), count);
}

// The child's work: every kind of input at every length up to a few
// blocks, at the picture size and at the largest length, and a run
// followed by literal bytes of every length (the run packs small, so that
// the destination has room for the bulk copy of the literal blocks at the
// input's end). Ends the process with 0, or 3 where a read went past an
// input, naming it.
[[noreturn]] void PackEveryInputBeforeAGuardPage() {
  constexpr std::size_t kLongest = 65023;
  {
    GuardedInput guarded(kLongest);
    if (!guarded.ready()) {
      std::fprintf(stderr, "no guard page could be mapped\n");
      std::exit(2);
    }
    struct sigaction report = {};
    report.sa_handler = ReportReadPastTheInput;
    sigaction(SIGSEGV, &report, nullptr);
    sigaction(SIGBUS, &report, nullptr);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 640; ++n) {
      lengths.push_back(n);
    }
    for (std::size_t n :
         {std::size_t{kPictureSize - 1}, std::size_t{kPictureSize}, kLongest}) {
      lengths.push_back(n);
    }
    for (const InputKind& kind : kInputKinds) {
      for (std::size_t n : lengths) {
        for (std::uint64_t seed = 0; seed < 2; ++seed) {
          PackBeforeTheGuard(guarded, kind.what, kind.make(n, seed));
        }
      }
    }
    for (std::size_t run : {std::size_t{2}, std::size_t{130}}) {
      for (std::size_t tail = 0; tail <= 400; ++tail) {
        PackBeforeTheGuard(
            guarded, "a run, then literal bytes",
            Join({Repeat(0x41, run), ByteVector(RandomBytes(tail, tail))}));
      }
    }
  }
  std::exit(0);
}
#endif  // VORLAK_HAVE_GUARD_PAGE

// The encoder reads nothing past its input, shown where nothing lies
// behind it: each input ends right before a guard page, in a child
// process (a death test's), so that a read past it fails this test, with
// the input named, rather than ending the test program.
TEST(RleCompressDeathTest, ReadsNothingPastAGuardPage) {
#if !VORLAK_HAVE_GUARD_PAGE
  GTEST_SKIP() << "guard pages need mmap and mprotect (POSIX)";
#else
  EXPECT_EXIT(PackEveryInputBeforeAGuardPage(), ::testing::ExitedWithCode(0),
              "");
#endif
}

// Input with no three equal bytes in a row and b2 != b1 is all literal and
// meets the bound exactly; a wrong cut of full blocks would exceed it.
TEST(RleCompress, WorstCaseInputMeetsTheBoundExactly) {
  for (std::size_t n : {std::size_t{1}, std::size_t{127}, std::size_t{128},
                        std::size_t{kPictureSize}, std::size_t{65023}}) {
    SCOPED_TRACE(n);
    // 00 01 01 02 02 ...: pairs but never three equal bytes.
    Bytes input(n);
    for (std::size_t i = 0; i < n; ++i) {
      input[i] = static_cast<std::uint8_t>((i + 1) / 2);
    }
    const std::uint32_t size = static_cast<std::uint32_t>(n);
    const Bytes packed = Compress(input);
    EXPECT_EQ(packed.size(), RleWorstCase(size));
    const Decoded decoded = Decompress(packed, size);
    EXPECT_EQ(decoded.count, n);
    EXPECT_TRUE(decoded.stored == input);
  }
}

// No picture packs larger than 11226 bytes, whatever its content.
TEST(RleCompress, PicturesStayWithin11226Bytes) {
  for (const InputKind& kind : kInputKinds) {
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(std::string(kind.what) + ", seed " + std::to_string(seed));
      EXPECT_LE(Compress(kind.make(kPictureSize, seed)).size(), 11226u);
    }
  }
}

struct DecodeCase {
  const char* what;
  Bytes packed;
  Bytes raw;
};

// Control values the encoder never writes must still decode as described.
TEST(RleDecompress, AcceptsEveryControlValue) {
  const Bytes block_128 = ByteVector(RandomBytes(128, 5));
  const DecodeCase cases[] = {
      {"0x80 is a literal block of 128 bytes", Join({{0x80}, block_128}),
       block_128},
      {"0x81 is a repeat block of one byte", {0x81, 0x41}, {0x41}},
      {"0xFF is a repeat block of 127 bytes", {0xFF, 0x41}, Repeat(0x41, 127)},
      {"0x82 is a repeat block of two bytes", {0x82, 0x00}, {0x00, 0x00}},
      {"empty blocks only decode to nothing", {0x00, 0x00, 0x00}, {}},
      {"length 0 decodes to nothing", {}, {}},
      {"0x81 between literal blocks",
       {0x01, 0x41, 0x81, 0x42, 0x02, 0x43, 0x44},
       {0x41, 0x42, 0x43, 0x44}},
      {"empty blocks anywhere",
       {0x00, 0x01, 0x41, 0x00, 0x00, 0x83, 0x42, 0x00},
       {0x41, 0x42, 0x42, 0x42}},
  };
  for (const DecodeCase& row : cases) {
    SCOPED_TRACE(row.what);
    const Decoded decoded = Decompress(row.packed, 300);
    EXPECT_EQ(decoded.count, row.raw.size());
    EXPECT_EQ(Hex(decoded.stored), Hex(row.raw));
  }
}

// A stream of blocks with control values chosen around every size at which
// the decoder changes how it copies (16, 17, 127, 128), twice over, with
// distinct payloads.
Bytes MixedStream() {
  const std::uint8_t controls[] = {0x00, 0x01, 0x02, 0x0F, 0x10, 0x11,
                                   0x7F, 0x80, 0x81, 0x82, 0x90, 0x91,
                                   0x92, 0xFF, 0x00, 0x83};
  SplitMix rng(9);
  Bytes stream;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint8_t control : controls) {
      stream.push_back(control);
      const unsigned payload = control > 0x80 ? 1 : control;
      for (unsigned k = 0; k < payload; ++k) {
        stream.push_back(rng.Byte());
      }
    }
  }
  return stream;
}

// Every control value decodes as described in long streams too, where
// blocks are copied as whole spans.
TEST(RleDecompress, DecodesLongStreamsOfEveryBlockSize) {
  const Bytes stream = MixedStream();
  const Bytes expected = ReferenceDecompress(stream, stream.size(), 65535);
  for (std::uint32_t capacity :
       {static_cast<std::uint32_t>(expected.size()), kAddCapacity}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    const Decoded decoded = Decompress(stream, capacity);
    EXPECT_EQ(decoded.count, expected.size());
    EXPECT_EQ(Hex(decoded.stored), Hex(expected));
  }
}

// The switch between whole-span and exact copies near either end: the
// mixed stream cut at every length and decoded into capacities around the
// block sizes and its full size must give the reference's bytes and count.
TEST(RleDecompress, StopsInsideEveryCutOfALongStream) {
  const Bytes stream = MixedStream();
  const std::uint32_t raw = static_cast<std::uint32_t>(
      ReferenceDecompress(stream, stream.size(), 65535).size());
  const std::uint32_t capacities[] = {
      0, 1, 15, 16, 17, 127, 128, 129, 300, raw - 1, raw, raw + 128, 70000};
  for (std::size_t length = 0; length <= stream.size(); ++length) {
    const Bytes exact(stream.begin(),
                      stream.begin() + static_cast<std::ptrdiff_t>(length));
    for (std::uint32_t capacity : capacities) {
      SCOPED_TRACE("length " + std::to_string(length) + ", capacity " +
                   std::to_string(capacity));
      const Bytes expected = ReferenceDecompress(exact, length, capacity);
      const Decoded decoded = Decompress(exact, capacity);
      ASSERT_EQ(decoded.count, expected.size());
      ASSERT_TRUE(decoded.stored == expected);
    }
  }
}

struct DamagedCase {
  const char* what;
  Bytes buffer;        // holds more than the stream where that matters
  std::size_t length;  // bytes of the buffer that belong to the stream
  std::uint32_t capacity;
  Bytes stored;
};

// A damaged stream must stop without reading past `length` (the bytes
// after it in the buffer would change the result) or storing past the
// capacity (guard bytes), and report the bytes stored so far.
TEST(RleDecompress, StopsInsideDamagedStreams) {
  const DamagedCase cases[] = {
      {"literal cut short keeps the bytes present",
       {0x01, 0x40, 0x05, 0x41, 0x42, 0x43, 0x44, 0x45},
       5,
       100,
       {0x40, 0x41, 0x42}},
      {"0x80 literal cut short", Join({{0x80}, Repeat(0x41, 128)}), 65, 200,
       Repeat(0x41, 64)},
      // Source and room for the fast whole-span path but for one byte of
      // room: the block must take the exact path and store 127 bytes.
      {"0x80 literal into a room of 127 stores 127 bytes",
       Join({{0x80}, Ascending(0x01, 0x80)}), 129, 127, Ascending(0x01, 0x7F)},
      {"literal control byte alone at the end",
       {0x01, 0x40, 0x03, 0x41},
       3,
       100,
       {0x40}},
      {"repeat value missing stores nothing",
       {0x01, 0x40, 0x85, 0x41},
       3,
       100,
       {0x40}},
      {"repeat control byte alone", {0xFF, 0x41}, 1, 100, {}},
      {"literal longer than the room stores what fits and stops",
       {0x05, 0x41, 0x42, 0x43, 0x44, 0x45, 0x01, 0x46},
       8,
       3,
       {0x41, 0x42, 0x43}},
      {"repeat longer than the room stores what fits and stops",
       {0x01, 0x40, 0x85, 0x41, 0x01, 0x46},
       6,
       3,
       {0x40, 0x41, 0x41}},
      {"a block after a full destination stores nothing",
       {0x02, 0x41, 0x42, 0x83, 0x43, 0x01, 0x44},
       7,
       2,
       {0x41, 0x42}},
      {"empty block after a full destination is harmless",
       {0x02, 0x41, 0x42, 0x00},
       4,
       2,
       {0x41, 0x42}},
      {"capacity 0 stores nothing", {0x83, 0x41, 0x01, 0x42}, 4, 0, {}},
      {"truncated and too large: the tighter bound wins",
       {0x06, 0x41, 0x42, 0x43, 0x44},
       5,
       2,
       {0x41, 0x42}},
  };
  for (const DamagedCase& row : cases) {
    SCOPED_TRACE(row.what);
    // The stream alone in a buffer of exactly its length, so that a
    // sanitizer build also catches a read past it.
    const Bytes exact(
        row.buffer.begin(),
        row.buffer.begin() + static_cast<std::ptrdiff_t>(row.length));
    const Decoded alone = Decompress(exact, row.capacity);
    EXPECT_EQ(alone.count, row.stored.size());
    EXPECT_EQ(Hex(alone.stored), Hex(row.stored));
    const Decoded inside = Decompress(row.buffer, row.length, row.capacity);
    EXPECT_EQ(inside.count, row.stored.size());
    EXPECT_EQ(Hex(inside.stored), Hex(row.stored));
  }
}

// The count is 16-bit; a capacity above 65535 must not let it wrap, so the
// decoder stores at most 65535 bytes.
TEST(RleDecompress, StoresAtMost65535Bytes) {
  Bytes packed;
  for (int i = 0; i < 560; ++i) {  // 560 * 127 = 71120 bytes described
    packed.insert(packed.end(), {0xFF, 0x41});
  }
  const Decoded decoded = Decompress(packed, 70000);
  EXPECT_EQ(decoded.count, 65535);
  EXPECT_EQ(decoded.stored, Repeat(0x41, 65535));
}

// The largest input the 16-bit count allows packs into exactly 65535 bytes
// in the worst case and comes back whole.
TEST(RleRoundTrip, RestoresLargestInput) {
  const Bytes input = ByteVector(RandomBytes(65023, 11));
  const Bytes packed = Compress(input);
  ASSERT_EQ(packed, ReferenceCompress(input));
  const Decoded decoded = Decompress(packed, 65023);
  EXPECT_EQ(decoded.count, 65023);
  EXPECT_TRUE(decoded.stored == input);
}

// The longest input whose worst case fits the 16-bit count is 65023 bytes;
// one more is refused by an assert in the builds that keep them.
TEST(RleCompressDeathTest, StopsOnAnInputLongerThan65023Bytes) {
#ifdef NDEBUG
  GTEST_SKIP() << "asserts are off in this build (see VORLAK_ASSERTS)";
#else
  const Bytes input(65024, 0x41);
  Bytes destination(RleWorstCase(65024));
  std::uint16_t count = 0;
  EXPECT_DEATH(RleCompress(input.data(), 65024, destination.data(), count),
               "RleWorstCase");
#endif
}

}  // namespace
}  // namespace vorlak
