// The byte strings of the test kit.
#ifndef VORLAK_TESTS_TESTING_BYTES_H_
#define VORLAK_TESTS_TESTING_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlak {

// File contents, pictures and program output are byte strings; std::string
// holds any byte values, and gtest prints its differences readably.
using Bytes = std::string;

// The same bytes as unsigned values, for the codec's interfaces.
inline std::vector<std::uint8_t> ByteVector(std::string_view bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace vorlak

#endif  // VORLAK_TESTS_TESTING_BYTES_H_
