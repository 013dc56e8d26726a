// The POSIX host: the lock that keeps runs apart (see posix_host.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host/native.h"
#include "host/posix_host.h"

namespace vorlak {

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

// Takes flock's exclusive lock on `fd`, waiting at most `wait_ms`
// milliseconds while another holds it: 0, kHostLockBusy, kHostNoLocks where
// the file system keeps no locks, or another error number.
std::uint16_t TakeFlock(int fd, std::uint32_t wait_ms) {
  constexpr std::uint32_t kStepMs = 5;
  std::uint32_t waited = 0;
  for (;;) {
    bool forever = wait_ms == kHostWaitForever;
    if (flock(fd, forever ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
      return 0;
    }
    int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP ||
        error == ENOSYS) {
      return kHostNoLocks;
    }
    if (error != EWOULDBLOCK || waited >= wait_ms) {
      return error == EWOULDBLOCK ? kHostLockBusy
                                  : MapErrno(error, Operation::kTransfer);
    }
    struct timespec step = {0, static_cast<long>(kStepMs) * 1000000L};
    nanosleep(&step, nullptr);
    waited += kStepMs;
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the lock of the open file `fd`, which must be a regular file (else
// `not_regular`), waiting as TakeFlock does. On a failure `fd` is closed,
// and its name is left as it is: a file that this run made a moment ago
// may be another run's already, which opened it meanwhile and may hold its
// lock or be writing it.
std::uint16_t HoldLock(int fd, std::uint32_t wait_ms, std::uint16_t not_regular,
                       struct stat* held) {
  std::uint16_t error = 0;
  if (fstat(fd, held) != 0) {
    error = MapErrno(errno, Operation::kOpen);
  } else if (!S_ISREG(held->st_mode)) {
    error = not_regular;
  } else {
    error = TakeFlock(fd, wait_ms);
  }
  if (error != 0) {
    close(fd);
  }
  return error;
}

// True when `path` (followed through links) still gives the file `held`,
// and `*named` gets what it gives.
bool StillNames(const char* path, const struct stat& held, struct stat* named) {
  return stat(path, named) == 0 && SameFile(held, *named);
}

// The lock of the library: the flock of the regular file that `name`
// gives, checked once held to be the file the name still gives (the holder
// may have renamed a new library over the name while this run waited, and
// the lock of the file it replaced keeps nothing apart: the new one is
// locked instead). A symbolic link that leads nowhere is 3, "path not
// found", at once: no file can be made under it.
std::uint16_t LockLibrary(const char* name, std::uint32_t wait_ms,
                          HostFile* lock) {
  for (;;) {
    char path[kPathRoom];
    std::uint16_t error = Resolve(name, path);
    if (error != 0) {
      return error;
    }
    // What is not a regular file is refused before it is opened: a socket
    // cannot be, a device might do something on its open. O_NONBLOCK keeps
    // a FIFO put there meanwhile from blocking the open; it is refused
    // after it. Opened for reading only: the lock, not the data, is wanted
    // here.
    struct stat found;
    if (stat(path, &found) == 0 && !S_ISREG(found.st_mode)) {
      return HostErrorNumber(5);
    }
    int fd = OpenPath(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      int failure = errno;
      if (failure == ENOENT && IsSymbolicLink(path)) {
        return HostErrorNumber(3);
      }
      return MapOpenErrno(failure, path);
    }
    struct stat held;
    error = HoldLock(fd, wait_ms, HostErrorNumber(5), &held);
    if (error != 0) {
      return error;
    }
    struct stat named;
    if (StillNames(path, held, &named)) {
      *lock = fd;
      return 0;
    }
    close(fd);
  }
}

// True when no file, and no symbolic link, has the name `library`; false
// too where that cannot be told, since there may be one.
bool NoLibrary(const char* library) {
  char path[kPathRoom];
  struct stat found;
  return Resolve(library, path) == 0 && lstat(path, &found) != 0 &&
         errno == ENOENT;
}

// The lock of a new library, for a folder without one: the flock of the
// regular file of exactly the name `name`, made empty where missing. It
// counts only while it is held, the file still has that name and no file
// has the name `library`; otherwise the file is let go, its name left
// alone, and 2 returned: the file has become the library meanwhile, or
// another run has made one, and the caller looks again.
std::uint16_t LockNewLibrary(const char* name, const char* library,
                             std::uint32_t wait_ms, HostFile* lock) {
  for (;;) {
    // The program's own temporary file is used as spelled.
    char path[kPathRoom];
    Translate(name, path);
    struct stat found;
    if (stat(path, &found) == 0 && !S_ISREG(found.st_mode)) {
      return HostErrorNumber(80);
    }
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
    int fd = OpenPath(path, flags | O_CREAT | O_EXCL);
    if (fd >= 0) {
      NoteName(path, true);
    } else if (errno == EEXIST) {
      fd = OpenPath(path, flags);
    }
    if (fd < 0) {
      if (errno == EISDIR || errno == ELOOP || errno == EMLINK) {
        return HostErrorNumber(80);
      }
      return MapOpenErrno(errno, path);
    }
    struct stat held;
    std::uint16_t error = HoldLock(fd, wait_ms, HostErrorNumber(80), &held);
    if (error != 0) {
      return error;
    }
    struct stat named;
    if (!StillNames(path, held, &named) || !NoLibrary(library)) {
      close(fd);
      return HostErrorNumber(2);
    }
    if (named.st_nlink > 1 || named.st_size != 0) {
      // A leftover that has other names too (a kill inside
      // RenameWhereMissing leaves a backup so), or bytes, would not pass
      // the lock on to the library: NativeCreateExact makes such a name
      // anew rather than empty the file. The name goes while its lock is
      // held and it still gives the file, and the next turn makes a new,
      // empty file.
      int failure = unlink(path) == 0 ? 0 : errno;
      close(fd);
      if (failure != 0) {
        return MapOpenErrno(failure, path);
      }
      NoteName(path, false);
      continue;
    }
    *lock = fd;
    return 0;
  }
}

}  // namespace

std::uint16_t NativeLockFile(const char* name, const char* unless,
                             std::uint32_t wait_ms, HostFile* lock) {
  *lock = kNoFile;
  if (unless != nullptr) {
    return LockNewLibrary(name, unless, wait_ms, lock);
  }
  return LockLibrary(name, wait_ms, lock);
}

std::uint16_t NativeUnlockFile(HostFile lock) {
  // Let go explicitly: another descriptor of the same open file would
  // otherwise keep the lock.
  flock(Fd(lock), LOCK_UN);
  if (close(Fd(lock)) != 0 && errno != EINTR) {
    return MapErrno(errno, Operation::kTransfer);
  }
  return 0;
}

}  // namespace vorlak
