// EXTRACT: unpacks a stored entry into the file NAME.OUT in the current
// folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The output file's name: the entry's name, with every character that
// could lead out of the current folder ('/' and '\' between folders, ':'
// after a drive) made '_', followed by ".OUT". A stored name comes from
// the library, which may have been written anywhere, so it is never taken
// as a path.
ShortString OutputName(const ShortString& name) {
  char safe[ShortString::kCapacity];
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    safe[i] = (c == '/' || c == '\\' || c == ':') ? '_' : c;
  }
  return ShortString(std::string_view(safe, name.size())) + ".OUT";
}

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

  ShortString out_name = OutputName(name);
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
