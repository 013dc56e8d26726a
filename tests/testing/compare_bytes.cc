/*
 * Compares byte strings for gtest and, on a mismatch, reports both sizes and the first differing
 * byte instead of dumping the contents; the file check reads the file whole and reuses that
 * comparison, putting the path in front.
 */
#include "testing/compare_bytes.h"

#include <cstdio>
#include <optional>

#include "testing/file_bytes.h"

namespace vorlak {

::testing::AssertionResult SameBytes(std::string_view actual,
                                     std::string_view expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  std::size_t at = 0;
  // Stops at the shorter length when one string is a prefix of the other: "ab" against "abc" gives
  // offset 2 and "(end) instead of 0x63".
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  auto result = ::testing::AssertionFailure();
  result << actual.size() << " bytes where " << expected.size()
         << " were expected; first difference at offset " << at;
  auto show = [&result](std::string_view bytes, std::size_t pos) {
    if (pos < bytes.size()) {
      char hex[8];
      // Without the cast, a byte from 0x80 up would sign-extend where char is signed and print as
      // 0xFFFFF, cut off by the buffer.
      std::snprintf(hex, sizeof hex, "0x%02X",
                    static_cast<unsigned char>(bytes[pos]));
      result << hex;
    } else {
      result << "(end)";
    }
  };
  result << ": ";
  show(actual, at);
  result << " instead of ";
  show(expected, at);
  return result;
}

::testing::AssertionResult FileHolds(const std::string& path,
                                     std::string_view expected) {
  std::optional<Bytes> actual = ReadFileBytes(path);
  if (!actual) {
    return ::testing::AssertionFailure() << path << " is missing or unreadable";
  }
  ::testing::AssertionResult same = SameBytes(*actual, expected);
  if (!same) {
    return ::testing::AssertionFailure() << path << ": " << same.message();
  }
  return same;
}

}  // namespace vorlak
