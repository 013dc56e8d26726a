// The POSIX host: the process, files and their bytes (see posix_host.h for
// the other files of this host and what they share).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "host/native.h"
#include "host/posix_host.h"

namespace vorlak {

namespace posix {

// errno onto the classic file-API codes; any other errno is 31, the
// general failure.
struct ErrnoCode {
  int error;
  std::uint16_t code;
};
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, 2},  {ENOTDIR, 3}, {EMFILE, 4},  {ENFILE, 4},
    {EACCES, 5},  {EPERM, 5},   {EROFS, 5},   {EISDIR, 5},
    {EBADF, 6},   {ENOMEM, 8},  {EBUSY, 32},  {ETXTBSY, 32},
    {EEXIST, 80}, {EINVAL, 87}, {EPIPE, 109}, {ENAMETOOLONG, 206},
};

// The program's error number for errno `error`: the classic code, made the
// program's number by HostErrorNumber. A full disk is 112 when it refuses a new
// name and the general failure elsewhere (a write shows it as the short write
// it is).
std::uint16_t MapErrno(int error, Operation operation) {
  if (error == ENOSPC || error == EDQUOT) {
    return HostErrorNumber(operation == Operation::kOpen ? 112 : 31);
  }
  for (const ErrnoCode& row : kErrnoCodes) {
    if (row.error == error) {
      return HostErrorNumber(row.code);
    }
  }
  return HostErrorNumber(31);
}

bool Exists(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
}

// open(2) on a resolved path, repeated when a signal interrupts it; errno
// tells the failure.
int OpenPath(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool IsSymbolicLink(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace posix

using posix::Fd;
using posix::IsSymbolicLink;
using posix::kPathRoom;
using posix::MapErrno;
using posix::MapOpenErrno;
using posix::NoteName;
using posix::OpenPath;
using posix::Operation;
using posix::Resolve;
using posix::Translate;

namespace {

std::uint16_t OpenWith(const char* name, int flags, HostFile* file) {
  char path[kPathRoom];
  std::uint16_t error = Resolve(name, path);
  if (error != 0) {
    *file = kNoFile;
    return error;
  }
  int fd = OpenPath(path, flags);
  if (fd < 0) {
    *file = kNoFile;
    return MapOpenErrno(errno, path);
  }
  *file = fd;
  return 0;
}

}  // namespace

void NativePrepareProcess() {
  // A new run knows no folder yet.
  posix::ForgetListings();
  // A standard descriptor left closed by the caller would go to the first
  // file the program opens, and the listing would be written into the
  // library. /dev/null, opened for reading only, holds its place, so that
  // output to it is refused like any other failing write (error 6).
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      open("/dev/null", O_RDONLY);
    }
  }
  // A reader that has gone away is the write error 109, not a silent death.
  // The strace tools (main_start in tests/fault/vorlak_kit.py) take this
  // call for the start of the program's own system calls: it stays the
  // last step here, before any file operation of the program.
  signal(SIGPIPE, SIG_IGN);
}

std::size_t NativeGetArgumentText(int argc, char** argv, char* text,
                                  std::size_t capacity) {
  std::size_t length = 0;
  for (int i = 1; i < argc; ++i) {
    if (length < capacity) {
      text[length] = ' ';
    }
    ++length;
    for (const char* c = argv[i]; *c != '\0'; ++c) {
      if (length < capacity) {
        text[length] = *c;
      }
      ++length;
    }
  }
  return length;
}

std::uint16_t NativeOpenFile(const char* name, HostFile* file) {
  return OpenWith(name, O_RDWR, file);
}

std::uint16_t NativeCreateReplacing(const char* name, HostFile* file) {
  char path[kPathRoom];
  std::uint16_t error = Resolve(name, path);
  *file = kNoFile;
  if (error != 0) {
    return error;
  }
  // A FIFO or a device of that name would take the data somewhere else
  // than into a file of the folder; it is refused before it is opened.
  struct stat info;
  if (lstat(path, &info) == 0 && !S_ISREG(info.st_mode) &&
      !S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return HostErrorNumber(5);
  }
  // The open for writing decides, as it always has, whether an existing
  // file may be replaced (read-only, a directory, a full disk). Only a
  // symbolic link is refused by it, and only a link is then removed and
  // made anew as a file of its own: writing through it would change a file
  // elsewhere, or create the missing target of a dangling link. (Linux
  // refuses a link with ELOOP, the BSDs with EMLINK.) O_NONBLOCK keeps the
  // open from waiting on a FIFO put there in the meantime, which the check
  // after it refuses.
  int fd = OpenPath(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && (errno == ELOOP || errno == EMLINK) && IsSymbolicLink(path)) {
    if (unlink(path) != 0) {
      return MapOpenErrno(errno, path);
    }
    fd = OpenPath(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK);
  }
  if (fd < 0) {
    return MapOpenErrno(errno, path);
  }
  if (fstat(fd, &info) != 0) {
    int failure = errno;
    close(fd);
    return MapErrno(failure, Operation::kOpen);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return HostErrorNumber(5);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  NoteName(path, true);
  *file = fd;
  return 0;
}

namespace {

// Opens the regular file `path` as spelled for reading and writing, made
// where missing (with O_EXCL in `flags`: only made), for NativeCreateExact.
// O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO from
// blocking the open; both, like a directory, are then left as they are,
// with 80. 0 with `*fd` and `*info` set, or the error number.
std::uint16_t OpenExact(const char* path, int flags, int* fd,
                        struct stat* info) {
  *fd = OpenPath(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | flags);
  if (*fd < 0) {
    if (errno == EISDIR || errno == ELOOP || errno == EMLINK) {
      return HostErrorNumber(80);
    }
    return MapOpenErrno(errno, path);
  }
  if (fstat(*fd, info) != 0) {
    int failure = errno;
    close(*fd);
    return MapErrno(failure, Operation::kOpen);
  }
  if (!S_ISREG(info->st_mode)) {
    close(*fd);
    return HostErrorNumber(80);
  }
  return 0;
}

}  // namespace

std::uint16_t NativeCreateExact(const char* name, HostFile* file) {
  // As spelled: no other spelling is looked for.
  char path[kPathRoom];
  Translate(name, path);
  *file = kNoFile;
  int fd = -1;
  struct stat info;
  std::uint16_t error = OpenExact(path, 0, &fd, &info);
  if (error == 0 && (info.st_nlink > 1 || info.st_size != 0)) {
    // A leftover is made anew rather than emptied: one that has other
    // names too would be emptied under those names (a kill inside
    // RenameWhereMissing leaves the library, or a backup, also named so),
    // and some file systems cannot empty a file at all (FAT through FUSE
    // keeps its bytes). The name goes only while it still gives the file
    // opened here, and a new, empty file takes it. An empty file is kept
    // as it is: it may be the one whose lock the run holds (HostLockFile).
    struct stat named;
    bool same = lstat(path, &named) == 0 && named.st_dev == info.st_dev &&
                named.st_ino == info.st_ino;
    close(fd);
    if (!same) {
      return HostErrorNumber(80);
    }
    if (unlink(path) != 0) {
      return MapOpenErrno(errno, path);
    }
    NoteName(path, false);
    error = OpenExact(path, O_EXCL, &fd, &info);
  }
  if (error != 0) {
    return error;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  NoteName(path, true);
  *file = fd;
  return 0;
}

std::uint16_t NativeCopyPermissions(HostFile like, HostFile file) {
  struct stat old_info;
  struct stat new_info;
  if (fstat(Fd(like), &old_info) != 0 || fstat(Fd(file), &new_info) != 0) {
    return MapErrno(errno, Operation::kTransfer);
  }
  // The owner first, since a change of owner may clear bits that the mode
  // then sets. Where this process may not give the file away (it is not
  // root), the group may still be one of its own; a refusal leaves the
  // file's own, as sed -i does.
  if (new_info.st_uid != old_info.st_uid ||
      new_info.st_gid != old_info.st_gid) {
    if (fchown(Fd(file), old_info.st_uid, old_info.st_gid) != 0 &&
        fchown(Fd(file), static_cast<uid_t>(-1), old_info.st_gid) != 0) {
      // Neither may be set: the file keeps its owner and group.
    }
    if (fstat(Fd(file), &new_info) != 0) {
      return MapErrno(errno, Operation::kTransfer);
    }
  }
  mode_t mode = old_info.st_mode & 07777;
  if (new_info.st_gid != old_info.st_gid) {
    // A group other than the library's gets no more than everyone else.
    mode = static_cast<mode_t>((mode & ~static_cast<mode_t>(S_IRWXG)) |
                               ((mode & S_IRWXO) << 3));
  }
  if (fchmod(Fd(file), mode) != 0) {
    // A file system that keeps no modes of its own (FAT through FUSE says
    // ENOSYS; others EOPNOTSUPP, or EPERM even to the owner of a file just
    // made) leaves the new file the mode it gives every file. That does
    // as well, unless it grants more than the old file did: a private
    // library must not become readable by others.
    int error = errno;
    struct stat made;
    bool kept_by_system = error == ENOSYS || error == EOPNOTSUPP ||
                          error == ENOTSUP || error == EPERM;
    if (!kept_by_system || fstat(Fd(file), &made) != 0 ||
        (made.st_mode & 07777 & ~mode) != 0) {
      return MapErrno(error, Operation::kTransfer);
    }
  }
  return 0;
}

std::uint16_t NativeReadBlock(HostFile file, void* data, std::uint32_t size,
                              std::uint32_t* done) {
  *done = 0;
  char* at = static_cast<char*>(data);
  while (*done < size) {
    ssize_t n = read(Fd(file), at + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return MapErrno(errno, Operation::kTransfer);
    }
    if (n == 0) {
      break;
    }
    *done += static_cast<std::uint32_t>(n);
  }
  return 0;
}

namespace {

std::uint16_t WriteAll(int fd, const void* data, std::uint32_t size,
                       std::uint32_t* done) {
  *done = 0;
  const char* at = static_cast<const char*>(data);
  while (*done < size) {
    ssize_t n = write(fd, at + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A full disk shows as the short write it is.
      if (errno == ENOSPC || errno == EDQUOT) {
        return 0;
      }
      return MapErrno(errno, Operation::kTransfer);
    }
    if (n == 0) {
      break;
    }
    *done += static_cast<std::uint32_t>(n);
  }
  return 0;
}

}  // namespace

std::uint16_t NativeWriteBlock(HostFile file, const void* data,
                               std::uint32_t size, std::uint32_t* done) {
  return WriteAll(Fd(file), data, size, done);
}

std::uint16_t NativeSeekFile(HostFile file, std::uint64_t offset) {
  if (lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return MapErrno(errno, Operation::kTransfer);
  }
  return 0;
}

std::uint16_t NativeFileSize(HostFile file, std::uint64_t* size) {
  struct stat info;
  if (fstat(Fd(file), &info) != 0) {
    *size = 0;
    return MapErrno(errno, Operation::kTransfer);
  }
  *size = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

std::uint16_t NativeCloseFile(HostFile file) {
  if (close(Fd(file)) != 0 && errno != EINTR) {
    return MapErrno(errno, Operation::kTransfer);
  }
  return 0;
}

std::uint16_t NativeEraseFile(const char* name) {
  char path[kPathRoom];
  std::uint16_t error = Resolve(name, path);
  if (error != 0) {
    return error;
  }
  if (unlink(path) != 0) {
    return MapOpenErrno(errno, path);
  }
  NoteName(path, false);
  return 0;
}

std::uint16_t NativeEraseExact(const char* name) {
  char path[kPathRoom];
  Translate(name, path);
  if (unlink(path) != 0) {
    return MapOpenErrno(errno, path);
  }
  NoteName(path, false);
  return 0;
}

std::uint16_t NativeWriteStdout(const void* data, std::uint32_t size,
                                std::uint32_t* done) {
  return WriteAll(STDOUT_FILENO, data, size, done);
}

std::uint16_t NativeWriteStderr(const void* data, std::uint32_t size,
                                std::uint32_t* done) {
  return WriteAll(STDERR_FILENO, data, size, done);
}

std::uint16_t NativeFlushFile(HostFile file) {
  int result;
  do {
    result = fsync(Fd(file));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return MapErrno(errno, Operation::kTransfer);
  }
  return 0;
}

bool NativeStdoutIsCharDevice() {
  struct stat info;
  return fstat(STDOUT_FILENO, &info) == 0 && S_ISCHR(info.st_mode);
}

void* NativeTakeMemory(std::size_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

void NativeReleaseMemory(void* block) { std::free(block); }

[[noreturn]] void NativeExit(int status) { std::exit(status); }

}  // namespace vorlak
