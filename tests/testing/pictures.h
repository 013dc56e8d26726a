// Pictures and other byte inputs for tests, fuzz seeds and benchmarks, made
// from seeds and the same on every platform. Free of GoogleTest, so that the
// benchmark can use it too.
#ifndef VORLAK_TESTS_TESTING_PICTURES_H_
#define VORLAK_TESTS_TESTING_PICTURES_H_

#include <cstddef>
#include <cstdint>

#include "testing/bytes.h"

namespace vorlak {

// The size of every stored picture.
constexpr std::size_t kPictureBytes = 11138;

// A seeded generator, deterministic on every platform, unlike the standard
// distributions.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t bound) {
    return static_cast<std::uint32_t>(Next() % bound);
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next()); }

 private:
  std::uint64_t state_;
};

// Pictures of 11138 bytes.
// Every byte `value`; packs into 263 bytes (PackedSingleValue in
// testing/library_builder.h).
Bytes SingleValuePicture(std::uint8_t value);
// No two neighbouring bytes equal, so every byte is packed as a literal:
// 11226 bytes (PackedLiterals). Different seeds give different pictures.
Bytes PatternPicture(std::uint8_t seed);
// Runs of 1 to 300 equal bytes of random values, runs of 126 to 131 among
// them, so that packing makes literal, repeat and empty blocks and cuts
// runs at the longest block; for round trips through ADD and EXTRACT.
Bytes MixedPicture(std::uint32_t seed);

// Byte inputs of any length `n`.
// Every byte drawn from SplitMix(seed).
Bytes RandomBytes(std::size_t n, std::uint64_t seed);
// Runs of min_run to max_run equal bytes, each of a value other than the run
// before it, each followed by 0 to max_noise random bytes; cut to n bytes.
Bytes Runs(std::size_t n, std::uint32_t min_run, std::uint32_t max_run,
           std::uint64_t seed, std::uint32_t max_noise = 0);
// Bytes drawn from the two values 0x00 and 0xFF, so that runs of every
// short length occur.
Bytes TwoValueNoise(std::size_t n, std::uint64_t seed);

}  // namespace vorlak

#endif  // VORLAK_TESTS_TESTING_PICTURES_H_
