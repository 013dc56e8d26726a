// Removal of an entry by rebuilding the library through resource.bak, and
// the DEL command.
#include <cstring>

#include "base/fatal.h"
#include "base/output.h"
#include "library/commands.h"
#include "library/index.h"
#include "support/files.h"
#include "support/names.h"

namespace vorlak {

namespace {

HostFile BackupFile = kNoFile;

// Runs inside the fatal stop once the library has been moved aside: drops
// the partial new library and puts the backup back under the library's
// name, so that a failed command leaves the library as it was. A failure
// here leaves both files as they are; it prints nothing.
void PutBackupBack() {
  CloseQuietly(BackupFile);
  CloseQuietly(LibraryFile);
  ReplaceQuietly(kBackupName, kLibraryName);
}

// Copies `size` bytes from the backup's position to the new library's
// position through WorkBuffer, in pieces that fit it.
void CopyData(std::uint32_t size) {
  while (size > 0) {
    std::uint32_t piece = size < kWorkBufferSize
                              ? size
                              : static_cast<std::uint32_t>(kWorkBufferSize);
    ReadBlock(BackupFile, WorkBuffer, piece);
    CheckIo();
    WriteBlock(LibraryFile, WorkBuffer, piece);
    CheckIo();
    size -= piece;
  }
}

}  // namespace

bool RemoveEntry(const ShortString& name) {
  int found = FindEntry(name);
  if (found == 0) {
    return false;
  }
  CloseFile(LibraryFile);
  CheckIo();

  // The removed slot is marked free before the index is set aside, so the
  // copy below skips it; its other bytes are dropped with it.
  IndexEntry removed = GetEntry(found);
  removed.Clen = 0;
  removed.Start = 0;
  removed.Name[0] = 0;
  PutEntry(found, removed);
  std::uint8_t old_index[kIndexSize];
  std::memcpy(old_index, LibraryIndex, kIndexSize);

  ShortString library(kLibraryName);
  ShortString backup(kBackupName);
  if (FileExists(backup)) {
    EraseFile(backup);
  }
  RenameFile(library, backup);
  CheckIo();
  SetFatalRecovery(PutBackupBack);

  CreateReplacing(LibraryFile, library);
  CheckIo();
  ClearIndex();
  WriteBlock(LibraryFile, LibraryIndex, kIndexSize);
  CheckIo();
  OpenFile(BackupFile, backup);
  CheckIo();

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
    SeekFile(BackupFile, old_start);
    CheckIo();
    CopyData(entry.Clen);
  }
  CloseFile(BackupFile);
  CheckIo();
  return true;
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
