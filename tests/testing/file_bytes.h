// Whole files and folders as bytes, on any platform.
#ifndef VORLAK_TESTS_TESTING_FILE_BYTES_H_
#define VORLAK_TESTS_TESTING_FILE_BYTES_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/bytes.h"

namespace vorlak {

// Files by relative path, '/' between folders.
using FileTree = std::map<std::string, Bytes>;

// The whole file, or nothing when it cannot be read.
std::optional<Bytes> ReadFileBytes(const std::string& path);

// Creates or replaces the file with exactly `bytes` (mode 0644 on POSIX).
// Aborts the test program when that fails: no case can go on.
void WriteFileBytes(const std::string& path, std::string_view bytes);

// True when something of that name exists, a dangling link included.
bool PathExists(const std::string& path);

// The names in `dir`, without "." and "..", sorted.
std::vector<std::string> ListDirectory(const std::string& dir);

// Everything below `dir` by relative path: each folder as its path with a
// '/' after it and no contents, each file (through a link, if it is one)
// with its contents, empty when it cannot be read; a FIFO or device is
// listed empty without being opened.
FileTree DirectoryTree(const std::string& dir);

// Writes every file of `files` below `dir`, making the folders on the way;
// a path that ends in '/' makes a folder only.
void WriteTree(const std::string& dir, const FileTree& files);

}  // namespace vorlak

#endif  // VORLAK_TESTS_TESTING_FILE_BYTES_H_
