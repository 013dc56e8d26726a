// The POSIX host: the copy of a file's bytes (see posix_host.h).
#if defined(__linux__) && !defined(VORLAK_PORTABLE_HOST) && \
    !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // copy_file_range
#endif
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>  // loff_t
#include <unistd.h>

#include <cstring>

#include "host/native.h"
#include "host/posix_host.h"

// The holes of a file, where the system tells them (SEEK_DATA and
// SEEK_HOLE: Linux, macOS, the BSDs), so that a copy skips them whole. The
// portable build goes without them, as a system that cannot tell holes
// does: Linux answers SEEK_DATA on every file system (one without holes
// calls the whole file data), so only without it does CopyThrough look for
// pieces of zeros itself and extend the file over a last one, which no
// other build here would run. The code that asks for the holes is the
// default build's, which runs it.
#if defined(SEEK_DATA) && defined(SEEK_HOLE) && !defined(VORLAK_PORTABLE_HOST)
#define VORLAK_SEEK_HOLES 1
#endif

namespace vorlak {

using posix::Fd;
using posix::MapErrno;
using posix::Operation;

namespace {

// The piece that a copy through this process moves at a time.
constexpr std::size_t kCopyPiece = 64 * 1024;
char CopyBuffer[kCopyPiece];

// Each byte equals the one before it and the first is 0: memcmp, which
// the C library makes fast, instead of a loop of bytes (a copy through this
// process may read gigabytes of a file's holes).
bool AllZero(const char* data, std::size_t size) {
  return size == 0 ||
         (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

// Copies `size` bytes at `in` of `from` to `out` of `to` through this
// process, with pread and pwrite. Where `skip_zeros`, a piece of zeros is
// left unwritten: the new file reads as zeros there all the same, and a
// file with holes keeps them. `*done` gets the count; returns 0 or errno
// (a full disk is a short count).
int CopyThrough(int from, off_t in, int to, off_t out, std::uint64_t size,
                bool skip_zeros, std::uint64_t* done) {
  *done = 0;
  while (*done < size) {
    std::size_t want = static_cast<std::size_t>(
        size - *done < kCopyPiece ? size - *done : kCopyPiece);
    off_t offset = static_cast<off_t>(*done);
    ssize_t got = pread(from, CopyBuffer, want, in + offset);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (got == 0) {
      return 0;
    }
    std::size_t have = static_cast<std::size_t>(got);
    if (skip_zeros && AllZero(CopyBuffer, have)) {
      *done += have;
      continue;
    }
    std::size_t put = 0;
    while (put < have) {
      ssize_t wrote = pwrite(to, CopyBuffer + put, have - put,
                             out + offset + static_cast<off_t>(put));
      if (wrote < 0) {
        if (errno == EINTR) {
          continue;
        }
        if (errno == ENOSPC || errno == EDQUOT) {
          *done += put;
          return 0;
        }
        return errno;
      }
      if (wrote == 0) {
        *done += put;  // a short count, as WriteAll gives it
        return 0;
      }
      put += static_cast<std::size_t>(wrote);
    }
    *done += have;
  }
  return 0;
}

// Copies `size` bytes at `in` of `from` to `out` of `to`: in the kernel
// where it can (copy_file_range), through this process otherwise.
int CopyPiece(int from, off_t in, int to, off_t out, std::uint64_t size,
              bool skip_zeros, std::uint64_t* done) {
  *done = 0;
#ifdef VORLAK_LINUX_CALLS
  while (*done < size) {
    loff_t in_at = in + static_cast<off_t>(*done);
    loff_t out_at = out + static_cast<off_t>(*done);
    std::size_t want = static_cast<std::size_t>(
        size - *done < (std::uint64_t{1} << 30) ? size - *done
                                                : std::uint64_t{1} << 30);
    ssize_t moved = copy_file_range(from, &in_at, to, &out_at, want, 0);
    if (moved < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == ENOSPC || errno == EDQUOT) {
        return 0;
      }
      if (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
          errno == EOPNOTSUPP || errno == EPERM || errno == ETXTBSY) {
        // No copy in the kernel between these files: the rest goes through
        // this process.
        std::uint64_t rest = 0;
        int error = CopyThrough(from, in + static_cast<off_t>(*done), to,
                                out + static_cast<off_t>(*done), size - *done,
                                skip_zeros, &rest);
        *done += rest;
        return error;
      }
      return errno;
    }
    if (moved == 0) {
      return 0;
    }
    *done += static_cast<std::uint64_t>(moved);
  }
  return 0;
#else
  return CopyThrough(from, in, to, out, size, skip_zeros, done);
#endif
}

}  // namespace

std::uint16_t NativeCopyBytes(HostFile from, HostFile to, std::uint64_t size,
                              std::uint64_t* done) {
  *done = 0;
  int in_fd = Fd(from);
  int out_fd = Fd(to);
  off_t in = lseek(in_fd, 0, SEEK_CUR);
  off_t out = lseek(out_fd, 0, SEEK_CUR);
  struct stat info;
  if (in < 0 || out < 0 || fstat(in_fd, &info) != 0) {
    return MapErrno(errno, Operation::kTransfer);
  }
  // Only what the file holds can be copied: the count stops at its end.
  std::uint64_t available =
      info.st_size > in ? static_cast<std::uint64_t>(info.st_size - in) : 0;
  std::uint64_t wanted = size < available ? size : available;
  std::uint64_t copied = 0;
  int error = 0;
  while (copied < wanted && error == 0) {
    off_t at = in + static_cast<off_t>(copied);
    off_t end = in + static_cast<off_t>(wanted);
    off_t data_end = end;
    bool skip_zeros = true;
#ifdef VORLAK_SEEK_HOLES
    // The holes of the file, where the system tells them, are skipped
    // whole; its data are copied as they are.
    off_t data = lseek(in_fd, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      data = end;  // a hole to the end of the file
    }
    if (data >= 0) {
      if (data > at) {
        copied += static_cast<std::uint64_t>((data < end ? data : end) - at);
        continue;
      }
      off_t hole = lseek(in_fd, at, SEEK_HOLE);
      if (hole > at && hole < end) {
        data_end = hole;
      }
      skip_zeros = false;
    }
#endif
    std::uint64_t piece = static_cast<std::uint64_t>(data_end - at);
    std::uint64_t moved = 0;
    error = CopyPiece(in_fd, at, out_fd, out + static_cast<off_t>(copied),
                      piece, skip_zeros, &moved);
    copied += moved;
    if (moved < piece) {
      break;
    }
  }
  if (error != 0) {
    return MapErrno(error, Operation::kTransfer);
  }
  // A copy that ends in a hole left unwritten still ends where it should.
  off_t new_end = out + static_cast<off_t>(copied);
  struct stat made;
  if (fstat(out_fd, &made) != 0 ||
      (made.st_size < new_end && ftruncate(out_fd, new_end) != 0) ||
      lseek(in_fd, in + static_cast<off_t>(copied), SEEK_SET) < 0 ||
      lseek(out_fd, new_end, SEEK_SET) < 0) {
    return MapErrno(errno, Operation::kTransfer);
  }
  *done = copied;
  return 0;
}

}  // namespace vorlak
