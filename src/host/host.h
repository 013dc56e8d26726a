// The host system's services: files, standard output, the command line and
// the process exit. Only the files in this folder see operating-system headers.
// The POSIX host (host_posix*.cc) and host_win32.cc implement them as the
// Native routines (host/native.h), and host.cc hands each call straight to
// its Native one.
// Tests link a fault host in place of host.cc (tests/fault_host), which can
// make any call fail; see doc/design.md.
//
// Every routine that can fail returns 0 or a program error number: the native
// code is first mapped onto the classic file-API codes (2 file not found,
// 3 path not found, 5 access denied, ...), then HostErrorNumber makes the
// program's one adjustment (bit 15 from 88 on). A transfer that moves fewer
// bytes than asked is not an error here: the caller sees the count and decides
// (100 or 101).
//
// File names are byte strings. The caller cuts them to 79 characters; the
// host translates them for its file system (on POSIX: '\' is accepted as a
// directory separator and existing names are matched ignoring ASCII case).
#ifndef VORLAK_HOST_HOST_H_
#define VORLAK_HOST_HOST_H_

#include <cstddef>
#include <cstdint>

namespace vorlak {

// An open file. The value is the host's own handle, cast; kNoFile is none.
using HostFile = std::intptr_t;
constexpr HostFile kNoFile = -1;

// Turns a classic file-API code into the program's error number: codes of
// 88 and above get bit 15 set. (Neither host maps a failure onto 110, the
// classic "open failed", which would be reported as 2.)
constexpr std::uint16_t HostErrorNumber(std::uint16_t code) {
  if (code >= 88) {
    return static_cast<std::uint16_t>(code | 0x8000u);
  }
  return code;
}

// Prepares the process, first thing in main: a standard channel that the
// caller left closed is held open on nothing, so that no file the program
// opens takes its place (POSIX); a reader that has gone away is a write
// error, not a signal; the system shows no dialog box that would wait for
// the user (Windows).
void HostPrepareProcess();

// Writes the argument text that the command-line splitter expects into
// `text`, at most `capacity` bytes, and returns its full length (which may
// exceed `capacity`; call again with a larger buffer). On POSIX this is one
// blank followed by argv[1..] joined with single blanks, or empty without
// arguments; on Windows it is the raw command line after the program's name.
std::size_t HostGetArgumentText(int argc, char** argv, char* text,
                                std::size_t capacity);

// Opens an existing file for reading and writing, with full sharing.
std::uint16_t HostOpenFile(const char* name, HostFile* file);

// Creates a regular file for reading and writing, replacing an existing
// one. A symbolic link of that name is replaced by the new file, never
// written through: whatever it points to stays as it is. An existing file
// that cannot be opened for writing (read-only, a directory) is refused as
// an open would refuse it, and so, with 5, is anything of that name that is
// not a regular file (a FIFO, a device): the data would go nowhere.
std::uint16_t HostCreateReplacing(const char* name, HostFile* file);

// Creates the regular file of exactly this name for reading and writing,
// or empties it where one exists: the name is used as spelled, and no
// other spelling is looked for. Anything else of that name (a directory, a
// symbolic link, a FIFO) is left alone and refused with 80. Where the file
// system itself ignores case, a file spelled otherwise has the name too:
// the Windows host leaves it alone (80); the POSIX host hands the name to
// the system as spelled, which takes that file (vfat, ext4 with casefold).
// POSIX: a file that has other names too (hard links; see HostRenameFile),
// or bytes, is not emptied, which would empty it under those names, and
// which some file systems cannot do (FAT through FUSE): while the name
// still gives the file opened, it is made anew; where another has taken
// it meanwhile, 80. An empty file is used as it is.
// For the program's own temporary file, which only a run that holds the
// lock (HostLockFile) writes.
std::uint16_t HostCreateExact(const char* name, HostFile* file);

// Gives `file` the permission bits of `like`, and its owner and group
// where this process may set them (a failure to set those is no error: the
// file keeps the ones it has, and the group's bits go to a group only where
// it is the one `like` has). For a new file that is to take the place of
// `like`. A host without such attributes does nothing, and so does a file
// system that keeps no modes of its own (POSIX: the mode is refused with
// ENOSYS, EOPNOTSUPP, ENOTSUP or EPERM), as long as the mode it gives
// `file` grants nothing that `like`'s does not; otherwise the refusal is
// the error.
std::uint16_t HostCopyPermissions(HostFile like, HostFile file);

// Reads up to `size` bytes at the file position; `*done` gets the count.
std::uint16_t HostReadBlock(HostFile file, void* data, std::uint32_t size,
                            std::uint32_t* done);

// Writes up to `size` bytes at the file position; `*done` gets the count.
std::uint16_t HostWriteBlock(HostFile file, const void* data,
                             std::uint32_t size, std::uint32_t* done);

// Moves the file position to `offset` bytes from the start.
std::uint16_t HostSeekFile(HostFile file, std::uint64_t offset);

// Gives the file's size in bytes, in full.
std::uint16_t HostFileSize(HostFile file, std::uint64_t* size);

std::uint16_t HostCloseFile(HostFile file);

// Deletes a file by name without opening it.
std::uint16_t HostEraseFile(const char* name);

// Deletes the file of exactly this name: no other spelling is looked for,
// so that a user's file of a similar name is never taken for the program's
// own temporary file. Where the file system itself ignores case, as for
// HostCreateExact: the Windows host leaves a file spelled otherwise alone
// (80); the POSIX host deletes it.
std::uint16_t HostEraseExact(const char* name);

// Copies `size` bytes from the position of `from` to the position of `to`,
// moving both positions on; `*done` gets the count, which is short only
// where `from` ends first or the disk is full. The system's own copy where
// it has one (Linux: copy_file_range, which a file system that shares
// extents makes a clone), reads and writes otherwise; the holes of `from`
// stay holes where the system tells them, and where it does not, a copy by
// reads and writes leaves pieces of zeros unwritten, as holes (POSIX).
std::uint16_t HostCopyBytes(HostFile from, HostFile to, std::uint64_t size,
                            std::uint64_t* done);

// The name of the file that `name` finally refers to, following symbolic
// links, written into `final` (at most `capacity` bytes, with a 0 at the
// end) and its length returned; 0 where it does not fit. Where that file
// is in the current folder, its name as the folder spells it (`name`
// itself where no file has it, or a link leads nowhere); elsewhere, its
// full path. For a change built beside the file it replaces and published
// under its name, so that the library keeps its name, its spelling and
// the links that lead to it.
std::size_t HostFinalName(const char* name, char* final, std::size_t capacity);

// What has a name, as HostFindName tells it.
enum class HostNameKind {
  kNothing,  // no file, no link, nothing
  kFile,     // a regular file
  kLink,     // a symbolic link (Windows: a reparse point), not followed
  kOther,    // what no file may be renamed over: a directory, a FIFO, a
             // socket, a device; on Windows also a file marked read-only
};

// Tells in `*kind` what has the name `name`, found in any spelling as
// HostOpenFile finds it, without opening it or following a link, and
// writes the name as the folder spells it into `spelled` (at most
// `capacity` bytes with a 0 at the end; `name` itself, translated, where
// nothing has it). Returns 0, or the error that an open of the name would
// meet on its way (a folder that cannot be read), or 206 where the name
// does not fit. For a file written aside and then renamed over the name it
// replaces.
std::uint16_t HostFindName(const char* name, char* spelled,
                           std::size_t capacity, HostNameKind* kind);

// Renames `from` to `to`; fails with 80 when `to` already exists. In one
// step where the system has such a rename (Windows; Linux: renameat2 with
// RENAME_NOREPLACE). Elsewhere (the POSIX host's portable path, and Linux
// on a file system without RENAME_NOREPLACE) `to` is made a hard link,
// which refuses an existing name in one step, and the name `from` is then
// removed, so that a kill in between leaves the file under both; where the
// file system has no hard links either, `to` is looked for and `from` then
// renamed, which only the lock keeps apart from another run's rename. For
// the program's own files, which only a run that holds the lock renames.
std::uint16_t HostRenameFile(const char* from, const char* to);

// Renames `from` to `to`, replacing `to` if it exists, in one step, and
// makes the rename reach the disk as the host allows (Windows: write-through;
// POSIX: the caller flushes the folder). Afterwards the file is named `to`
// as spelled: where `to` exists only in another spelling, that file takes
// the given spelling first, as on a file system that ignores case.
std::uint16_t HostReplaceFile(const char* from, const char* to);

// Gives the existing file `from` the second name `to` (a hard link); fails
// with 80 when `to` exists, and with another number where the file system
// has no hard links.
std::uint16_t HostLinkFile(const char* from, const char* to);

// Hands everything written to `file` to the disk and waits until it is there.
std::uint16_t HostFlushFile(HostFile file);

// Makes the names created, renamed and removed in the folder that holds
// the file `name` reach the disk (POSIX: fsync of that folder; `name` is
// used as spelled, and a plain name is in the current folder). Returns 0
// where the host has no such step or the folder cannot be opened for it.
std::uint16_t HostFlushFolder(const char* name);

// Returns 0 when the name `name`, exactly as spelled (see
// HostCreateExact), still gives the open file `file`: the same file, not
// merely one of the same name (POSIX: device and inode, the name not
// followed through a link; Windows: volume and file ID); 2 when it gives
// nothing or something else; another number where it cannot be asked. A
// run asks it before it renames or erases a file it made, so that a name
// that another run or program has taken meanwhile is left alone.
std::uint16_t HostNamesFile(const char* name, HostFile file);

// The lock that keeps runs of this program apart: one lock per library,
// reached through the library's file, whatever name or folder mode it is
// reached by. It is advisory, so other programs are not restricted, and
// dies with the process that holds it.
//
// HostLockFile takes it through the existing regular file `name`, waiting at
// most `wait_ms` milliseconds (kHostWaitForever: no limit) while another
// process holds it, and once held checks that `name` still refers to the
// file locked: where another file has taken the name meanwhile, that one is
// locked instead. With `unless` (a name; nullptr for none) it takes the
// lock of a new library instead, which counts only while no file has the
// name `unless` (the library): where one has it once the lock is held, the
// lock is let go and 2 is returned. POSIX: the lock is that of the file of
// exactly the name `name` (as spelled, see HostCreateExact), made empty
// where missing (and made anew where it has other names too, or bytes);
// where that file lost the name meanwhile (it became the library), 2 as
// well. A failure
// leaves a file that this call made where it is: another run may hold it
// by then, or be writing it. Windows: nothing is made. Returns 0 with
// `*lock` set; kHostLockBusy when the time ran out; kHostNoLocks where the
// file system keeps no locks at all (POSIX: flock fails with ENOLCK, as on
// NFS without a lock service); 2 when no file has the name; 3 where the
// name is a symbolic link that leads nowhere (POSIX); 5 for something that
// is not a regular file (a FIFO, a socket, a device, a directory), never
// opened so that it could block, or 80 for such a thing under the new
// library's name; another number for another failure. `*lock` is kNoFile
// unless 0 is returned.
//
// POSIX: flock on the file itself. Windows: a named mutex keyed on the
// identity of the folder that holds the file (its volume and file ID), so
// that every name of one folder (drive letters, subst, UNC and short names)
// meets in one lock; two machines that reach one network share hold mutexes
// of their own and are not kept apart.
constexpr std::uint32_t kHostWaitForever = 0xFFFFFFFFu;
constexpr std::uint16_t kHostLockBusy = 33;
// The classic "invalid function", which the file API of old gave to a lock
// asked for where no locking was loaded.
constexpr std::uint16_t kHostNoLocks = 1;
std::uint16_t HostLockFile(const char* name, const char* unless,
                           std::uint32_t wait_ms, HostFile* lock);

// Lets go of a lock from HostLockFile.
std::uint16_t HostUnlockFile(HostFile lock);

// Writes up to `size` bytes to standard output; `*done` gets the count.
std::uint16_t HostWriteStdout(const void* data, std::uint32_t size,
                              std::uint32_t* done);

// Writes up to `size` bytes to standard error; `*done` gets the count.
std::uint16_t HostWriteStderr(const void* data, std::uint32_t size,
                              std::uint32_t* done);

// True when standard output is a character device such as a console.
bool HostStdoutIsCharDevice();

// Takes `size` bytes (at least 1) from the heap; nullptr when it cannot.
void* HostTakeMemory(std::size_t size);

// Gives back a block from HostTakeMemory; nullptr is ignored.
void HostReleaseMemory(void* block);

// Ends the process with `status`, which the host may narrow.
[[noreturn]] void HostExit(int status);

}  // namespace vorlak

#endif  // VORLAK_HOST_HOST_H_
