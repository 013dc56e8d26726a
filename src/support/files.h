// The program's file operations: most are the host routine of the same
// name (OpenFile, HostOpenFile) with the name cut to its first 79
// characters before it reaches the file system; the lock's routines
// (LockFile, LockNewLibrary) share HostLockFile, CloseQuietly is
// HostCloseFile that ignores its outcome, and StartNewFile, PublishNewFile
// and DiscardNewFile are built of several. The plain operations store a failure
// in IoStatus and do nothing else: the caller follows each with CheckIo. The
// routines that say so stop the run themselves (EraseFile, FileExists's close,
// RequireLock, StartNewFile, PublishNewFile); the quiet ones ignore their
// outcome.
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

// Creates the regular file of exactly this name, or empties one that has
// it (HostCreateExact); anything else of that name is kErrorFileExists.
void CreateExact(HostFile& file, const ShortString& name);

// Gives `file` the permission bits, owner and group of `like`, as far as
// this process may (HostCopyPermissions).
void CopyPermissions(HostFile like, HostFile file);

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

// Waits until the names changed in the folder that holds `name` are on the
// disk, where the host can do that.
void FlushFolder(const ShortString& name);

// True when `name`, exactly as spelled, still gives the open file `file`
// (HostNamesFile). False when it gives another file or none, and false
// with the failure stored in IoStatus where that cannot be asked (for
// kNoFile, kErrorFileNotOpen).
bool NamesFile(const ShortString& name, HostFile file);

// The lock that keeps runs of this program apart (host/host.h,
// doc/design.md): one per library, taken through a file. LockFile waits as
// long as another run holds it: silently for the first second, then after
// one line on standard error, written once a run.

// The start of a run's locking: nothing is held and nothing has been said
// yet. Touches no file.
void StartLocking();

// Takes the lock through the existing file `name`. Where the file system
// keeps no locks at all nothing is held and NoLocksHere() is true; any
// other failure is stored in IoStatus, 2 when no file has the name.
// REQUIRES: the lock is not held.
void LockFile(const ShortString& name);

// The same through the file under `temporary`, made empty where missing,
// in which a new library is to be made: held only while no file has the
// name `library`; where one has it, or the file became the library while
// this run waited, nothing is held and IoStatus is 2.
void LockNewLibrary(const ShortString& temporary, const ShortString& library);

// True while the lock is held.
bool HoldsLock();

// True when the last LockFile found that the file system keeps no locks.
bool NoLocksHere();

// Stops the run with kHostNoLocks (1, the classic "invalid function" that a
// lock asked for where none was loaded got) where the last LockFile found
// that the file system keeps no locks: for a run that may change the
// library, which must not do so unlocked.
void RequireLock();

// Lets go of the lock if it is held.
void UnlockFile();

// A new file written aside and published: StartNewFile creates it under
// `temporary` and, once the create has succeeded, arms the fatal stop's one
// recovery, which closes it and erases `temporary` if that name still
// gives the file made; the caller writes it; PublishNewFile flushes it,
// checks that `temporary` still gives it, closes it, lets it take the name
// `name` in one rename, disarms the recovery and flushes the folder of
// `name`. So `name` holds the file before or the new one, whole, even
// after a kill or a power cut, and no run renames or erases a file it did
// not make. Only a run that holds the lock calls them, with a temporary
// name that belongs to that lock alone.

// Creates `temporary` as `file` (CreateExact: a leftover of that exact name
// is emptied, anything else of it stops the run with kErrorFileExists);
// where `like` is an open file, the new one takes its permissions
// (CopyPermissions). Stops the run on any failure.
void StartNewFile(HostFile& file, const ShortString& temporary, HostFile like);

// How the new file takes its name.
enum class Publish {
  kReplacing,     // in place of the file that has it
  kWhereMissing,  // only where no file has it: otherwise kErrorAccessDenied
};

// Publishes `file`, written under the temporary name of StartNewFile, as
// `name`. Stops the run on any failure: before the rename the fatal stop
// drops the new file and `name` is as it was; after it, the new file has
// the name.
void PublishNewFile(HostFile& file, const ShortString& name, Publish how);

// Drops a file that StartNewFile began and the run no longer wants: closes
// it, erases its temporary name where that still gives it, and disarms the
// recovery. Quiet, as the recovery is.
void DiscardNewFile(HostFile& file);

// Copies `size` bytes from the position of `from` to the position of `to`
// (HostCopyBytes: in the system where it can, holes kept); fewer is
// kErrorShortWrite.
void CopyBytes(HostFile from, HostFile to, std::uint64_t size);

// The name of the file that `name` finally refers to, through symbolic
// links, as the folder spells it (HostFinalName). Empty where that name is
// longer than the file system is handed.
ShortString FinalName(const ShortString& name);

// What has the name `name` in any spelling, not followed through a link
// (HostFindName), with `spelled` set to the name as the folder spells it
// (`name` itself where nothing has it). A failure is stored in IoStatus.
HostNameKind FindName(const ShortString& name, ShortString& spelled);

// True when the file can be opened for reading and writing at this moment.
// A failing open is an answer, never a stop; a failing close after a
// successful open stops the run.
bool FileExists(const ShortString& name);

// Deletes the named file without opening it. Every failure stops the run.
void EraseFile(const ShortString& name);

// Closes `file` unless it is kNoFile, and sets it to kNoFile; ignores the
// outcome and leaves IoStatus alone. For files that hold nothing the run
// still needs.
void CloseQuietly(HostFile& file);

// Deletes the file of exactly this name if it can (HostEraseExact),
// quietly: the outcome is ignored and IoStatus left alone. For the
// program's own temporary file, under the lock.
void EraseExact(const ShortString& name);

}  // namespace vorlak

#endif  // VORLAK_SUPPORT_FILES_H_
