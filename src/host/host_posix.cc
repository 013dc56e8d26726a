// The host layer on POSIX systems: Linux, macOS and the BSDs.
//
// Two of Linux's own calls are used where they are there: renameat2 with
// RENAME_NOREPLACE, for a rename that must not replace a file, and
// copy_file_range, for a copy in the kernel. Every other system, and Linux
// where the build defines VORLAK_PORTABLE_HOST, takes the portable path,
// which keeps the same promises with POSIX calls: a hard link and an
// unlink for the rename (see RenameWhereMissing), pread and pwrite for the
// copy. The portable build on Linux is how that path is tested here.
//
// The program's names come from a file system that ignores case and uses
// '\' between directories. Here '\' becomes '/', and a name that does not
// exist exactly as given is matched, one path component at a time, against
// the directory's entries ignoring ASCII case (the first match in byte
// order wins). A name that matches nothing is used as given, and so is
// every name in a directory that cannot be listed (one that may be entered
// but not read). Each directory is listed at most once a run, however many
// names are looked up in it: its entries are kept, with the run's own
// changes of names applied to them.
#if defined(__linux__) && !defined(VORLAK_PORTABLE_HOST)
#define VORLAK_LINUX_CALLS 1
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // renameat2, copy_file_range
#endif
#endif
// Libraries beyond 2 GiB are sized and positioned in full on 32-bit
// systems too.
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/native.h"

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

namespace {

// Names reach the host already cut to 79 characters; resolving keeps the
// length, so this is room enough with a margin.
constexpr std::size_t kPathRoom = 512;

enum class Operation { kOpen, kTransfer };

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

// The letters a to z as capitals, every other byte as it is: this host's
// one ASCII case fold, for names that the program's users know from a file
// system that ignores case.
char Folded(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool EqualIgnoringCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (Folded(a[i]) != Folded(b[i])) {
      return false;
    }
  }
  return true;
}

// The entries of a directory that this run has listed, sorted in byte
// order.
struct Listing {
  std::string folder;  // as handed to opendir: "." or a path ending in '/'
  std::vector<std::string> names;
  // A folder that may be entered but not read has no listing: its names
  // are found by asking for each spelling (see ProbeSpellings), and
  // `names` holds what was found so, and `probed` the names, upper-cased,
  // already asked for.
  bool readable = true;
  std::vector<std::string> probed;
};

// Every directory listed so far in this run (NativePrepareProcess forgets
// them), with this run's own changes of names applied (NoteName), so that
// a run reads each folder once, however many names it looks up. A listing
// may be older than the run's lock, and is used after the lock is let go
// too: a run that changes nothing lets it go once it has read the index,
// and EXTRACT then resolves the name of the file it writes (NAME.OUT)
// through it. Others may have changed the folder meanwhile: the user,
// other programs, other runs writing their output, and a run that holds
// the lock while this one does not. A stale entry does no harm: a name
// that exists as spelled is found without the listing; for any other, the
// listing gives the answer that the folder gave when it was read, as if
// the other change had come just after this run's look-up, an order that
// two runs the lock does not keep apart may take anyway; and a spelling it
// gives for a file gone since is one that the file system's users take for
// the same name.
std::vector<Listing> Listings;

// The directory part of `path` (up to and with its last '/'), or "." for a
// plain name; `*leaf` gets the rest.
std::string FolderOf(const char* path, const char** leaf) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    *leaf = path;
    return ".";
  }
  *leaf = slash + 1;
  return std::string(path, static_cast<std::size_t>(slash + 1 - path));
}

// The entries of `folder`, listed now if this run has not listed it yet;
// nullptr where it does not exist, with `*error` 0, or where it exists but
// cannot be read for another reason than a permission, with `*error` set.
// A folder that may not be read lists as empty, and is marked so.
Listing* ListingOf(const std::string& folder, std::uint16_t* error) {
  *error = 0;
  for (Listing& listing : Listings) {
    if (listing.folder == folder) {
      return &listing;
    }
  }
  Listing listing{folder, {}, true, {}};
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return nullptr;
    }
    if (errno != EACCES && errno != EPERM) {
      *error = MapErrno(errno, Operation::kOpen);
      return nullptr;
    }
    listing.readable = false;
  } else {
    int read_error = 0;
    for (;;) {
      // readdir tells the end of the directory from a failure only by errno.
      errno = 0;
      struct dirent* entry = readdir(dir);
      if (entry == nullptr) {
        read_error = errno;
        break;
      }
      listing.names.emplace_back(entry->d_name);
    }
    closedir(dir);
    if (read_error != 0) {
      *error = MapErrno(read_error, Operation::kOpen);
      return nullptr;
    }
    std::sort(listing.names.begin(), listing.names.end());
  }
  Listings.push_back(std::move(listing));
  return &Listings.back();
}

// Applies this run's own change of a name to the listing of its folder, if
// one is kept: `path` now names a file (`exists`) or no longer does.
void NoteName(const char* path, bool exists) {
  const char* leaf;
  std::string folder = FolderOf(path, &leaf);
  for (Listing& listing : Listings) {
    if (listing.folder != folder) {
      continue;
    }
    auto at = std::lower_bound(listing.names.begin(), listing.names.end(),
                               std::string(leaf));
    bool listed = at != listing.names.end() && *at == leaf;
    if (exists && !listed) {
      listing.names.insert(at, leaf);
    } else if (!exists && listed) {
      listing.names.erase(at);
    }
  }
}

// The most letters of a name whose every spelling is asked for in a folder
// that cannot be listed: 2^12 questions at most. A longer name is used as
// typed there.
constexpr std::size_t kMostProbedLetters = 12;

// In `listing`, of a folder that cannot be read, asks for each spelling of
// `name` (`length` bytes), in byte order (capitals sort first), whether a
// file has it, and notes the first that does; each name once.
void ProbeSpellings(Listing* listing, const char* name, std::size_t length) {
  std::string folded(name, length);
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < length; ++i) {
    folded[i] = Folded(folded[i]);
    if (folded[i] >= 'A' && folded[i] <= 'Z') {
      letters.push_back(i);
    }
  }
  if (std::find(listing->probed.begin(), listing->probed.end(), folded) !=
      listing->probed.end()) {
    return;
  }
  listing->probed.push_back(folded);
  if (letters.size() > kMostProbedLetters) {
    return;
  }
  const std::string prefix = listing->folder == "." ? "" : listing->folder;
  std::string spelling = folded;
  const std::uint32_t count = std::uint32_t{1} << letters.size();
  for (std::uint32_t variant = 0; variant < count; ++variant) {
    for (std::size_t j = 0; j < letters.size(); ++j) {
      bool small = ((variant >> (letters.size() - 1 - j)) & 1) != 0;
      char capital = folded[letters[j]];
      spelling[letters[j]] = small ? static_cast<char>(capital + 32) : capital;
    }
    if (Exists((prefix + spelling).c_str())) {
      auto at = std::lower_bound(listing->names.begin(), listing->names.end(),
                                 spelling);
      if (at == listing->names.end() || *at != spelling) {
        listing->names.insert(at, spelling);
      }
      return;
    }
  }
}

// Replaces the component path[start, start + length) with the first entry
// of its directory, in byte order, that equals it ignoring ASCII case.
// Returns 0, or the error of a directory that exists but cannot be read
// for another reason than a permission: the name may be spelled otherwise
// in it, and using it as given would report the wrong error or create a
// second library beside the real one.
std::uint16_t MatchComponent(char* path, std::size_t start,
                             std::size_t length) {
  std::string folder = start == 0 ? std::string(".") : std::string(path, start);
  std::uint16_t error = 0;
  Listing* listing = ListingOf(folder, &error);
  if (listing == nullptr) {
    return error;
  }
  if (!listing->readable) {
    ProbeSpellings(listing, path + start, length);
  }
  for (const std::string& candidate : listing->names) {
    if (candidate.size() == length &&
        EqualIgnoringCase(candidate.c_str(), path + start, length)) {
      std::memcpy(path + start, candidate.data(), length);
      return 0;
    }
  }
  return 0;
}

// The program's name with '\' as '/', as spelled; returns its length.
std::size_t Translate(const char* name, char* path) {
  std::size_t length = std::strlen(name);
  if (length >= kPathRoom) {
    length = kPathRoom - 1;
  }
  for (std::size_t i = 0; i < length; ++i) {
    path[i] = name[i] == '\\' ? '/' : name[i];
  }
  path[length] = '\0';
  return length;
}

// Translates a program name into the path to hand to the system. Returns
// 0, or the error of a directory on the way that cannot be read.
std::uint16_t Resolve(const char* name, char* path) {
  std::size_t length = Translate(name, path);
  if (length == 0 || Exists(path)) {
    return 0;
  }
  std::size_t start = 0;
  while (start < length) {
    std::size_t end = start;
    while (end < length && path[end] != '/') {
      ++end;
    }
    std::size_t component = end - start;
    bool dots =
        (component == 1 && path[start] == '.') ||
        (component == 2 && path[start] == '.' && path[start + 1] == '.');
    if (component > 0 && !dots) {
      char saved = path[end];
      path[end] = '\0';
      std::uint16_t error = 0;
      if (!Exists(path)) {
        error = MatchComponent(path, start, component);
      }
      path[end] = saved;
      if (error != 0) {
        return error;
      }
    }
    start = end + 1;
  }
  return 0;
}

// A missing directory on the way to the file is "path not found", as the
// program's users know it, not "file not found".
std::uint16_t MapOpenErrno(int error, const char* path) {
  if (error == ENOENT) {
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr && slash != path) {
      char parent[kPathRoom];
      std::size_t n = static_cast<std::size_t>(slash - path);
      std::memcpy(parent, path, n);
      parent[n] = '\0';
      if (!Exists(parent)) {
        return HostErrorNumber(3);
      }
    }
  }
  return MapErrno(error, Operation::kOpen);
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

bool IsSymbolicLink(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

int Fd(HostFile file) { return static_cast<int>(file); }

}  // namespace

void NativePrepareProcess() {
  // A new run knows no folder yet.
  Listings.clear();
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

std::size_t NativeFinalName(const char* name, char* final,
                            std::size_t capacity) {
  char path[kPathRoom];
  const char* result = name;
  char* real = nullptr;
  char* here = nullptr;
  struct stat info;
  if (Resolve(name, path) == 0) {
    // The name as the folder spells it.
    result = path;
    if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
      real = realpath(path, nullptr);
      here = realpath(".", nullptr);
    }
  }
  if (real != nullptr && here != nullptr) {
    const char* slash = std::strrchr(real, '/');
    std::size_t folder = static_cast<std::size_t>(slash - real);
    bool in_here =
        (folder == 0 && std::strcmp(here, "/") == 0) ||
        (std::strlen(here) == folder && std::strncmp(real, here, folder) == 0);
    result = in_here ? slash + 1 : real;
  }
  std::size_t length = std::strlen(result);
  if (length < capacity) {
    std::memcpy(final, result, length + 1);
  } else {
    length = 0;
  }
  std::free(real);
  std::free(here);
  return length;
}

std::uint16_t NativeFindName(const char* name, char* spelled,
                             std::size_t capacity, HostNameKind* kind) {
  *kind = HostNameKind::kNothing;
  char path[kPathRoom];
  std::uint16_t error = Resolve(name, path);
  if (error != 0) {
    return error;
  }
  std::size_t length = std::strlen(path);
  if (length >= capacity) {
    return HostErrorNumber(206);
  }
  std::memcpy(spelled, path, length + 1);
  struct stat info;
  if (lstat(path, &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR
               ? 0
               : MapErrno(errno, Operation::kOpen);
  }
  if (S_ISREG(info.st_mode)) {
    *kind = HostNameKind::kFile;
  } else {
    *kind = S_ISLNK(info.st_mode) ? HostNameKind::kLink : HostNameKind::kOther;
  }
  return 0;
}

namespace {

// Resolves both names of a rename or a link; 0, or the first one's error.
std::uint16_t ResolveBoth(const char* from, const char* to, char* from_path,
                          char* to_path) {
  std::uint16_t error = Resolve(from, from_path);
  return error != 0 ? error : Resolve(to, to_path);
}

// Renames the resolved `from_path` to `to_path` after a test that no file
// has that name: the only renames onto a name that must be missing are
// those of a run that holds the lock (the start-up's library, the backup's
// copy), so no other run makes the name in between.
std::uint16_t TestAndRename(const char* from_path, const char* to_path) {
  if (Exists(to_path)) {
    return HostErrorNumber(80);
  }
  if (rename(from_path, to_path) != 0) {
    return MapOpenErrno(errno, from_path);
  }
  NoteName(from_path, false);
  NoteName(to_path, true);
  return 0;
}

#ifndef VORLAK_LINUX_CALLS
// True for the errors of a link on a file system without hard links:
// Linux says EPERM (vfat), the BSDs and macOS EOPNOTSUPP or ENOTSUP.
bool NoHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP;
}

// Renames the resolved `from_path` to `to_path` where no file has that
// name, with POSIX calls alone: a hard link, which refuses an existing name
// in one step (EEXIST), then the removal of the old name. Where the file
// system has no hard links, a test of the name, then a plain rename: the
// only renames onto a name that must be missing are those of a run that
// holds the lock (the start-up's library, the backup's copy), so no other
// run makes the name in between. Where the old name cannot be removed
// after the link, the file keeps both and the error is returned: the new
// name holds the whole file, and the caller's clean-up erases the old one.
std::uint16_t RenameWhereMissing(const char* from_path, const char* to_path) {
  if (link(from_path, to_path) == 0) {
    NoteName(to_path, true);
    if (unlink(from_path) != 0) {
      return MapOpenErrno(errno, from_path);
    }
    NoteName(from_path, false);
    return 0;
  }
  if (!NoHardLinks(errno)) {
    return MapOpenErrno(errno, from_path);
  }
  return TestAndRename(from_path, to_path);
}
#endif

// Renames `from` to `to`, failing with 80 when `to` exists unless `replace`.
std::uint16_t Move(const char* from, const char* to, bool replace) {
  char from_path[kPathRoom];
  char to_path[kPathRoom];
  std::uint16_t error = ResolveBoth(from, to, from_path, to_path);
  if (error != 0) {
    return error;
  }
  if (replace) {
    // A name that exists only in another spelling is given the spelling
    // asked for first, so that the file ends under `to` as spelled, as a
    // plain rename onto a missing name would leave it. Both steps keep a
    // complete file under a name that resolves to `to`.
    char spelled[kPathRoom];
    Translate(to, spelled);
    const char* cut = std::strrchr(spelled, '/');
    std::size_t folder =
        cut == nullptr ? 0 : static_cast<std::size_t>(cut - spelled) + 1;
    // Resolve gives another spelling only for a name it found.
    if (std::strcmp(spelled, to_path) != 0 &&
        std::strncmp(spelled, to_path, folder) == 0) {
      if (rename(to_path, spelled) != 0) {
        return MapOpenErrno(errno, to_path);
      }
      NoteName(to_path, false);
      NoteName(spelled, true);
      std::memcpy(to_path, spelled, std::strlen(spelled) + 1);
    }
  } else {
#ifdef VORLAK_LINUX_CALLS
    if (renameat2(AT_FDCWD, from_path, AT_FDCWD, to_path, RENAME_NOREPLACE) ==
        0) {
      NoteName(from_path, false);
      NoteName(to_path, true);
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return MapOpenErrno(errno, from_path);
    }
    // A file system without RENAME_NOREPLACE (FUSE's among them): a test
    // and a plain rename, which moves the file whole, lock and all. Not the
    // portable way's hard link: on FUSE two names of one file may be two
    // files to the kernel, each with a lock of its own, and the library's
    // new name would not carry the lock its holder has.
    return TestAndRename(from_path, to_path);
#else
    return RenameWhereMissing(from_path, to_path);
#endif
  }
  if (rename(from_path, to_path) != 0) {
    return MapOpenErrno(errno, from_path);
  }
  NoteName(from_path, false);
  NoteName(to_path, true);
  return 0;
}

}  // namespace

std::uint16_t NativeRenameFile(const char* from, const char* to) {
  return Move(from, to, false);
}

std::uint16_t NativeReplaceFile(const char* from, const char* to) {
  return Move(from, to, true);
}

std::uint16_t NativeWriteStdout(const void* data, std::uint32_t size,
                                std::uint32_t* done) {
  return WriteAll(STDOUT_FILENO, data, size, done);
}

std::uint16_t NativeWriteStderr(const void* data, std::uint32_t size,
                                std::uint32_t* done) {
  return WriteAll(STDERR_FILENO, data, size, done);
}

std::uint16_t NativeLinkFile(const char* from, const char* to) {
  char from_path[kPathRoom];
  char to_path[kPathRoom];
  std::uint16_t error = ResolveBoth(from, to, from_path, to_path);
  if (error != 0) {
    return error;
  }
  if (link(from_path, to_path) != 0) {
    return MapOpenErrno(errno, from_path);
  }
  NoteName(to_path, true);
  return 0;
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

std::uint16_t NativeFlushFolder(const char* name) {
  // The folder of the name as spelled: where a link led the change
  // elsewhere, the rename was made there, and that folder holds it.
  char path[kPathRoom];
  std::size_t length = Translate(name, path);
  while (length > 0 && path[length - 1] != '/') {
    --length;
  }
  if (length == 0) {
    path[length++] = '.';
  }
  path[length] = '\0';
  // A folder that cannot be opened for reading (one that can be entered
  // but not listed) cannot be flushed by a program; the rename is then as
  // durable as the system makes it.
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  int error = errno;
  close(fd);
  // Some file systems do not flush folders and say so.
  if (result != 0 && error != EINVAL && error != ENOTSUP && error != EROFS) {
    return MapErrno(error, Operation::kTransfer);
  }
  return 0;
}

std::uint16_t NativeNamesFile(const char* name, HostFile file) {
  char path[kPathRoom];
  Translate(name, path);
  struct stat held;
  if (fstat(Fd(file), &held) != 0) {
    return MapErrno(errno, Operation::kTransfer);
  }
  struct stat named;
  if (lstat(path, &named) != 0) {
    return errno == ENOENT ? HostErrorNumber(2)
                           : MapErrno(errno, Operation::kOpen);
  }
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino
             ? 0
             : HostErrorNumber(2);
}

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
