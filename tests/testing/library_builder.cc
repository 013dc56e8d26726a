/*
 * Builds library files for tests and takes them apart again: an index of fixed records, then
 * packed data. RecordBytes and ReadRecord share the field offsets, and RecordAt turns a slot into
 * its place in the index. AddPicture packs and sums a picture and hands it to Add, which looks for
 * a free slot in the index bytes themselves, so records placed by Set or SetRaw count too.
 * ReadPictures goes the other way and checks each decoded entry against its record.
 */
#include "testing/library_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testing/rle_reference.h"

namespace vorlak {

namespace {

// Where the fields lie in a record: the name's length byte and its 8
// bytes, then Start (32 bits), Clen, Rlen and Chk (16 bits each), all
// little-endian.
constexpr std::size_t kNameBytes = 8;
// Each offset is the one before plus that field's width: 1 + 8 = 9, 9 + 4 = 13, and Chk ends at 17
// + 2 = 19, the record size.
constexpr std::size_t kStartAt = 9;
constexpr std::size_t kClenAt = 13;
constexpr std::size_t kRlenAt = 15;
constexpr std::size_t kChkAt = 17;

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// The casts keep bytes from 0x80 up from being sign-extended where char is signed: F0 0A reads as
// 0x0AF0, which is 2800.
std::uint16_t Get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(
      static_cast<unsigned char>(bytes[at]) |
      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Slots count from 1: slot 1 lies at 0 and slot 150 at 19 * 149 = 2831, so its last byte, 2849, is
// the last of the index.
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
  if (name_bytes.size() > kNameBytes) {
    std::fprintf(stderr, "LibraryEntry: more than 8 name bytes in '%s'\n",
                 name_bytes.c_str());
    std::abort();
  }
  Bytes record(kTestRecordSize, '\0');
  record[0] = static_cast<char>(
      entry.length >= 0 ? entry.length : static_cast<int>(entry.name.size()));
  std::memcpy(&record[1], name_bytes.data(), name_bytes.size());
  // Going through unsigned lets a negative Start split into two halves: -1 is stored as four bytes
  // 0xFF.
  std::uint32_t start = static_cast<std::uint32_t>(entry.Start);
  Put16(record, kStartAt, static_cast<std::uint16_t>(start & 0xFFFF));
  Put16(record, kStartAt + 2, static_cast<std::uint16_t>(start >> 16));
  Put16(record, kClenAt, entry.Clen);
  Put16(record, kRlenAt, entry.Rlen);
  Put16(record, kChkAt, entry.Chk);
  return record;
}

LibraryEntry ReadRecord(std::string_view library, int slot) {
  std::string_view record = library.substr(RecordAt(slot), kTestRecordSize);
  if (record.size() != kTestRecordSize) {
    std::fprintf(stderr, "ReadRecord: the library ends before slot %d\n", slot);
    std::abort();
  }
  LibraryEntry entry;
  entry.length = static_cast<unsigned char>(record[0]);
  std::size_t length = static_cast<unsigned char>(record[0]);
  // Only the local length is capped. A stored 12 stays 12 in entry.length, while name takes all 8
  // bytes and behind is empty.
  if (length > kNameBytes) {
    length = kNameBytes;
  }
  entry.name = std::string(record.substr(1, length));
  // The zero padding lands in behind as well: P001 with length 4 comes back with four zero bytes
  // there, so the result need not equal the entry that was stored.
  entry.behind = std::string(record.substr(1 + length, kNameBytes - length));
  entry.Start = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(Get16(record, kStartAt)) |
      (static_cast<std::uint32_t>(Get16(record, kStartAt + 2)) << 16));
  entry.Clen = Get16(record, kClenAt);
  entry.Rlen = Get16(record, kRlenAt);
  entry.Chk = Get16(record, kChkAt);
  return entry;
}

StoredPictures ReadPictures(std::string_view library) {
  StoredPictures stored;
  if (library.size() < kEmptyLibrarySize) {
    return stored;
  }
  stored.whole = true;
  for (int slot = 1; slot <= kTestSlotCount; ++slot) {
    LibraryEntry entry = ReadRecord(library, slot);
    if (entry.Clen == 0) {
      continue;
    }
    std::uint32_t start = static_cast<std::uint32_t>(entry.Start);
    // As unsigned, a negative Start becomes 2^31 or more and fails the first test. That test also
    // keeps the subtraction from wrapping: in a library of 3113 bytes, Start 2850 and Clen 263
    // just fit.
    if (start > library.size() || entry.Clen > library.size() - start) {
      stored.whole = false;
      continue;
    }
    std::vector<std::uint8_t> decoded = rle_reference::ReferenceDecompress(
        reinterpret_cast<const std::uint8_t*>(library.data()) + start,
        entry.Clen, entry.Rlen);
    Bytes picture(decoded.begin(), decoded.end());
    // Decoding stops at Rlen bytes, so a different size means too few came out. Packed data that
    // would yield more is cut there and passes when the sum agrees.
    if (picture.size() != entry.Rlen || ByteSum(picture) != entry.Chk) {
      stored.whole = false;
      continue;
    }
    stored.pictures.emplace(entry.name, picture);
  }
  return stored;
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
  // A slot is free by its Clen alone, so an entry with empty packed data leaves its slot to the
  // next Add. With all slots used the search ends at 151, and RecordAt aborts.
  int slot = 1;
  while (slot <= kTestSlotCount &&
         Get16(index_, RecordAt(slot) + kClenAt) != 0) {
    ++slot;
  }
  LibraryEntry entry;
  entry.name = std::string(name);
  entry.behind = std::string(behind);
  // Taken before the packed bytes are appended, since size() is then where they will begin: 2850
  // for the first entry, 3113 for the next one after 263 bytes.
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

// The sum wraps at 16 bits: 11138 bytes of 0xFF add up to 2840190, which leaves 22142.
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
  // A repeat block holds its control byte less 0x80, so 0xFF stands for 127 and 0xD9 for 89: 87 *
  // 127 + 89 = 11138. Each 0x00 is an empty literal block, which ReferenceCompress also writes
  // when a run goes on past a cut.
  for (int i = 0; i < 86; ++i) {
    packed += {'\x00', '\xFF', v};
  }
  packed += {'\x00', '\xD9', v};
  return packed;
}

Bytes PackedLiterals(std::string_view bytes) {
  Bytes packed;
  // At 127 the control byte stays below 0x80, clear of the repeat blocks. A picture of 11138 bytes
  // takes 88 blocks, hence 88 control bytes more.
  for (std::size_t at = 0; at < bytes.size(); at += 127) {
    std::string_view block = bytes.substr(at, 127);
    packed += static_cast<char>(block.size());
    packed += block;
  }
  return packed;
}

Bytes PackedPicture(std::string_view picture) {
  // The size must match too, because PackedSingleValue has the block counts of a full picture
  // built in.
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

}  // namespace vorlak
