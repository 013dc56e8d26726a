// The library file's format for tests, written once: resource.002 files
// built with chosen index records and data, pictures whose packed form is
// known, and a reader that takes a library apart as the program reads it.
// Free of GoogleTest and of the program's code, for every test, fuzz target
// and benchmark, on every platform.
//
// The format facts are written out here again on purpose, from the file's
// description rather than from the program's headers, so that a fault in
// the program's constants shows up as a difference.
#ifndef VORLAK_TESTS_TESTING_LIBRARY_BUILDER_H_
#define VORLAK_TESTS_TESTING_LIBRARY_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "testing/bytes.h"
#include "testing/pictures.h"

namespace vorlak {

constexpr int kTestSlotCount = 150;
constexpr std::size_t kTestRecordSize = 19;
constexpr std::size_t kEmptyLibrarySize = 2850;

// One index record. The 8 name bytes are `name` followed by `behind` (bytes
// that are not significant but belong to the record) and then zeros.
struct LibraryEntry {
  std::string name;
  std::int32_t Start = 0;
  std::uint16_t Clen = 0;
  std::uint16_t Rlen = 0;
  std::uint16_t Chk = 0;
  std::string behind = {};
  // The stored length byte; -1 stores name.size(). Values above 8 occur
  // only in libraries written elsewhere.
  int length = -1;
};

// The 19 bytes of `entry` as the file holds them, integers little-endian.
Bytes RecordBytes(const LibraryEntry& entry);

// Builds the bytes of a resource.002: an index of 150 slots (all zero at
// first) followed by a data area.
class LibraryBuilder {
 public:
  // Puts `entry` into slot `slot` (1 to 150) as given.
  LibraryBuilder& Set(int slot, const LibraryEntry& entry);
  // Puts the 19 bytes `record` into slot `slot`.
  LibraryBuilder& SetRaw(int slot, std::string_view record);
  // Appends bytes to the data area that no record needs to refer to.
  LibraryBuilder& AppendData(std::string_view bytes);
  // Stores an entry as the program does: in the first slot whose Clen is 0,
  // with Start at the current end of the file, its packed bytes appended.
  LibraryBuilder& Add(std::string_view name, std::string_view packed,
                      std::uint16_t rlen, std::uint16_t chk,
                      std::string_view behind = "");
  // Add of a picture whose packed form PackedPicture knows.
  LibraryBuilder& AddPicture(std::string_view name, std::string_view picture);

  std::size_t size() const { return index_.size() + data_.size(); }
  Bytes Build() const { return index_ + data_; }

 private:
  Bytes index_ = Bytes(kEmptyLibrarySize, '\0');
  Bytes data_;
};

// The library that every run creates where none exists.
inline Bytes EmptyLibrary() { return Bytes(kEmptyLibrarySize, '\0'); }

// The sum of the bytes as unsigned values, modulo 65536: the Chk of ADD.
std::uint16_t ByteSum(std::string_view bytes);

// The packed form of a picture of one value: 0xFF v, then 86 times
// 0x00 0xFF v, then 0x00 0xD9 v.
Bytes PackedSingleValue(std::uint8_t value);
// The packed form of bytes with no two neighbours equal and the first two
// different: literal blocks of 127 bytes, the last one shorter.
Bytes PackedLiterals(std::string_view bytes);
// PackedSingleValue or PackedLiterals, whichever fits `picture`; aborts
// the test program for any other picture.
Bytes PackedPicture(std::string_view picture);

// 150 entries P001 to P150, each a single-value picture of value i.
LibraryBuilder FullLibrary();

// Record `slot` (1 to 150) of `library`, which must be at least the index
// long: RecordBytes of the result gives back its 19 bytes.
LibraryEntry ReadRecord(std::string_view library, int slot);

// The pictures of a library file, read as the program reads it.
struct StoredPictures {
  // The file is at least the index long and every used entry lies within
  // it and decodes to its Rlen bytes with its Chk.
  bool whole = false;
  // The entries that decode to their Rlen and Chk, by name; where names
  // repeat, the first slot wins, as the program's search has it.
  std::map<std::string, Bytes> pictures;
};
StoredPictures ReadPictures(std::string_view library);

}  // namespace vorlak

#endif  // VORLAK_TESTS_TESTING_LIBRARY_BUILDER_H_
