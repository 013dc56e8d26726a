// Libraries and pictures made by hand for tests: resource.002 files with
// chosen index records and data, pictures whose packed form is known, and
// LibraryDir, a temporary directory holding one library.
//
// The format facts are written out here again on purpose, from the file's
// description rather than from the program's headers, so that a fault in
// the program's constants shows up as a difference.
#ifndef VORLAK_TESTS_TESTING_LIBRARY_BUILDER_H_
#define VORLAK_TESTS_TESTING_LIBRARY_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/file_bytes.h"
#include "testing/pictures.h"
#include "testing/temp_dir.h"
#include "testing/vorlak_runner.h"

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

// A temporary directory for one case, holding the library and the files
// the case needs, with the operations that cases apply to them.
class LibraryDir {
 public:
  LibraryDir() = default;
  // Writes `library` as resource.002.
  explicit LibraryDir(std::string_view library) { WriteLibrary(library); }

  const TempDir& dir() const { return dir_; }
  std::string Path(std::string_view name) const { return dir_.Path(name); }

  void WriteLibrary(std::string_view library) const {
    Write("resource.002", library);
  }
  std::optional<Bytes> Library() const { return Read("resource.002"); }

  void Write(std::string_view name, std::string_view bytes) const;
  std::optional<Bytes> Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  void MakeDirectory(std::string_view name) const;
  // Writes `bytes` to `name`, a path that may name directories on the way
  // (made as needed); a name that ends in '/' makes a directory instead.
  void Place(std::string_view name, std::string_view bytes) const;
  // The names in the directory, sorted.
  std::vector<std::string> Files() const;
  // Every file and directory below it (see DirectoryTree).
  std::map<std::string, Bytes> Tree() const {
    return DirectoryTree(dir_.path());
  }

  // Cuts resource.002 to its first `size` bytes.
  void TruncateLibrary(std::size_t size) const;
  // Mode 0444: an unprivileged user can read the file but not write it.
  void MakeReadOnly(std::string_view name) const;
  // The directory becomes 0777 and every file in it 0666, for runs as an
  // unprivileged user. Call it before MakeReadOnly.
  void OpenToEveryone() const;

  RunResult Run(const std::vector<std::string>& args,
                const RunOptions& options = {}) const {
    return RunVorlak(dir_.path(), args, options);
  }

 private:
  TempDir dir_;
};

}  // namespace vorlak

#endif  // VORLAK_TESTS_TESTING_LIBRARY_BUILDER_H_
