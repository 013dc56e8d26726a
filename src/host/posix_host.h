// The POSIX host's own helpers, shared by its four files: host_posix.cc
// (the process, files and their bytes), host_posix_names.cc (names and
// their spellings, renames and links, the folder's flush),
// host_posix_lock.cc (the lock) and host_posix_copy.cc (the copy of a
// file's bytes). Only those include it.
//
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
#ifndef VORLAK_HOST_POSIX_HOST_H_
#define VORLAK_HOST_POSIX_HOST_H_

#if defined(__linux__) && !defined(VORLAK_PORTABLE_HOST)
#define VORLAK_LINUX_CALLS 1
#endif

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace vorlak {
namespace posix {

// Names reach the host already cut to 79 characters; resolving keeps the
// length, so this is room enough with a margin.
constexpr std::size_t kPathRoom = 512;

enum class Operation { kOpen, kTransfer };

// errno `error` as the program's error number (MapErrno in host_posix.cc).
std::uint16_t MapErrno(int error, Operation operation);

// The same for an open, where a missing folder on the way is "path not
// found" (3).
std::uint16_t MapOpenErrno(int error, const char* path);

// True when something has the resolved `path` (lstat: a link counts).
bool Exists(const char* path);

// True when the resolved `path` is a symbolic link.
bool IsSymbolicLink(const char* path);

// The program's name with '\\' as '/', as spelled; returns its length.
std::size_t Translate(const char* name, char* path);

// Translates a program name into the path to hand to the system, found in
// any spelling. Returns 0, or the error of a directory on the way that
// cannot be read.
std::uint16_t Resolve(const char* name, char* path);

// Applies this run's own change of a name to the listing of its folder, if
// one is kept: `path` now names a file (`exists`) or no longer does.
void NoteName(const char* path, bool exists);

// Forgets every folder listed: a new run knows none.
void ForgetListings();

// open(2) on a resolved path, repeated when a signal interrupts it; errno
// tells the failure.
int OpenPath(const char* path, int flags);

inline int Fd(HostFile file) { return static_cast<int>(file); }

}  // namespace posix
}  // namespace vorlak

#endif  // VORLAK_HOST_POSIX_HOST_H_
