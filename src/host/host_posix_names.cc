// The POSIX host: names and their spellings, renames and links, and the
// folder's flush (see posix_host.h).
#if defined(__linux__) && !defined(VORLAK_PORTABLE_HOST) && \
    !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // renameat2
#endif
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/native.h"
#include "host/posix_host.h"

namespace vorlak {

using posix::Exists;
using posix::Fd;
using posix::kPathRoom;
using posix::MapErrno;
using posix::MapOpenErrno;
using posix::NoteName;
using posix::Operation;
using posix::Resolve;
using posix::Translate;

namespace {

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

}  // namespace

namespace posix {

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

// Every folder listed so far is forgotten: a new run knows none.
void ForgetListings() { Listings.clear(); }

}  // namespace posix

namespace {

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

}  // namespace

namespace posix {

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

}  // namespace posix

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

}  // namespace vorlak
