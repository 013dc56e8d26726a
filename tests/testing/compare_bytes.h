// Comparisons of byte strings and files for GoogleTest that say where they
// differ.
#ifndef VORLAK_TESTS_TESTING_COMPARE_BYTES_H_
#define VORLAK_TESTS_TESTING_COMPARE_BYTES_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "testing/bytes.h"

namespace vorlak {

// Succeeds when the file at `path` holds exactly `expected`; otherwise says
// whether it is missing, how the sizes differ and the first differing offset.
::testing::AssertionResult FileHolds(const std::string& path,
                                     std::string_view expected);

// The same comparison for two byte strings, e.g. a captured output file.
::testing::AssertionResult SameBytes(std::string_view actual,
                                     std::string_view expected);

}  // namespace vorlak

#endif  // VORLAK_TESTS_TESTING_COMPARE_BYTES_H_
