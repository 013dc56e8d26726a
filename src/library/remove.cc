// The new library that every change is built in, removal of an entry by
// rebuilding the library, and the DEL command.
//
// The new library is built under NewLibraryName beside the old one and
// takes the library's name in one rename at the final save, so that the
// name always holds a complete library: the one before the command or the
// one after it. The old file is never written. resource.bak receives the
// library as it was before a removal changes anything.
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

// Copies `size` bytes from `from`'s position to `to`'s position through
// WorkBuffer, in pieces that fit it.
void CopyData(HostFile from, HostFile to, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    std::uint32_t piece = size - done < kWorkBufferSize
                              ? static_cast<std::uint32_t>(size - done)
                              : static_cast<std::uint32_t>(kWorkBufferSize);
    ReadBlock(from, WorkBuffer, piece);
    CheckIo();
    WriteBlock(to, WorkBuffer, piece);
    CheckIo();
    done += piece;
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

// Copies every byte of the library `from` into the new file `to`, from
// its start, holes kept (CopyBytes).
void CopyWholeLibrary(HostFile from, HostFile to) {
  std::uint64_t size = FileSize(from);
  CheckIo();
  SeekFile(from, 0);
  CheckIo();
  CopyBytes(from, to, size);
  CheckIo();
}

// Where the file system has no hard links, resource.bak becomes a copy of
// the library, written aside and published only where no file of that name
// is left, so that resource.bak is never a partial copy.
void CopyLibraryToBackup(const ShortString& backup) {
  StartNewFile(BackupCopy, ShortString(kTemporaryName), LibraryFile);
  CopyWholeLibrary(LibraryFile, BackupCopy);
  PublishNewFile(BackupCopy, backup, Publish::kWhereMissing);
}

// Gives resource.bak the library as it is now, before anything else
// changes: an old backup is deleted, then the library gets the second name
// resource.bak. A name that is still taken (a directory, a read-only file
// that FileExists calls absent) stops the run with kErrorAccessDenied, as a
// rename onto an existing name does in the classic file API.
void SetBackupAside() {
  ShortString backup(kBackupName);
  if (FileExists(backup)) {
    EraseFile(backup);
  }
  LinkFile(LibraryTarget, backup);
  std::uint16_t error = IoStatus;
  if (error == kErrorFileExists) {
    IoStatus = kErrorAccessDenied;
    CheckIo();
  }
  if (error != 0) {
    // Any other refusal is taken as a file system without hard links (or
    // a library on another one, through a link); the copy reports a real
    // failure itself.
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
  StartNewFile(LibraryFile, NewLibraryName, OldLibrary);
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
    CopyData(OldLibrary, LibraryFile, entry.Clen);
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
  PendingChange = LibraryChange::kBuilt;
}

void CopyLibrary() {
  OldLibrary = LibraryFile;
  LibraryFile = kNoFile;
  StartNewFile(LibraryFile, NewLibraryName, OldLibrary);
  CopyWholeLibrary(OldLibrary, LibraryFile);
  CloseFile(OldLibrary);
  CheckIo();
  PendingChange = LibraryChange::kBuilt;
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
