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

void FlushFolder() { RecordError(HostFlushFolder()); }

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

// The fatal stop's recovery while a new file exists only under its
// temporary name: drops it, so that a failed run leaves no partial file.
// Quiet; the run holds the lock, so the name is its own.
void DropNewFile() {
  if (NewFile != nullptr) {
    CloseQuietly(*NewFile);
    NewFile = nullptr;
  }
  EraseExact(NewFileName);
}

}  // namespace

void StartNewFile(HostFile& file, const ShortString& temporary, HostFile like) {
  NewFile = &file;
  NewFileName = temporary;
  SetFatalRecovery(DropNewFile);
  CreateExact(file, temporary);
  CheckIo();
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
  SetFatalRecovery(nullptr);
  FlushFolder();
  CheckIo();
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
