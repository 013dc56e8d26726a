#include "testing/library_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorlak {

namespace {

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

std::uint16_t Get16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(
      static_cast<unsigned char>(bytes[at]) |
      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

[[noreturn]] void Die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s %s: %s\n", what, detail.c_str(),
               std::strerror(errno));
  std::abort();
}

std::size_t RecordAt(int slot) {
  if (slot < 1 || slot > kTestSlotCount) {
    std::fprintf(stderr, "LibraryBuilder: no slot %d\n", slot);
    std::abort();
  }
  return kTestRecordSize * static_cast<std::size_t>(slot - 1);
}

}  // namespace

Bytes RecordBytes(const LibraryEntry& entry) {
  Bytes name_bytes = entry.name + entry.behind;
  if (name_bytes.size() > 8) {
    std::fprintf(stderr, "LibraryEntry: more than 8 name bytes in '%s'\n",
                 name_bytes.c_str());
    std::abort();
  }
  Bytes record(kTestRecordSize, '\0');
  record[0] = static_cast<char>(
      entry.length >= 0 ? entry.length : static_cast<int>(entry.name.size()));
  std::memcpy(&record[1], name_bytes.data(), name_bytes.size());
  std::uint32_t start = static_cast<std::uint32_t>(entry.Start);
  for (int i = 0; i < 4; ++i) {
    record[9 + i] = static_cast<char>((start >> (8 * i)) & 0xFF);
  }
  Put16(record, 13, entry.Clen);
  Put16(record, 15, entry.Rlen);
  Put16(record, 17, entry.Chk);
  return record;
}

LibraryBuilder& LibraryBuilder::Set(int slot, const LibraryEntry& entry) {
  return SetRaw(slot, RecordBytes(entry));
}

LibraryBuilder& LibraryBuilder::SetRaw(int slot, std::string_view record) {
  if (record.size() != kTestRecordSize) {
    std::fprintf(stderr, "LibraryBuilder: a record of %zu bytes\n",
                 record.size());
    std::abort();
  }
  index_.replace(RecordAt(slot), kTestRecordSize, record);
  return *this;
}

LibraryBuilder& LibraryBuilder::AppendData(std::string_view bytes) {
  data_.append(bytes);
  return *this;
}

LibraryBuilder& LibraryBuilder::Add(std::string_view name,
                                    std::string_view packed, std::uint16_t rlen,
                                    std::uint16_t chk,
                                    std::string_view behind) {
  int slot = 1;
  while (slot <= kTestSlotCount && Get16(index_, RecordAt(slot) + 13) != 0) {
    ++slot;
  }
  LibraryEntry entry;
  entry.name = std::string(name);
  entry.behind = std::string(behind);
  entry.Start = static_cast<std::int32_t>(size());
  entry.Clen = static_cast<std::uint16_t>(packed.size());
  entry.Rlen = rlen;
  entry.Chk = chk;
  Set(slot, entry);
  data_.append(packed);
  return *this;
}

LibraryBuilder& LibraryBuilder::AddPicture(std::string_view name,
                                           std::string_view picture) {
  return Add(name, PackedPicture(picture),
             static_cast<std::uint16_t>(picture.size()), ByteSum(picture));
}

std::uint16_t ByteSum(std::string_view bytes) {
  std::uint16_t sum = 0;
  for (char c : bytes) {
    sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(c));
  }
  return sum;
}

Bytes PackedSingleValue(std::uint8_t value) {
  const char v = static_cast<char>(value);
  Bytes packed = {'\xFF', v};
  for (int i = 0; i < 86; ++i) {
    packed += {'\x00', '\xFF', v};
  }
  packed += {'\x00', '\xD9', v};
  return packed;
}

Bytes PackedLiterals(std::string_view bytes) {
  Bytes packed;
  for (std::size_t at = 0; at < bytes.size(); at += 127) {
    std::string_view block = bytes.substr(at, 127);
    packed += static_cast<char>(block.size());
    packed += block;
  }
  return packed;
}

Bytes PackedPicture(std::string_view picture) {
  if (!picture.empty() &&
      picture.find_first_not_of(picture[0]) == std::string_view::npos &&
      picture.size() == kPictureBytes) {
    return PackedSingleValue(static_cast<std::uint8_t>(picture[0]));
  }
  for (std::size_t i = 1; i < picture.size(); ++i) {
    if (picture[i] == picture[i - 1]) {
      std::fprintf(stderr,
                   "PackedPicture: no known packed form for this picture\n");
      std::abort();
    }
  }
  return PackedLiterals(picture);
}

LibraryBuilder FullLibrary() {
  LibraryBuilder builder;
  for (int i = 1; i <= kTestSlotCount; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "P%03d", i);
    builder.AddPicture(name, SingleValuePicture(static_cast<std::uint8_t>(i)));
  }
  return builder;
}

void LibraryDir::Write(std::string_view name, std::string_view bytes) const {
  WriteFileBytes(Path(name), bytes);
}

std::optional<Bytes> LibraryDir::Read(std::string_view name) const {
  return ReadFileBytes(Path(name));
}

bool LibraryDir::Exists(std::string_view name) const {
  return PathExists(Path(name));
}

void LibraryDir::MakeDirectory(std::string_view name) const {
  if (mkdir(Path(name).c_str(), 0755) != 0) {
    Die("cannot make the directory", Path(name));
  }
}

void LibraryDir::Place(std::string_view name, std::string_view bytes) const {
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    const std::string dir = Path(name.substr(0, slash));
    if (!PathExists(dir) && mkdir(dir.c_str(), 0755) != 0) {
      Die("cannot make the directory", dir);
    }
  }
  if (name.empty() || name.back() != '/') {
    Write(name, bytes);
  }
}

std::vector<std::string> LibraryDir::Files() const {
  return ListDirectory(dir_.path());
}

void LibraryDir::TruncateLibrary(std::size_t size) const {
  if (truncate(Path("resource.002").c_str(), static_cast<off_t>(size)) != 0) {
    Die("cannot truncate", Path("resource.002"));
  }
}

void LibraryDir::MakeReadOnly(std::string_view name) const {
  if (chmod(Path(name).c_str(), 0444) != 0) {
    Die("cannot make read-only", Path(name));
  }
}

void LibraryDir::OpenToEveryone() const {
  dir_.OpenToEveryone();
  for (const std::string& name : Files()) {
    struct stat info;
    if (lstat(Path(name).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        chmod(Path(name).c_str(), 0666) != 0) {
      Die("cannot open up", Path(name));
    }
  }
}

}  // namespace vorlak
