// The program's file operations. Each one stores a failure in IoStatus and
// does nothing else; the caller follows it with CheckIo. Names are cut to
// their first 79 characters before they reach the file system.
#ifndef VORLAK_SUPPORT_FILES_H_
#define VORLAK_SUPPORT_FILES_H_

#include <cstdint>

#include "host/host.h"
#include "support/short_string.h"

namespace vorlak {

// Opens an existing file for reading and writing, with full sharing. On a
// failure `file` is kNoFile.
void OpenFile(HostFile& file, const ShortString& name);

// Creates a file and opens it for reading and writing; an existing file of
// that name is replaced (emptied), and a symbolic link of that name is
// replaced by the new file rather than written through.
void CreateReplacing(HostFile& file, const ShortString& name);

// Creates a file only when no file of that name exists; otherwise stores
// kErrorFileExists and touches nothing.
void CreateExclusive(HostFile& file, const ShortString& name);

// Reads exactly `size` bytes at the file position; fewer is kErrorShortRead.
void ReadBlock(HostFile file, void* data, std::uint32_t size);

// Writes exactly `size` bytes at the file position; fewer is
// kErrorShortWrite.
void WriteBlock(HostFile file, const void* data, std::uint32_t size);

void SeekFile(HostFile file, std::uint64_t offset);

// The file's size in bytes, in full (0 when the query fails).
std::uint64_t FileSize(HostFile file);

// Closes `file` and sets it to kNoFile. Closing kNoFile is
// kErrorFileNotOpen.
void CloseFile(HostFile& file);

// Renames a file; the new name must not exist yet.
void RenameFile(const ShortString& from, const ShortString& to);

// Renames `from` to `to`, replacing `to` in one step; afterwards the file
// is named `to` as spelled.
void ReplaceFile(const ShortString& from, const ShortString& to);

// Gives the existing file `from` the second name `to` (a hard link). Fails
// with kErrorFileExists when `to` exists, and with another number where
// the file system has no hard links.
void LinkFile(const ShortString& from, const ShortString& to);

// Waits until everything written to `file` is on the disk.
void FlushFile(HostFile file);

// Waits until the names changed in the current folder are on the disk,
// where the host can do that.
void FlushFolder();

// The lock that keeps runs of this program in the current folder apart,
// in its two parts (host/host.h, doc/design.md): the folder's, and that of
// the library file. Each waits as long as another run holds it: silently
// for the first second, then after one line on standard error, written
// once a run. Neither stops the run: what was taken is asked afterwards.

// Takes the folder's part where the folder can be locked.
void LockFolder();

// Takes the part of the existing file `name`; a missing file is no failure.
void LockFile(const ShortString& name);

// True when the folder's part is held: no other run of this program is at
// work in the folder.
bool HoldsFolderLock();

// True when either part is held.
bool HoldsLock();

// True when the file system keeps no locks at all: neither part can ever
// be had here.
bool NoLocksHere();

// Lets go of both parts, as far as held.
void UnlockFolder();

// How many names (hard links) the open file has; 0 when the query fails.
std::uint32_t NameCount(HostFile file);

// True when the file can be opened for reading and writing at this moment.
// A failing open is an answer, never a stop; a failing close after a
// successful open stops the run.
bool FileExists(const ShortString& name);

// Deletes the named file without opening it. Every failure stops the run.
void EraseFile(const ShortString& name);

// Quiet clean-ups, for files that hold nothing the run still needs and for
// the recovery inside the fatal stop: each ignores its outcome and leaves
// IoStatus alone.

// Closes `file` unless it is kNoFile, and sets it to kNoFile.
void CloseQuietly(HostFile& file);

// Deletes the file of exactly this name if it can; a file whose name is
// spelled otherwise is never taken for it. For the program's own temporary
// file.
void EraseQuietly(const char* name);

}  // namespace vorlak

#endif  // VORLAK_SUPPORT_FILES_H_
