#include "support/files.h"

#include "base/errors.h"
#include "base/fatal.h"
#include "support/names.h"

namespace vorlak {

namespace {

// Stores a failure without overwriting one that is already pending.
void RecordError(std::uint16_t error) {
  if (error != 0 && IoStatus == 0) {
    IoStatus = error;
  }
}

ShortString FileSystemName(const ShortString& name) {
  return name.Sub(0, kFileNameLimit);
}

// HostNamesFile, with the name cut as every name is: 0 where `name` still
// gives `file`. Leaves IoStatus alone.
std::uint16_t AskNamesFile(const ShortString& name, HostFile file) {
  ShortString cut = FileSystemName(name);
  return HostNamesFile(cut.c_str(), file);
}

// The one check of every operation on an open file: true, with
// kErrorFileNotOpen stored, when `file` is kNoFile.
bool NotOpen(HostFile file) {
  if (file == kNoFile) {
    RecordError(kErrorFileNotOpen);
    return true;
  }
  return false;
}

}  // namespace

void OpenFile(HostFile& file, const ShortString& name) {
  file = kNoFile;
  ShortString cut = FileSystemName(name);
  RecordError(HostOpenFile(cut.c_str(), &file));
}

void CreateReplacing(HostFile& file, const ShortString& name) {
  file = kNoFile;
  ShortString cut = FileSystemName(name);
  RecordError(HostCreateReplacing(cut.c_str(), &file));
}

void CreateExact(HostFile& file, const ShortString& name) {
  file = kNoFile;
  ShortString cut = FileSystemName(name);
  RecordError(HostCreateExact(cut.c_str(), &file));
}

void CopyPermissions(HostFile like, HostFile file) {
  if (NotOpen(like) || NotOpen(file)) {
    return;
  }
  RecordError(HostCopyPermissions(like, file));
}

void ReadBlock(HostFile file, void* data, std::uint32_t size) {
  if (NotOpen(file)) {
    return;
  }
  std::uint32_t done = 0;
  std::uint16_t error = HostReadBlock(file, data, size, &done);
  RecordError(error != 0 ? error : (done < size ? kErrorShortRead : 0));
}

void WriteBlock(HostFile file, const void* data, std::uint32_t size) {
  if (NotOpen(file)) {
    return;
  }
  std::uint32_t done = 0;
  std::uint16_t error = HostWriteBlock(file, data, size, &done);
  RecordError(error != 0 ? error : (done < size ? kErrorShortWrite : 0));
}

void SeekFile(HostFile file, std::uint64_t offset) {
  if (!NotOpen(file)) {
    RecordError(HostSeekFile(file, offset));
  }
}

std::uint64_t FileSize(HostFile file) {
  if (NotOpen(file)) {
    return 0;
  }
  std::uint64_t size = 0;
  std::uint16_t error = HostFileSize(file, &size);
  RecordError(error);
  return error == 0 ? size : 0;
}

void CloseFile(HostFile& file) {
  if (NotOpen(file)) {
    return;
  }
  RecordError(HostCloseFile(file));
  file = kNoFile;
}

void RenameFile(const ShortString& from, const ShortString& to) {
  ShortString cut_from = FileSystemName(from);
  ShortString cut_to = FileSystemName(to);
  RecordError(HostRenameFile(cut_from.c_str(), cut_to.c_str()));
}

void ReplaceFile(const ShortString& from, const ShortString& to) {
  ShortString cut_from = FileSystemName(from);
  ShortString cut_to = FileSystemName(to);
  RecordError(HostReplaceFile(cut_from.c_str(), cut_to.c_str()));
}

void LinkFile(const ShortString& from, const ShortString& to) {
  ShortString cut_from = FileSystemName(from);
  ShortString cut_to = FileSystemName(to);
  RecordError(HostLinkFile(cut_from.c_str(), cut_to.c_str()));
}

void FlushFile(HostFile file) {
  if (!NotOpen(file)) {
    RecordError(HostFlushFile(file));
  }
}

void FlushFolder(const ShortString& name) {
  ShortString cut = FileSystemName(name);
  RecordError(HostFlushFolder(cut.c_str()));
}

bool NamesFile(const ShortString& name, HostFile file) {
  if (NotOpen(file)) {
    return false;
  }
  std::uint16_t error = AskNamesFile(name, file);
  if (error != kErrorFileNotFound) {
    RecordError(error);
  }
  return error == 0;
}

namespace {

// The run's lock, kNoFile where not held.
HostFile Lock = kNoFile;
// The last LockFile was refused because the file system keeps no locks.
bool LocksRefused = false;
// The wait line has been written.
bool SaidWaiting = false;

// How long a run waits in silence before it says why it does nothing.
constexpr std::uint32_t kSilentWaitMs = 1000;

constexpr char kWaitLine[] =
    "Waiting for another run of VORLAK in this folder to finish...\r\n";

}  // namespace

void StartLocking() {
  Lock = kNoFile;
  LocksRefused = false;
  SaidWaiting = false;
}

namespace {

// LockFile's and LockNewLibrary's one way: HostLockFile with `unless`.
void TakeLock(const ShortString& name, const char* unless) {
  LocksRefused = false;
  ShortString cut = FileSystemName(name);
  std::uint16_t error = HostLockFile(cut.c_str(), unless, kSilentWaitMs, &Lock);
  if (error == kHostLockBusy) {
    if (!SaidWaiting) {
      // Standard output stays the command's own; a failing note changes
      // nothing.
      std::uint32_t done = 0;
      HostWriteStderr(kWaitLine, sizeof kWaitLine - 1, &done);
      SaidWaiting = true;
    }
    error = HostLockFile(cut.c_str(), unless, kHostWaitForever, &Lock);
  }
  if (error == kHostNoLocks) {
    LocksRefused = true;
    return;
  }
  RecordError(error);
}

}  // namespace

void LockFile(const ShortString& name) { TakeLock(name, nullptr); }

void LockNewLibrary(const ShortString& temporary, const ShortString& library) {
  ShortString cut = FileSystemName(library);
  TakeLock(temporary, cut.c_str());
}

bool HoldsLock() { return Lock != kNoFile; }

bool NoLocksHere() { return LocksRefused; }

void RequireLock() {
  if (LocksRefused) {
    RunError(kHostNoLocks);
  }
}

void UnlockFile() {
  if (Lock != kNoFile) {
    HostUnlockFile(Lock);
    Lock = kNoFile;
  }
}

namespace {

// The file being written by StartNewFile, and its name, for the recovery.
HostFile* NewFile = nullptr;
ShortString NewFileName;
// PublishNewFile found that the name still gives the file, just before it
// closed it for the rename.
bool NameChecked = false;

// The fatal stop's recovery while a new file exists only under its
// temporary name: drops it, so that a failed run leaves no partial file.
// Quiet. The name is erased only where it still gives the file this run
// made: asked of the open file, or, once PublishNewFile has closed it, as
// PublishNewFile found it just before; a name that another run or program
// has taken meanwhile is theirs.
void DropNewFile() {
  if (NewFile == nullptr) {
    return;
  }
  bool ours = NameChecked;
  if (*NewFile != kNoFile) {
    ours = AskNamesFile(NewFileName, *NewFile) == 0;
  }
  CloseQuietly(*NewFile);
  NewFile = nullptr;
  NameChecked = false;
  if (ours) {
    EraseExact(NewFileName);
  }
}

}  // namespace

void StartNewFile(HostFile& file, const ShortString& temporary, HostFile like) {
  CreateExact(file, temporary);
  if (IoStatus != 0 && Lock != kNoFile) {
    // The file under the temporary name may be the one whose lock this run
    // holds (the lock of a new library): that one is the run's own to drop.
    if (AskNamesFile(temporary, Lock) == 0) {
      EraseExact(temporary);
    }
  }
  CheckIo();
  // Only now is there a file of this run's to drop: a failed create leaves
  // whatever has the name (a FIFO, a link) as it is.
  NewFile = &file;
  NewFileName = temporary;
  NameChecked = false;
  SetFatalRecovery(DropNewFile);
  if (like != kNoFile) {
    CopyPermissions(like, file);
    CheckIo();
  }
}

void PublishNewFile(HostFile& file, const ShortString& name, Publish how) {
  // The new file is on the disk before its name says that it is the one,
  // and the rename is on the disk before the run reports success.
  FlushFile(file);
  CheckIo();
  // Only the file this run made is published: where its temporary name
  // gives another file now, that one is not this run's to rename.
  if (!NamesFile(NewFileName, file)) {
    CheckIo();
    RunError(kErrorFileNotFound);
  }
  NameChecked = true;
  CloseFile(file);
  CheckIo();
  if (how == Publish::kReplacing) {
    ReplaceFile(NewFileName, name);
  } else {
    RenameFile(NewFileName, name);
    if (IoStatus == kErrorFileExists) {
      // As a rename onto an existing name is refused in the classic file
      // API.
      IoStatus = kErrorAccessDenied;
    }
  }
  CheckIo();
  NewFile = nullptr;
  NameChecked = false;
  SetFatalRecovery(nullptr);
  // The folder that the rename was made in: through a link, the target's.
  FlushFolder(name);
  CheckIo();
}

void DiscardNewFile(HostFile& file) {
  if (NewFile == &file) {
    DropNewFile();
    SetFatalRecovery(nullptr);
  }
}

void CopyBytes(HostFile from, HostFile to, std::uint64_t size) {
  if (NotOpen(from) || NotOpen(to)) {
    return;
  }
  std::uint64_t done = 0;
  std::uint16_t error = HostCopyBytes(from, to, size, &done);
  RecordError(error != 0 ? error : (done < size ? kErrorShortWrite : 0));
}

ShortString FinalName(const ShortString& name) {
  ShortString cut = FileSystemName(name);
  char final[kFileNameLimit + 1];
  std::size_t length = HostFinalName(cut.c_str(), final, sizeof final);
  return ShortString(std::string_view(final, length));
}

HostNameKind FindName(const ShortString& name, ShortString& spelled) {
  ShortString cut = FileSystemName(name);
  char found[kFileNameLimit + 1];
  HostNameKind kind = HostNameKind::kNothing;
  std::uint16_t error = HostFindName(cut.c_str(), found, sizeof found, &kind);
  RecordError(error);
  spelled = error == 0 ? ShortString(std::string_view(found)) : cut;
  return kind;
}

bool FileExists(const ShortString& name) {
  HostFile file = kNoFile;
  OpenFile(file, name);
  // This open tests its own outcome: reading the code clears it.
  std::uint16_t error = IoStatus;
  IoStatus = 0;
  if (error != 0) {
    return false;
  }
  CloseFile(file);
  CheckIo();
  return true;
}

void EraseFile(const ShortString& name) {
  ShortString cut = FileSystemName(name);
  RecordError(HostEraseFile(cut.c_str()));
  CheckIo();
}

void CloseQuietly(HostFile& file) {
  if (file != kNoFile) {
    HostCloseFile(file);
    file = kNoFile;
  }
}

void EraseExact(const ShortString& name) {
  ShortString cut = FileSystemName(name);
  HostEraseExact(cut.c_str());
}

}  // namespace vorlak
