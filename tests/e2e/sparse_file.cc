/*
 * Writes a test file whose tail is a hole, then checks by the blocks it occupies that the hole is
 * real, and gives the reason as text where the file system cannot do it.
 */
#include "sparse_file.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlak {

namespace {

// What a case may need on the disk: its index, entries and pictures.
constexpr std::uint64_t kRoomNeeded = std::uint64_t{64} << 20;

}  // namespace

std::string WriteSparse(const std::string& dir, const std::string& path,
                        const Bytes& prefix, std::uint64_t size) {
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) != 0) {
    return "statvfs " + dir + ": " + std::strerror(errno);
  }
  std::uint64_t free_bytes = std::uint64_t{fs.f_bavail} * fs.f_frsize;
  if (free_bytes < kRoomNeeded) {
    return "only " + std::to_string(free_bytes) + " bytes free in " + dir;
  }
  WriteFileBytes(path, prefix);
  if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
    return "the file system refuses a file of " + std::to_string(size) +
           " bytes: " + std::strerror(errno);
  }
  struct stat info;
  // st_blocks is taken in units of 512 bytes. A 3 GiB file stored in full has 6291456 of them, far
  // over the prefix plus 64 MiB, and is removed at once so that it does not fill the disk for
  // later cases.
  if (stat(path.c_str(), &info) != 0 ||
      static_cast<std::uint64_t>(info.st_blocks) * 512 >
          prefix.size() + kRoomNeeded) {
    unlink(path.c_str());
    return "the file system does not keep holes in " + dir +
           ": a sparse file takes its whole size";
  }
  return "";
}

std::uint64_t SizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0
             ? static_cast<std::uint64_t>(info.st_size)
             : 0;
}

}  // namespace vorlak
