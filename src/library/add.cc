// ADD: checks a picture file, packs it, verifies the packing and stores it.
#include <cstdint>

#include "base/errors.h"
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
// The largest file offset that a record's Start can hold: its 32 bits,
// read back as an unsigned offset.
constexpr std::uint64_t kLargestStart = 0xFFFFFFFFu;

constexpr std::string_view kTwoBells = "\a\a";

// True when the open `picture` is a file under one of the run's temporary
// names, which the change would empty before it is read: no picture of
// the user's. A failed question stops the run.
bool IsTemporary(HostFile picture) {
  bool temporary = NamesFile(ShortString(kTemporaryName), picture);
  CheckIo();
  if (!temporary) {
    temporary = NamesFile(NewLibraryName, picture);
    CheckIo();
  }
  return temporary;
}

// Opens the picture file named by `path` and checks its size. On a refusal
// it prints the message and the two bells and returns false; the library is
// untouched. The open tests its own outcome and never stops the run; a
// failing size query does.
bool OpenPicture(const ShortString& path, HostFile& picture) {
  OpenFile(picture, path);
  // Reading the code clears it.
  std::uint16_t open_error = IoStatus;
  IoStatus = 0;
  // A file that is one of the run's temporaries would be emptied by the
  // change before it is read: it is no picture of the user's.
  if (open_error == 0 && IsTemporary(picture)) {
    CloseQuietly(picture);
    open_error = kErrorFileNotFound;
  }
  if (open_error != 0) {
    PrintLine({"File ", path.view(), " not found."});
    Print(kTwoBells);
    return false;
  }
  std::uint64_t size = FileSize(picture);
  CheckIo();
  if (size != kPictureSize) {
    PrintLine("File is bad size.");
    Print(kTwoBells);
    // Nothing was written to the picture, so its close cannot lose anything.
    CloseQuietly(picture);
    return false;
  }
  return true;
}

// The library's size: where the next packed data go, and so their Start.
// A library that has grown beyond what Start can hold takes no more: that
// stops the run with the fatal write error, as a full disk would, since the
// format can address no further.
std::uint32_t LibraryEnd() {
  std::uint64_t size = FileSize(LibraryFile);
  CheckIo();
  if (size > kLargestStart) {
    RunError(kErrorShortWrite);
  }
  return static_cast<std::uint32_t>(size);
}

// Reads the picture into WorkBuffer and closes it. Returns its Chk: the sum
// of the bytes, kept in 16 bits.
std::uint16_t ReadPicture(HostFile& picture) {
  ReadBlock(picture, WorkBuffer, kPictureSize);
  CheckIo();
  CloseFile(picture);
  CheckIo();
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < kPictureSize; ++i) {
    sum = static_cast<std::uint16_t>(sum + WorkBuffer[i]);
  }
  return sum;
}

// Packs the picture in WorkBuffer into `packed`, unpacks that into `verify`
// and reports a difference. Neither report stops the command: the packed
// bytes are stored as the encoder made them. Returns the packed length.
std::uint16_t PackAndVerify(std::uint8_t* packed, std::uint8_t* verify) {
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
  return packed_length;
}

// Describes the picture in `slot` of the in-memory index and appends its
// packed bytes to the new library, which a removal has begun, or which
// begins here as a copy of the library: so the file that the final save
// publishes is the old one's bytes, the packed picture at their end and the
// new index, and the old file is never written.
void StoreEntry(int slot, const ShortString& name, std::uint16_t chk,
                const std::uint8_t* packed, std::uint16_t packed_length) {
  if (PendingChange == LibraryChange::kNone) {
    CopyLibrary();
  }
  IndexEntry entry = GetEntry(slot);
  SetName(entry, name);
  std::uint32_t start = LibraryEnd();
  entry.Start = static_cast<std::int32_t>(start);
  entry.Rlen = kPictureSize;
  entry.Clen = packed_length;
  entry.Chk = chk;
  PutEntry(slot, entry);
  SeekFile(LibraryFile, start);
  CheckIo();
  WriteBlock(LibraryFile, packed, packed_length);
  CheckIo();
}

}  // namespace

void AddImage(const ShortString& argument) {
  if (argument.empty()) {
    return;
  }
  ShortString path = UpperCase(argument);
  HostFile picture = kNoFile;
  if (!OpenPicture(path, picture)) {
    return;
  }
  // A library too large for another Start is refused before the removal
  // below could rebuild it or anything is printed about the name.
  LibraryEnd();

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

  std::uint16_t chk = ReadPicture(picture);
  std::uint8_t* packed = TakeMemory(kPackBufferSize);
  std::uint8_t* verify = TakeMemory(kPackBufferSize);
  std::uint16_t packed_length = PackAndVerify(packed, verify);
  StoreEntry(slot, name, chk, packed, packed_length);
  ReleaseMemory(verify);
  ReleaseMemory(packed);
}

}  // namespace vorlak
