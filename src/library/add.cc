// ADD: checks a picture file, packs it, verifies the packing and stores it.
#include <cstdint>

#include "base/fatal.h"
#include "base/output.h"
#include "codec/rle.h"
#include "library/commands.h"
#include "library/index.h"
#include "support/files.h"
#include "support/memory.h"
#include "support/names.h"

namespace vorlak {

namespace {

constexpr std::uint32_t kPictureSize = 11138;
// Room for the packed form of a picture (at most 11226 bytes) and for the
// decoder's output in the self-test.
constexpr std::uint32_t kPackBufferSize = 64000;

constexpr std::string_view kTwoBells = "\a\a";

}  // namespace

void AddImage(const ShortString& argument) {
  if (argument.empty()) {
    return;
  }
  ShortString path = UpperCase(argument);
  HostFile picture = kNoFile;
  OpenFile(picture, path);
  // This open tests its own outcome: reading the code clears it.
  std::uint16_t open_error = IoStatus;
  IoStatus = 0;
  if (open_error != 0) {
    PrintLine({"File ", path.view(), " not found."});
    Print(kTwoBells);
    return;
  }
  std::uint32_t size = FileSize(picture);
  CheckIo();
  if (size != kPictureSize) {
    PrintLine("File is bad size.");
    Print(kTwoBells);
    // Nothing was written to the picture, so its close cannot lose anything.
    CloseQuietly(picture);
    return;
  }
  ShortString directory, name, extension;
  SplitPath(path, directory, name, extension);

  if (RemoveEntry(name)) {
    PrintLine({"Replacing ", name.view()});
  } else {
    PrintLine({"Adding ", name.view()});
  }
  int slot = FindFreeSlot();
  if (slot == 0) {
    PrintLine("No available index.");
    // Nothing was written to the picture, so its close cannot lose anything.
    CloseQuietly(picture);
    return;
  }

  ReadBlock(picture, WorkBuffer, kPictureSize);
  CheckIo();
  CloseFile(picture);
  CheckIo();
  IndexEntry entry = GetEntry(slot);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < kPictureSize; ++i) {
    sum = static_cast<std::uint16_t>(sum + WorkBuffer[i]);
  }
  entry.Chk = sum;

  std::uint8_t* packed = TakeMemory(kPackBufferSize);
  std::uint8_t* verify = TakeMemory(kPackBufferSize);
  std::uint16_t packed_length = 0;
  RleCompress(WorkBuffer, kPictureSize, packed, packed_length);
  std::uint16_t decoded_length = 0;
  RleDecompress(packed, packed_length, verify, kPackBufferSize, decoded_length);
  if (decoded_length != kPictureSize) {
    PrintLine("Size mismatch");
  }
  // Positions the decoder did not reach count as differing.
  bool same = decoded_length >= kPictureSize;
  for (std::uint32_t i = 0; same && i < kPictureSize; ++i) {
    same = verify[i] == WorkBuffer[i];
  }
  if (!same) {
    PrintLine("Data mismatch");
  }

  SetName(entry, name);
  std::uint32_t start = FileSize(LibraryFile);
  CheckIo();
  entry.Start = static_cast<std::int32_t>(start);
  entry.Rlen = kPictureSize;
  entry.Clen = packed_length;
  PutEntry(slot, entry);
  bool in_place = PendingChange == LibraryChange::kNone;
  if (in_place) {
    // The first write to the library itself.
    DropLeftoverRebuild();
  }
  SeekFile(LibraryFile, start);
  CheckIo();
  WriteBlock(LibraryFile, packed, packed_length);
  CheckIo();
  if (in_place) {
    // The data are on the disk before the index that points at them: a
    // power cut in between leaves only bytes that no entry refers to.
    FlushFile(LibraryFile);
    CheckIo();
    PendingChange = LibraryChange::kAppended;
  }
  ReleaseMemory(verify);
  ReleaseMemory(packed);
}

}  // namespace vorlak
