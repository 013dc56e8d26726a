/*
 * Checks the library index through LibraryIndex, the byte array that the tests share with the
 * entry, search and file functions. The fixture clears it before each test, which then fills it
 * from raw records, a built library or a file, and compares decoded fields or raw bytes. Slots
 * count from 1, and a search returns 0 when nothing matches. The file tests also need LibraryFile
 * opened before LoadIndex or SaveIndex.
 */
#include "library/index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/fatal.h"
#include "support/files.h"
#include "testing/compare_bytes.h"
#include "testing/file_bytes.h"
#include "testing/library_builder.h"
#include "testing/temp_dir.h"

namespace vorlak {
namespace {

static_assert(kIndexSize == 2850, "150 records of 19 bytes");
static_assert(kRecordSize == 19, "the record has no padding");

// The raw bytes of slot `slot` of LibraryIndex.
std::string RawSlot(int slot) {
  // The explicit length keeps zero bytes inside a record. Slot 1 starts at offset 0 and slot 150
  // at 19 * 149 = 2831.
  return std::string(
      reinterpret_cast<const char*>(LibraryIndex) + 19 * (slot - 1), 19);
}

void SetRawSlot(int slot, const std::string& record) {
  // A failed ASSERT leaves only this helper: the copy is skipped, but the calling test runs on.
  ASSERT_EQ(record.size(), 19u);
  std::memcpy(LibraryIndex + 19 * (slot - 1), record.data(), 19);
}

void LoadIndexFrom(const LibraryBuilder& builder) {
  Bytes bytes = builder.Build();
  // Copies the index part only, so the built bytes must number at least kIndexSize.
  std::memcpy(LibraryIndex, bytes.data(), kIndexSize);
}

// A record with every field distinct and bytes behind the name:
// "SPIDER" with 0xAA 0xBB behind it, Start -2, Clen 0x1234, Rlen 11138,
// Chk 0xFFFE.
const std::string kRecord(
    "\x06SPIDER\xAA\xBB"
    "\xFE\xFF\xFF\xFF"
    "\x34\x12"
    "\x82\x2B"
    "\xFE\xFF",
    19);

class IndexTest : public ::testing::Test {
 protected:
  // LibraryIndex outlives a test, so records of an earlier one would otherwise still be found.
  IndexTest() { ClearIndex(); }
};

TEST_F(IndexTest, GetEntryReadsLittleEndianFields) {
  SetRawSlot(2, kRecord);
  IndexEntry entry = GetEntry(2);
  EXPECT_EQ(entry.Name[0], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.Name + 1), 8),
            "SPIDER\xAA\xBB");
  EXPECT_EQ(entry.Start, -2);
  EXPECT_EQ(entry.Clen, 0x1234);
  EXPECT_EQ(entry.Rlen, 11138);
  // Start and Chk both hold FE FF patterns: Start must come out signed, as -2, and Chk unsigned,
  // as 65534.
  EXPECT_EQ(entry.Chk, 0xFFFE);
  EXPECT_EQ(NameOf(entry).view(), "SPIDER");
}

TEST_F(IndexTest, PutEntryWritesTheSame19BytesBackInPlace) {
  // Neighbouring records filled with a mark show that a record is written
  // at 19 * (slot - 1) and touches nothing else.
  const std::string mark(19, '\x5A');
  // These are the neighbours of slots 2 and 149, the two slots that are read and written below.
  for (int slot : {1, 3, 148, 150}) {
    SetRawSlot(slot, mark);
  }
  SetRawSlot(2, kRecord);
  IndexEntry entry = GetEntry(2);
  PutEntry(149, entry);
  EXPECT_EQ(RawSlot(149), kRecord);
  EXPECT_EQ(RawSlot(148), mark);
  EXPECT_EQ(RawSlot(150), mark);
  EXPECT_EQ(RawSlot(1), mark);
  EXPECT_EQ(RawSlot(3), mark);
}

TEST_F(IndexTest, EachFieldHasItsOwnBytes) {
  struct Case {
    const char* what;
    void (*set)(IndexEntry&);
    std::string record;
  };
  // Each expected record is 19 bytes, zero outside the field set. The lowest int is written as a
  // subtraction because 2147483648 does not fit an int; of its bytes only the last, at offset 12,
  // is not zero.
  const Case kCases[] = {
      {"Start at 9, low byte first",
       [](IndexEntry& e) { e.Start = 0x04030201; },
       std::string(9, '\0') + "\x01\x02\x03\x04" + std::string(6, '\0')},
      {"negative Start", [](IndexEntry& e) { e.Start = -2147483647 - 1; },
       std::string(12, '\0') + "\x80" + std::string(6, '\0')},
      {"Clen at 13", [](IndexEntry& e) { e.Clen = 0x0605; },
       std::string(13, '\0') + "\x05\x06" + std::string(4, '\0')},
      {"Rlen at 15", [](IndexEntry& e) { e.Rlen = 0x0807; },
       std::string(15, '\0') + "\x07\x08" + std::string(2, '\0')},
      {"Chk at 17", [](IndexEntry& e) { e.Chk = 0x0A09; },
       std::string(17, '\0') + "\x09\x0A"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    // Removes the field stored by the previous row, which would otherwise show up in this row's
    // record.
    ClearIndex();
    IndexEntry entry = GetEntry(1);
    row.set(entry);
    PutEntry(1, entry);
    EXPECT_EQ(RawSlot(1), row.record);
  }
}

TEST_F(IndexTest, SetNameKeepsTheBytesBehindAndCutsTo8) {
  SetRawSlot(1, kRecord);
  IndexEntry entry = GetEntry(1);
  SetName(entry, ShortString("CAT"));
  PutEntry(1, entry);
  // Only the length and three characters change, so DER of SPIDER stays behind CAT. The literal is
  // split after \x03 because C and A are hex digits and would be read as part of the escape.
  EXPECT_EQ(RawSlot(1).substr(0, 9), std::string("\x03"
                                                 "CATDER\xAA\xBB",
                                                 9));

  SetName(entry, ShortString("SPIDERMAN"));
  EXPECT_EQ(entry.Name[0], 8);
  EXPECT_EQ(NameOf(entry).view(), "SPIDERMA");
}

TEST_F(IndexTest, NameLengthAbove8IsTakenAs8) {
  LibraryEntry entry{"LONGNAME", 2850, 1, 1, 0};
  // Overwrites just the length byte; the eight name characters stay, so both reading and searching
  // must limit the length themselves.
  entry.length = 200;
  SetRawSlot(1, RecordBytes(entry));
  EXPECT_EQ(NameOf(GetEntry(1)).view(), "LONGNAME");
  EXPECT_EQ(FindEntry(ShortString("LONGNAME")), 1);
}

TEST_F(IndexTest, EmptyIndexOffersSlotOne) {
  EXPECT_EQ(FindFreeSlot(), 1);
  // Cleared slots have empty names, so the empty name matches at once in slot 1.
  EXPECT_EQ(FindEntry(ShortString("")), 1);
  EXPECT_EQ(FindEntry(ShortString("SPIDER")), 0);
}

TEST_F(IndexTest, FindEntryComparesWholeNamesInSlotOrder) {
  LibraryBuilder builder;
  builder.Set(1, {"CASTLE", 2850, 10, 11138, 1})
      .Set(2, {"SPIDER", 2860, 10, 11138, 2})
      .Set(3, {"CAT", 2870, 10, 11138, 3, "XYZ"})
      .Set(4, {"", 0, 0, 0, 0})
      .Set(5, {"SPIDER", 2880, 10, 11138, 4})
      .Set(6, {"spider", 2890, 10, 11138, 5})
      .Set(150, {"LAST", 2900, 10, 11138, 6});
  LoadIndexFrom(builder);
  struct Case {
    const char* what;
    std::string name;
    int slot;
  };
  const Case kCases[] = {
      {"first of two equal names", "SPIDER", 2},
      {"bytes behind the name not compared", "CAT", 3},
      {"bytes behind the name not part of it", "CATXYZ", 0},
      {"a prefix is not the name", "SPIDE", 0},
      {"a longer name is not the name", "SPIDERS", 0},
      {"no case folding", "spider", 6},
      {"the last slot is searched", "LAST", 150},
      {"the empty name finds the first empty name", "", 4},
      {"not stored", "DRAGON", 0},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(FindEntry(ShortString(row.name)), row.slot);
  }
}

TEST_F(IndexTest, FindEntryDoesNotLookAtClen) {
  // A used slot with an empty name is found by the empty name before any
  // free slot; a free slot with a name is found by that name.
  LibraryBuilder builder;
  builder.Set(1, {"A", 2850, 5, 5, 0})
      .Set(2, {"", 2855, 5, 5, 0})
      .Set(3, {"GHOST", 0, 0, 11138, 7});
  LoadIndexFrom(builder);
  EXPECT_EQ(FindEntry(ShortString("")), 2);
  EXPECT_EQ(FindEntry(ShortString("GHOST")), 3);
}

TEST_F(IndexTest, FindFreeSlotLooksOnlyAtClen) {
  LibraryBuilder builder = FullLibrary();
  LoadIndexFrom(builder);
  // No slot has Clen 0 here, and the next check needs every name to be non-empty as well.
  EXPECT_EQ(FindFreeSlot(), 0);
  EXPECT_EQ(FindEntry(ShortString("")), 0);

  // A slot with a name, Start, Rlen and Chk but Clen 0 is free.
  builder.Set(77, {"P077", 99999, 0, 11138, 1234});
  // A change to the builder reaches LibraryIndex only when it is built and copied again.
  LoadIndexFrom(builder);
  EXPECT_EQ(FindFreeSlot(), 77);

  // The last slot alone free.
  builder = FullLibrary();
  builder.Set(150, {"", 0, 0, 0, 0});
  LoadIndexFrom(builder);
  EXPECT_EQ(FindFreeSlot(), 150);
}

class IndexFileTest : public IndexTest {
 protected:
  IndexFileTest() : here_(dir_.path()) { IoStatus = 0; }
  ~IndexFileTest() override {
    // Also closes the file when a failed ASSERT ends a test early. This body runs before here_ and
    // dir_ are destroyed, so the directory still exists.
    if (LibraryFile != kNoFile) {
      CloseFile(LibraryFile);
      IoStatus = 0;
    }
  }

  // Must stay declared before here_, which is constructed from its path and destroyed first.
  TempDir dir_;
  ScopedCurrentDir here_;
};

TEST_F(IndexFileTest, LoadAndSaveKeepEveryByte) {
  // Every byte of the index differs from its neighbours, names carry bytes
  // behind them, and data follow the index.
  Bytes library;
  for (std::size_t i = 0; i < kIndexSize; ++i) {
    // Neighbours differ by 7 modulo 256, and the pattern repeats only after 256 bytes, so a
    // shifted copy by one record would not match.
    library += static_cast<char>(i * 7 + 3);
  }
  library += "DATA AFTER THE INDEX";
  WriteFileBytes(dir_.Path("resource.002"), library);

  OpenFile(LibraryFile, ShortString("resource.002"));
  ASSERT_EQ(IoStatus, 0);
  LoadIndex();
  EXPECT_EQ(std::memcmp(LibraryIndex, library.data(), kIndexSize), 0);

  // Saving after a change writes exactly the index, at offset 0.
  LibraryIndex[19 * 149 + 18] = '\x42';
  library[19 * 149 + 18] = '\x42';
  // Loading has read 2850 bytes, so writing on from there would overwrite the data behind the
  // index.
  SaveIndex();
  EXPECT_EQ(IoStatus, 0);
  EXPECT_TRUE(FileHolds(dir_.Path("resource.002"), library));
}

TEST_F(IndexFileTest, LoadIndexOfAShortFileStopsWithError100) {
  // An empty file and one that is a single byte short of the index.
  for (std::size_t size : {std::size_t{0}, std::size_t{2849}}) {
    SCOPED_TRACE(size);
    WriteFileBytes(dir_.Path("resource.002"), Bytes(size, '\x11'));
    OpenFile(LibraryFile, ShortString("resource.002"));
    ASSERT_EQ(IoStatus, 0);
    // The exit happens in a child process, so this process still has the file open and must close
    // it before the next size.
    EXPECT_EXIT(LoadIndex(), ::testing::ExitedWithCode(100), "");
    CloseFile(LibraryFile);
    EXPECT_TRUE(FileHolds(dir_.Path("resource.002"), Bytes(size, '\x11')));
  }
}

}  // namespace
}  // namespace vorlak
