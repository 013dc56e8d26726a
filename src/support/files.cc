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

}  // namespace

void OpenFile(HostFile& file, const ShortString& name) {
  file = kNoFile;
  ShortString cut = FileSystemName(name);
  RecordError(HostOpen(cut.c_str(), &file));
}

void CreateReplacing(HostFile& file, const ShortString& name) {
  file = kNoFile;
  ShortString cut = FileSystemName(name);
  RecordError(HostCreateReplacing(cut.c_str(), &file));
}

void CreateExclusive(HostFile& file, const ShortString& name) {
  file = kNoFile;
  ShortString cut = FileSystemName(name);
  RecordError(HostCreateExclusive(cut.c_str(), &file));
}

void ReadBlock(HostFile file, void* data, std::uint32_t size) {
  if (file == kNoFile) {
    RecordError(kErrorFileNotOpen);
    return;
  }
  std::uint32_t done = 0;
  std::uint16_t error = HostRead(file, data, size, &done);
  RecordError(error != 0 ? error : (done < size ? kErrorShortRead : 0));
}

void WriteBlock(HostFile file, const void* data, std::uint32_t size) {
  if (file == kNoFile) {
    RecordError(kErrorFileNotOpen);
    return;
  }
  std::uint32_t done = 0;
  std::uint16_t error = HostWrite(file, data, size, &done);
  RecordError(error != 0 ? error : (done < size ? kErrorShortWrite : 0));
}

void SeekFile(HostFile file, std::uint64_t offset) {
  RecordError(file == kNoFile ? kErrorFileNotOpen : HostSeek(file, offset));
}

std::uint64_t FileSize(HostFile file) {
  if (file == kNoFile) {
    RecordError(kErrorFileNotOpen);
    return 0;
  }
  std::uint64_t size = 0;
  std::uint16_t error = HostSize(file, &size);
  RecordError(error);
  return error == 0 ? size : 0;
}

void CloseFile(HostFile& file) {
  if (file == kNoFile) {
    RecordError(kErrorFileNotOpen);
    return;
  }
  RecordError(HostClose(file));
  file = kNoFile;
}

void RenameFile(const ShortString& from, const ShortString& to) {
  ShortString cut_from = FileSystemName(from);
  ShortString cut_to = FileSystemName(to);
  RecordError(HostRename(cut_from.c_str(), cut_to.c_str()));
}

void ReplaceFile(const ShortString& from, const ShortString& to) {
  ShortString cut_from = FileSystemName(from);
  ShortString cut_to = FileSystemName(to);
  RecordError(HostReplace(cut_from.c_str(), cut_to.c_str()));
}

void LinkFile(const ShortString& from, const ShortString& to) {
  ShortString cut_from = FileSystemName(from);
  ShortString cut_to = FileSystemName(to);
  RecordError(HostLink(cut_from.c_str(), cut_to.c_str()));
}

void FlushFile(HostFile file) {
  RecordError(file == kNoFile ? kErrorFileNotOpen : HostFlush(file));
}

void FlushFolder() { RecordError(HostFlushFolder()); }

namespace {

// The two parts of the run's lock, kNoFile where not held.
HostFile FolderLock = kNoFile;
HostFile FileLock = kNoFile;
// A lock was refused because the file system keeps none.
bool LocksRefused = false;
// The wait line has been written.
bool SaidWaiting = false;

// How long a run waits in silence before it says why it does nothing.
constexpr std::uint32_t kSilentWaitMs = 1000;

constexpr char kWaitLine[] =
    "Waiting for another run of VORLAK in this folder to finish...\r\n";

// Takes one part of the lock with `take(wait_ms, &lock)`, saying once a run
// that it waits when the first second has passed. Returns the lock, or
// kNoFile.
template <typename Take>
HostFile TakePart(Take take) {
  HostFile lock = kNoFile;
  std::uint16_t error = take(kSilentWaitMs, &lock);
  if (error == kHostLockBusy) {
    if (!SaidWaiting) {
      // Standard output stays the command's own; a failing note changes
      // nothing.
      std::uint32_t done = 0;
      HostWriteStderr(kWaitLine, sizeof kWaitLine - 1, &done);
      SaidWaiting = true;
    }
    error = take(kHostWaitForever, &lock);
  }
  if (error == kHostNoLocks) {
    LocksRefused = true;
  }
  return error == 0 ? lock : kNoFile;
}

}  // namespace

void LockFolder() {
  // The first lock of a run: nothing is known yet of this folder's locks.
  LocksRefused = false;
  SaidWaiting = false;
  FolderLock = TakePart([](std::uint32_t wait_ms, HostFile* lock) {
    return HostLockFolder(wait_ms, lock);
  });
}

void LockFile(const ShortString& name) {
  ShortString cut = FileSystemName(name);
  FileLock = TakePart([&cut](std::uint32_t wait_ms, HostFile* lock) {
    return HostLockFile(cut.c_str(), wait_ms, lock);
  });
}

bool HoldsFolderLock() { return FolderLock != kNoFile; }

bool HoldsLock() { return FolderLock != kNoFile || FileLock != kNoFile; }

bool NoLocksHere() { return LocksRefused; }

void UnlockFolder() {
  if (FileLock != kNoFile) {
    HostUnlockFolder(FileLock);
    FileLock = kNoFile;
  }
  if (FolderLock != kNoFile) {
    HostUnlockFolder(FolderLock);
    FolderLock = kNoFile;
  }
}

std::uint32_t NameCount(HostFile file) {
  if (file == kNoFile) {
    RecordError(kErrorFileNotOpen);
    return 0;
  }
  std::uint32_t count = 0;
  std::uint16_t error = HostNameCount(file, &count);
  RecordError(error);
  return error == 0 ? count : 0;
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
  RecordError(HostErase(cut.c_str()));
  CheckIo();
}

void CloseQuietly(HostFile& file) {
  if (file != kNoFile) {
    HostClose(file);
    file = kNoFile;
  }
}

void EraseQuietly(const char* name) { HostEraseExact(name); }

}  // namespace vorlak
