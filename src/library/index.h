// The library file resource.002: its format, the in-memory index and the
// index operations that the commands share.
//
// The file is the index followed by the packed data of the entries, each a
// run of Clen bytes from its Start. No header, magic or count. Integers are
// little-endian. The empty library is kIndexSize zero bytes.
#ifndef VORLAK_LIBRARY_INDEX_H_
#define VORLAK_LIBRARY_INDEX_H_

#include <cstddef>
#include <cstdint>

#include "support/files.h"
#include "support/short_string.h"

namespace vorlak {

// The index: kSlotCount records of kRecordSize bytes at offset 0, with no
// padding; slot k (1 to 150) lies at kRecordSize * (k - 1).
constexpr int kSlotCount = 150;
constexpr std::size_t kRecordSize = 19;
constexpr std::size_t kIndexSize = kSlotCount * kRecordSize;  // 2850

// One record, by byte offset:
// Name: a length byte, 0 to kNameLimit (a larger value, found only in files
// written elsewhere, is taken as kNameLimit), then kNameLimit character
// bytes; those behind the length are kept, never compared.
constexpr std::size_t kNameAt = 0;
constexpr std::size_t kNameLimit = 8;
// Start: signed 32-bit file offset of the packed data.
constexpr std::size_t kStartAt = 9;
// Clen: unsigned 16-bit packed length; 0 marks a free slot.
constexpr std::size_t kClenAt = 13;
// Rlen: unsigned 16-bit unpacked length.
constexpr std::size_t kRlenAt = 15;
// Chk: unsigned 16-bit sum of the unpacked bytes, modulo 65536.
constexpr std::size_t kChkAt = 17;
static_assert(kChkAt + 2 == kRecordSize, "the record ends with Chk");

static_assert(kStartAt == kNameAt + 1 + kNameLimit, "Start follows Name");

constexpr char kLibraryName[] = "resource.002";
constexpr char kBackupName[] = "resource.bak";
// The program's temporary name, spelled so and no other. A change of the
// library file resource.002 is built under it beside that file and takes
// the library's name in one rename once it is complete and on the disk, so
// that kLibraryName always names a complete library (a library file of
// another name, reached through a link, has a temporary named after it:
// NewLibraryName); the copy that becomes resource.bak where links are
// refused, and EXTRACT's output, are built under the current folder's. It
// belongs to the lock of the folder's library: a file of this name left by
// a run that was killed is taken over (made anew) by the next run that
// writes under it.
constexpr char kTemporaryName[] = "resource.tmp";

// One index record, decoded. Name holds the length byte and all 8
// character bytes, so that a record survives decoding and encoding byte for
// byte.
struct IndexEntry {
  std::uint8_t Name[1 + kNameLimit];
  std::int32_t Start;
  std::uint16_t Clen;
  std::uint16_t Rlen;
  std::uint16_t Chk;
};

// Run-wide state: the 2850 bytes of the index in the file layout. Cleared
// and loaded by the start-up, valid for the whole run, and written into
// the new library by the final save of a run that built one.
extern std::uint8_t LibraryIndex[kIndexSize];

// Run-wide state: the open resource.002, or kNoFile before the start-up
// opens it. Once a command has begun a change, it is the new library under
// NewLibraryName until the final save publishes it.
extern HostFile LibraryFile;

// Run-wide state, set by the start-up: the name under which a change of the
// library is published, which is the file that kLibraryName finally refers
// to, through symbolic links and as the folder spells it, and the name the
// new library is written under beside it (kTemporaryName where the library
// is in the current folder). So a change keeps the library's name, its
// spelling and the links that lead to it.
extern ShortString LibraryTarget;
extern ShortString NewLibraryName;

// Whether the run has begun a new library, which decides what the final
// save does.
enum class LibraryChange {
  kNone,   // nothing: the index on disk is the one loaded, and stays
  kBuilt,  // LibraryFile is a new library under NewLibraryName
};

// Run-wide state: set by the commands that change the library, kNone after
// LoadIndex.
extern LibraryChange PendingChange;

constexpr std::size_t kWorkBufferSize = 32768;

// Run-wide state: kWorkBufferSize bytes taken once by TakeWorkBuffer at
// start-up, before the library is opened, and kept until the process ends.
// Holds a raw picture during ADD and packed data during a rebuild.
// Contents undefined at start.
extern std::uint8_t* WorkBuffer;

// Takes WorkBuffer from the heap; stops the run with kErrorOutOfMemory when
// the heap cannot supply it.
void TakeWorkBuffer();

// Decodes record `slot` (1 to 150) of `index`.
IndexEntry GetEntry(const std::uint8_t* index, int slot);
// Encodes `entry` into record `slot` (1 to 150) of `index`.
void PutEntry(std::uint8_t* index, int slot, const IndexEntry& entry);

// The same on LibraryIndex.
inline IndexEntry GetEntry(int slot) { return GetEntry(LibraryIndex, slot); }
inline void PutEntry(int slot, const IndexEntry& entry) {
  PutEntry(LibraryIndex, slot, entry);
}

// The significant characters of a record's name, at most 8.
ShortString NameOf(const IndexEntry& entry);

// Stores `name` (at most 8 characters are kept) as the record's name: the
// length byte and the characters; the bytes behind them keep what they held.
void SetName(IndexEntry& entry, const ShortString& name);

// Sets all 2850 bytes of LibraryIndex to 0.
void ClearIndex();

// Reads the index from offset 0 of LibraryFile; nothing is pending
// afterwards. Stops the run with kErrorShortRead when the file is shorter
// than the index.
void LoadIndex();

// Writes the whole index to offset 0 of LibraryFile. Stops the run on a
// failing seek or write (kErrorShortWrite for a short write).
void SaveIndex();

// For a run that changes nothing, once it has read what it needs from the
// library: closes LibraryFile and lets go of the run's lock, so that other
// runs may go on and this run holds no handle of the library (on Windows a
// file held open cannot be renamed over, which every change does). Nothing
// of the library is read after it. Does nothing where both are gone.
void ReleaseLibrary();

// The run's final save, where PendingChange is kBuilt: the index is
// written into the new library, which is then published as LibraryTarget
// (PublishNewFile): flushed, closed, renamed over the library in one step,
// and the folder flushed. Stops the run on any failure; until the rename
// the library on disk is the one from before the command, and the fatal
// stop drops the new file.
void SaveLibrary();

// The first slot whose name equals `name` exactly (same length, same
// bytes), free slots included; 0 when none does.
int FindEntry(const ShortString& name);

// The first slot whose Clen is 0; 0 when all 150 are used.
int FindFreeSlot();

}  // namespace vorlak

#endif  // VORLAK_LIBRARY_INDEX_H_
