// Whole files as bytes, and comparisons of them that say where they differ.
#ifndef VORLAK_TESTS_TESTING_FILE_BYTES_H_
#define VORLAK_TESTS_TESTING_FILE_BYTES_H_

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/bytes.h"

namespace vorlak {

// The whole file, or nothing when it cannot be read.
std::optional<Bytes> ReadFileBytes(const std::string& path);

// Creates or replaces the file with exactly `bytes` (mode 0644 before the
// umask). Aborts the test program when that fails: no case can go on.
void WriteFileBytes(const std::string& path, std::string_view bytes);

bool PathExists(const std::string& path);

// The names in `dir`, without "." and "..", sorted.
std::vector<std::string> ListDirectory(const std::string& dir);

// Everything below `dir` by relative path: each directory as its path with
// a '/' after it and no contents, each other file with its contents (empty
// when it cannot be read).
std::map<std::string, Bytes> DirectoryTree(const std::string& dir);

// Succeeds when the file at `path` holds exactly `expected`; otherwise says
// whether it is missing, how the sizes differ and the first differing offset.
::testing::AssertionResult FileHolds(const std::string& path,
                                     std::string_view expected);

// The same comparison for two byte strings, e.g. a captured output file.
::testing::AssertionResult SameBytes(std::string_view actual,
                                     std::string_view expected);

}  // namespace vorlak

#endif  // VORLAK_TESTS_TESTING_FILE_BYTES_H_
