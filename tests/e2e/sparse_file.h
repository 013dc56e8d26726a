// Sparse files for the cases beyond 2 GiB: the bytes a case needs, then a
// hole up to the size, so that no case fills the disk.
#ifndef VORLAK_TESTS_E2E_SPARSE_FILE_H_
#define VORLAK_TESTS_E2E_SPARSE_FILE_H_

#include <cstdint>
#include <string>

#include "testing/file_bytes.h"

namespace vorlak {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Writes `prefix` to `path` in the folder `dir` and extends it with a hole
// to `size` bytes. Returns "" when done, else why this file system cannot
// hold it so.
std::string WriteSparse(const std::string& dir, const std::string& path,
                        const Bytes& prefix, std::uint64_t size);

// The size of the file at `path`, 0 when there is none.
std::uint64_t SizeOf(const std::string& path);

}  // namespace vorlak

#endif  // VORLAK_TESTS_E2E_SPARSE_FILE_H_
