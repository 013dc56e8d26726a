/*
 * Makes test inputs from sizes and seeds. Each seeded function starts a generator of its own, so
 * no state lasts between calls, and one more or one fewer draw changes the bytes that follow.
 * MixedPicture steps a 32-bit state itself; the functions after it draw from SplitMix.
 */
#include "testing/pictures.h"

namespace vorlak {

Bytes SingleValuePicture(std::uint8_t value) {
  return Bytes(kPictureBytes, static_cast<char>(value));
}

Bytes PatternPicture(std::uint8_t seed) {
  // Steps of 7 modulo 251 never repeat a value from one byte to the next.
  Bytes picture(kPictureBytes, '\0');
  for (std::size_t i = 0; i < kPictureBytes; ++i) {
    // With seed 0, byte 35 is 245 and byte 36 is 252 % 251 = 1.
    picture[i] = static_cast<char>((seed + 7 * i) % 251);
  }
  return picture;
}

Bytes MixedPicture(std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xFFFF;
  };
  // Repeat blocks are cut at 127, so 128 leaves one byte over and 130 leaves three.
  static const std::size_t kRunsAroundTheCut[] = {126, 127, 128, 129, 130, 131};
  Bytes picture;
  while (picture.size() < kPictureBytes) {
    std::size_t run = next() % 8 == 0
                          ? kRunsAroundTheCut[next() % 6]
                          : 1 + next() % (next() % 4 == 0 ? 300 : 3);
    char value = static_cast<char>(next() & 0xFF);
    picture.append(run, value);
  }
  picture.resize(kPictureBytes);
  return picture;
}

Bytes RandomBytes(std::size_t n, std::uint64_t seed) {
  SplitMix rng(seed);
  Bytes out(n, '\0');
  for (char& b : out) {
    b = static_cast<char>(rng.Byte());
  }
  return out;
}

Bytes Runs(std::size_t n, std::uint32_t min_run, std::uint32_t max_run,
           std::uint64_t seed, std::uint32_t max_noise) {
  SplitMix rng(seed);
  Bytes out;
  std::uint8_t value = rng.Byte();
  while (out.size() < n) {
    const std::uint32_t run = min_run + rng.Below(max_run - min_run + 1);
    out.append(run, static_cast<char>(value));
    const std::uint32_t noise = max_noise == 0 ? 0 : rng.Below(max_noise + 1);
    for (std::uint32_t i = 0; i < noise; ++i) {
      out.push_back(static_cast<char>(rng.Byte()));
    }
    // Adds 1 to 255, never a multiple of 256, so the next run's value differs: 250 + 1 + 5 wraps
    // to 0.
    value = static_cast<std::uint8_t>(value + 1 + rng.Below(255));
  }
  out.resize(n);
  return out;
}

Bytes TwoValueNoise(std::size_t n, std::uint64_t seed) {
  SplitMix rng(seed);
  Bytes out(n, '\0');
  for (char& b : out) {
    b = (rng.Next() >> 40) % 2 == 0 ? '\x00' : '\xFF';
  }
  return out;
}

}  // namespace vorlak
