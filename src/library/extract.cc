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

// True for the names that Windows keeps for its devices (CON, PRN, AUX,
// NUL, COM0 to COM9, LPT0 to LPT9, the digits also as the superscripts
// ¹ ² ³ of Latin-1), with any case: a file of such a name, whatever follows
// it after a full stop, is the device there.
bool IsDeviceName(std::string_view base) {
  if (base.size() != 3 && base.size() != 4) {
    return false;
  }
  ShortString folded = UpperCase(ShortString(base.substr(0, 3)));
  std::string_view stem = folded.view();
  if (base.size() == 3) {
    return stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
  }
  char digit = base[3];
  bool numbered = (digit >= '0' && digit <= '9') || digit == '\xB9' ||
                  digit == '\xB2' || digit == '\xB3';
  return numbered && (stem == "COM" || stem == "LPT");
}

// The output file's name: the entry's name, with every character that
// could lead out of the current folder ('/' and '\' between folders, ':'
// after a drive) made '_', and a '_' after a name that Windows keeps for a
// device (CON becomes CON_), followed by ".OUT"; the same on every host. A
// stored name comes from the library, which may have been written
// anywhere, so it is never taken as a path or a device.
ShortString OutputName(const ShortString& name) {
  char safe[ShortString::kCapacity];
  std::size_t length = 0;
  std::size_t base = name.size();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.' && base == name.size()) {
      base = i;
    }
  }
  // Windows also takes "CON " and "CON." for the device.
  std::size_t trimmed = base;
  while (trimmed > 0 && name[trimmed - 1] == ' ') {
    --trimmed;
  }
  bool device = IsDeviceName(name.view().substr(0, trimmed));
  for (std::size_t i = 0; i < name.size() && length + 1 < sizeof safe; ++i) {
    if (device && i == trimmed) {
      safe[length++] = '_';
    }
    char c = name[i];
    safe[length++] = (c == '/' || c == '\\' || c == ':') ? '_' : c;
  }
  if (device && trimmed == name.size()) {
    safe[length++] = '_';
  }
  return ShortString(std::string_view(safe, length)) + ".OUT";
}

}  // namespace

void ExtractImage(const ShortString& argument) {
  ShortString name = UpperCase(argument);
  int slot = FindEntry(name);
  if (slot == 0) {
    ReleaseLibrary();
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
  // The rest needs nothing of the library.
  ReleaseLibrary();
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
