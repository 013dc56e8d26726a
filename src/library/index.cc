/*
 * Keeps the library's index in memory as the raw bytes of the file layout, so loading and saving
 * are plain block transfers, and converts single records on demand. GetEntry hands out a decoded
 * copy, so an edit counts only once PutEntry stores it. The two searches scan the slots through
 * GetEntry. Loading and saving need LibraryFile open, and the final save acts only on a library
 * that PendingChange marks as built.
 */
#include "library/index.h"

#include <cassert>
#include <cstring>

#include "base/fatal.h"
#include "library/commands.h"
#include "support/files.h"
#include "support/memory.h"

namespace vorlak {

std::uint8_t LibraryIndex[kIndexSize];
HostFile LibraryFile = kNoFile;
ShortString LibraryTarget;
ShortString NewLibraryName;
LibraryChange PendingChange = LibraryChange::kNone;
std::uint8_t* WorkBuffer = nullptr;

namespace {

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* p) {
  // Each byte is widened before its shift, since a top byte of 0x80 or more would overflow a
  // signed int. Bytes 22 0B 00 00 (hex) give 2850.
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::size_t RecordOffset(int slot) {
  assert(slot >= 1 && slot <= kSlotCount);
  // Slot 150 gives 19 * 149 = 2831, so its record ends exactly at 2850. A search result of 0 must
  // be ruled out before it gets here.
  return kRecordSize * static_cast<std::size_t>(slot - 1);
}

}  // namespace

IndexEntry GetEntry(const std::uint8_t* index, int slot) {
  const std::uint8_t* record = index + RecordOffset(slot);
  IndexEntry entry;
  std::memcpy(entry.Name, record + kNameAt, sizeof entry.Name);
  entry.Start = static_cast<std::int32_t>(Get32(record + kStartAt));
  entry.Clen = Get16(record + kClenAt);
  entry.Rlen = Get16(record + kRlenAt);
  entry.Chk = Get16(record + kChkAt);
  return entry;
}

void PutEntry(std::uint8_t* index, int slot, const IndexEntry& entry) {
  std::uint8_t* record = index + RecordOffset(slot);
  std::memcpy(record + kNameAt, entry.Name, sizeof entry.Name);
  Put32(record + kStartAt, static_cast<std::uint32_t>(entry.Start));
  Put16(record + kClenAt, entry.Clen);
  Put16(record + kRlenAt, entry.Rlen);
  Put16(record + kChkAt, entry.Chk);
}

ShortString NameOf(const IndexEntry& entry) {
  std::size_t length = entry.Name[0];
  // Without this cap a larger length byte would read past Name into the fields behind it.
  if (length > kNameLimit) {
    length = kNameLimit;
  }
  return ShortString(
      std::string_view(reinterpret_cast<const char*>(entry.Name + 1), length));
}

void SetName(IndexEntry& entry, const ShortString& name) {
  std::size_t length = name.size() < kNameLimit ? name.size() : kNameLimit;
  entry.Name[0] = static_cast<std::uint8_t>(length);
  std::memcpy(entry.Name + 1, name.data(), length);
}

void TakeWorkBuffer() { WorkBuffer = TakeMemory(kWorkBufferSize); }

void ClearIndex() { std::memset(LibraryIndex, 0, kIndexSize); }

void LoadIndex() {
  PendingChange = LibraryChange::kNone;
  SeekFile(LibraryFile, 0);
  CheckIo();
  ReadBlock(LibraryFile, LibraryIndex, kIndexSize);
  CheckIo();
}

void SaveIndex() {
  SeekFile(LibraryFile, 0);
  CheckIo();
  WriteBlock(LibraryFile, LibraryIndex, kIndexSize);
  CheckIo();
}

void ReleaseLibrary() {
  // CloseFile on kNoFile stores kErrorFileNotOpen, so this test is what lets a repeated call pass.
  if (LibraryFile != kNoFile) {
    CloseFile(LibraryFile);
    CheckIo();
  }
  UnlockFile();
}

void SaveLibrary() {
  if (PendingChange == LibraryChange::kBuilt) {
    // The index must go in first: publishing closes LibraryFile and sets it to kNoFile.
    SaveIndex();
    PublishNewFile(LibraryFile, LibraryTarget, Publish::kReplacing);
  }
  PendingChange = LibraryChange::kNone;
}

int FindEntry(const ShortString& name) {
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    if (NameOf(GetEntry(slot)) == name) {
      return slot;
    }
  }
  return 0;
}

int FindFreeSlot() {
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    // Clen alone decides; a leftover name does not make a slot used.
    if (GetEntry(slot).Clen == 0) {
      return slot;
    }
  }
  return 0;
}

}  // namespace vorlak
