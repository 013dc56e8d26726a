// Removal of an entry by rebuilding the library, and the DEL command.
//
// The new library is built under kRebuildName beside the old one and takes
// the name resource.002 in one rename at the final save, so that the name
// always holds a complete library: the one before the command or the one
// after it. resource.bak receives the library as it was before anything
// changes.
#include <cstring>

#include "base/errors.h"
#include "base/fatal.h"
#include "base/output.h"
#include "library/commands.h"
#include "library/index.h"
#include "support/files.h"
#include "support/names.h"

namespace vorlak {

namespace {

// The library as it was before the removal, read by the copy.
HostFile OldLibrary = kNoFile;

// The copy of the library that becomes resource.bak where the file system
// has no hard links, while it is being written.
HostFile BackupCopy = kNoFile;

// True when the `size` bytes at `data` (at least 1) are all zero: the
// first is, and each equals the one after it.
bool AllZero(const std::uint8_t* data, std::uint32_t size) {
  return data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

// Copies `size` bytes from `from`'s position to `to`'s position through
// WorkBuffer, in pieces that fit it. With `keep_holes`, a piece of zeros
// other than the last is skipped over instead of written, so that a file
// with holes is copied in the time its data take, and stays the same bytes.
void CopyData(HostFile from, HostFile to, std::uint64_t size, bool keep_holes) {
  std::uint64_t done = 0;
  while (done < size) {
    std::uint32_t piece = size - done < kWorkBufferSize
                              ? static_cast<std::uint32_t>(size - done)
                              : static_cast<std::uint32_t>(kWorkBufferSize);
    ReadBlock(from, WorkBuffer, piece);
    CheckIo();
    done += piece;
    if (keep_holes && done < size && AllZero(WorkBuffer, piece)) {
      SeekFile(to, done);
    } else {
      WriteBlock(to, WorkBuffer, piece);
    }
    CheckIo();
  }
}

// Marks slot `found` free, so that the rebuild skips it; the slot's other
// bytes are dropped with it.
void FreeSlot(int found) {
  IndexEntry removed = GetEntry(found);
  removed.Clen = 0;
  removed.Start = 0;
  removed.Name[0] = 0;
  PutEntry(found, removed);
}

// Where the file system has no hard links, resource.bak becomes a copy of
// the library, written aside and published only where no file of that name
// is left, so that resource.bak is never a partial copy.
void CopyLibraryToBackup(const ShortString& backup) {
  StartNewFile(BackupCopy, ShortString(kRebuildName), LibraryFile);
  std::uint64_t size = FileSize(LibraryFile);
  CheckIo();
  SeekFile(LibraryFile, 0);
  CheckIo();
  CopyData(LibraryFile, BackupCopy, size, true);
  PublishNewFile(BackupCopy, backup, Publish::kWhereMissing);
}

// Gives resource.bak the library as it is now, before anything else
// changes: an old backup is deleted, then the library gets the second name
// resource.bak. A name that is still taken (a directory, a read-only file
// that FileExists calls absent) stops the run with kErrorAccessDenied, as a
// rename onto an existing name does in the classic file API.
void SetBackupAside() {
  ShortString library(kLibraryName);
  ShortString backup(kBackupName);
  if (FileExists(backup)) {
    EraseFile(backup);
  }
  LinkFile(library, backup);
  std::uint16_t error = IoStatus;
  if (error == kErrorFileExists) {
    IoStatus = kErrorAccessDenied;
    CheckIo();
  }
  if (error != 0) {
    // Any other refusal is taken as a file system without hard links; the
    // copy reports a real failure itself.
    IoStatus = 0;
    CopyLibraryToBackup(backup);
  }
}

// Creates the new library aside with an all-zero index; it becomes
// LibraryFile, with the permissions of the library it is to replace, and
// from here on the fatal stop drops it.
void StartRebuild() {
  OldLibrary = LibraryFile;
  LibraryFile = kNoFile;
  StartNewFile(LibraryFile, ShortString(kRebuildName), OldLibrary);
  ClearIndex();
  WriteBlock(LibraryFile, LibraryIndex, kIndexSize);
  CheckIo();
}

// Copies every used slot of `old_index`, in slot order, into slots 1 to n
// of LibraryIndex, with its data back to back at the end of the new file;
// then closes the old library.
void CopyEntries(const std::uint8_t* old_index) {
  int kept = 0;
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    IndexEntry entry = GetEntry(old_index, slot);
    if (entry.Clen == 0) {
      continue;
    }
    ++kept;
    std::uint32_t old_start = static_cast<std::uint32_t>(entry.Start);
    entry.Start = static_cast<std::int32_t>(FileSize(LibraryFile));
    CheckIo();
    PutEntry(kept, entry);
    SeekFile(OldLibrary, old_start);
    CheckIo();
    CopyData(OldLibrary, LibraryFile, entry.Clen, false);
  }
  CloseFile(OldLibrary);
  CheckIo();
}

}  // namespace

bool RemoveEntry(const ShortString& name) {
  int found = FindEntry(name);
  if (found == 0) {
    return false;
  }
  FreeSlot(found);
  SetBackupAside();
  RebuildLibrary();
  return true;
}

void RebuildLibrary() {
  std::uint8_t old_index[kIndexSize];
  std::memcpy(old_index, LibraryIndex, kIndexSize);
  StartRebuild();
  CopyEntries(old_index);
  PendingChange = LibraryChange::kRebuilt;
}

void PublishRebuild() {
  PublishNewFile(LibraryFile, ShortString(kLibraryName), Publish::kReplacing);
}

void DeleteImage(const ShortString& path) {
  if (path.empty()) {
    return;
  }
  ShortString directory, name, extension;
  SplitPath(UpperCase(path), directory, name, extension);
  if (RemoveEntry(name)) {
    PrintLine({name.view(), " deleted."});
  }
}

}  // namespace vorlak
