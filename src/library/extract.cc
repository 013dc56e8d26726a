// EXTRACT: unpacks a stored entry into the file NAME.OUT in the current
// folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Writes `size` bytes of `data` as the file `out_name` in the current
// folder: aside, under the run's temporary name, flushed, and renamed over
// the spelling of that name that exists (or made), so that a failed run
// leaves the old file byte for byte, a power cut the old or the new, and
// the other names of a file with hard links keep the old bytes. What has
// the name decides as a write in place would have: a read-only file stops
// the run with the error of its open (5), a folder, a FIFO or a device
// with 5; a symbolic link is replaced, never written through. The new file
// keeps the permissions, owner and group of the one it replaces. The
// temporary name belongs to the library's lock: where the file system
// keeps no locks, so that no run holds one, the file is written in place
// (CreateReplacing) instead, as no other run can be kept from that name.
void WriteOutput(const ShortString& out_name, const std::uint8_t* data,
                 std::uint16_t size) {
  if (NoLocksHere()) {
    HostFile out = kNoFile;
    CreateReplacing(out, out_name);
    CheckIo();
    WriteBlock(out, data, size);
    CheckIo();
    CloseFile(out);
    CheckIo();
    PrintLine({"Extracted to ", out_name.view()});
    return;
  }
  ShortString spelled;
  HostFile old = kNoFile;
  HostNameKind kind = FindName(out_name, spelled);
  CheckIo();
  switch (kind) {
    case HostNameKind::kOther:
      RunError(kErrorAccessDenied);
    case HostNameKind::kFile:
      OpenFile(old, spelled);
      CheckIo();
      break;
    case HostNameKind::kLink:
    case HostNameKind::kNothing:
      break;
  }
  HostFile out = kNoFile;
  StartNewFile(out, ShortString(kTemporaryName), old);
  if (old != kNoFile) {
    CloseFile(old);
    CheckIo();
  }
  WriteBlock(out, data, size);
  CheckIo();
  PublishNewFile(out, spelled, Publish::kReplacing);
  PrintLine({"Extracted to ", out_name.view()});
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
  // The rest needs nothing of the library's file; the lock is kept, since
  // the output is written under the run's temporary name.
  CloseFile(LibraryFile);
  CheckIo();
  std::uint16_t decoded_length = 0;
  RleDecompress(packed, entry.Clen, decoded, capacity, decoded_length);
  WriteOutput(OutputName(name), decoded, decoded_length);
  ReleaseMemory(decoded);
  ReleaseMemory(packed);
}

}  // namespace vorlak
