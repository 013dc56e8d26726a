// EXTRACT: unpacks a stored entry into the file NAME.OUT.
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

// The decode buffer holds this much more than the entry's Rlen: the size of
// the largest literal block, so that a stream a little too long still fits.
constexpr std::uint32_t kDecodeSlack = 128;

}  // namespace

void ExtractImage(const ShortString& argument) {
  ShortString name = UpperCase(argument);
  int slot = FindEntry(name);
  if (slot == 0) {
    return;
  }
  IndexEntry entry = GetEntry(slot);
  std::uint32_t capacity = std::uint32_t{entry.Rlen} + kDecodeSlack;
  std::uint8_t* packed = TakeMemory(entry.Clen);
  std::uint8_t* decoded = TakeMemory(capacity);
  SeekFile(LibraryFile, static_cast<std::uint32_t>(entry.Start));
  CheckIo();
  ReadBlock(LibraryFile, packed, entry.Clen);
  CheckIo();
  std::uint16_t decoded_length = 0;
  RleDecompress(packed, entry.Clen, decoded, capacity, decoded_length);

  ShortString out_name = name + ".OUT";
  HostFile out = kNoFile;
  CreateReplacing(out, out_name);
  CheckIo();
  WriteBlock(out, decoded, decoded_length);
  CheckIo();
  CloseFile(out);
  CheckIo();
  ReleaseMemory(decoded);
  ReleaseMemory(packed);
  PrintLine({"Extracted to ", out_name.view()});
}

}  // namespace vorlak
