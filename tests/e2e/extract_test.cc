// EXTRACT: unpacks a stored entry into NAME.OUT.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Files = std::vector<std::string>;

// Round trip: ADD packs the picture into a new library and EXTRACT must give back the same bytes.
// The lower-case argument "spider" finds the stored SPIDER, and the output takes the stored
// spelling.
TEST(Extract, GivesBackThePictureThatWasAdded) {
  struct Case {
    const char* what;
    Bytes picture;
  };
  const Case kCases[] = {
      {"one value", SingleValuePicture(0x41)},
      {"all 255", SingleValuePicture(255)},
      {"every byte literal", PatternPicture(9)},
      {"runs of every length, seed 1", MixedPicture(1)},
      {"runs of every length, seed 2", MixedPicture(2)},
      {"runs of every length, seed 3", MixedPicture(3)},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    dir.Write("SPIDER.DAT", row.picture);
    EXPECT_RUN(dir.Run({"ADD", "SPIDER.DAT"}),
               kBanner + Lines({"Adding SPIDER"}), 0);
    // Taken between the two runs, so that the comparison after EXTRACT shows that extracting
    // leaves the library as ADD wrote it.
    std::optional<Bytes> library = dir.Library();
    ASSERT_TRUE(library.has_value());
    EXPECT_RUN(dir.Run({"EXTRACT", "spider"}),
               kBanner + Lines({"Extracted to SPIDER.OUT"}), 0);
    EXPECT_TRUE(FileHolds(dir.Path("SPIDER.OUT"), row.picture));
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), *library));
  }
}

TEST(Extract, UnpacksEntriesOfAGivenLibrary) {
  LibraryBuilder builder;
  // CASTLE lies between two entries with other contents, so a wrong Start or length would bring in
  // a neighbour's data.
  builder.AddPicture("SPIDER", SingleValuePicture(3))
      .AddPicture("CASTLE", PatternPicture(4))
      .AddPicture("DRAGON", SingleValuePicture(5));
  const Bytes library = builder.Build();
  LibraryDir dir(library);
  EXPECT_RUN(dir.Run({"EXTRACT", "CASTLE"}),
             kBanner + Lines({"Extracted to CASTLE.OUT"}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("CASTLE.OUT"), PatternPicture(4)));
  EXPECT_RUN(dir.Run({"EXTRACT", "Dragon"}),
             kBanner + Lines({"Extracted to DRAGON.OUT"}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("DRAGON.OUT"), SingleValuePicture(5)));
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  // The whole folder is compared, so a leftover temporary file or a resource.bak would fail here
  // too.
  EXPECT_EQ(dir.Files(), (Files{"CASTLE.OUT", "DRAGON.OUT", "resource.002"}));
}

TEST(Extract, ReplacesALongerOutputFile) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(3));
  LibraryDir dir(builder.Build());
  // 20000 bytes against a picture of 11138: writing over the old file without cutting it would
  // leave 8862 'x' bytes at the end.
  dir.Write("SPIDER.OUT", Bytes(20000, 'x'));
  EXPECT_RUN(dir.Run({"EXTRACT", "SPIDER"}),
             kBanner + Lines({"Extracted to SPIDER.OUT"}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("SPIDER.OUT"), SingleValuePicture(3)));
}

// Unlike ADD, EXTRACT strips neither an extension nor a path from its argument. Nor does it cut
// the argument to eight characters, or SPIDERMAN would find SPIDERMA, and SPIDE shows that a
// prefix is no match. Finding nothing is silent: the banner alone and status 0.
TEST(Extract, TheArgumentIsSoughtWholeAndMayFindNothing) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(3))
      .AddPicture("SPIDERMA", SingleValuePicture(4));
  // Start and length are those of SPIDER's data, so only the name can keep this entry from being
  // extracted. The argument is matched in upper case, and CASTLE is not the stored "castle".
  builder.Set(3, {"castle", 2850, 263, 11138, 0});  // never made by ADD
  const Bytes library = builder.Build();
  for (const char* argument :
       {"spider.dat", "SPIDERMAN", "SPIDE", "C:\\SPIDER", "castle", "DRAGON"}) {
    SCOPED_TRACE(argument);
    LibraryDir dir(library);
    EXPECT_RUN(dir.Run({"EXTRACT", argument}), kBanner, 0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    EXPECT_EQ(dir.Files(), Files{"resource.002"});
  }
}

// A missing argument is sought as the empty name, which a free slot has. SPIDER fills slot 1, so
// slot 2 is found, and the output name is the empty name plus ".OUT".
TEST(Extract, NoArgumentTakesTheFirstFreeSlot) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(3));
  const Bytes library = builder.Build();
  LibraryDir dir(library);
  EXPECT_RUN(dir.Run({"EXTRACT"}), kBanner + Lines({"Extracted to .OUT"}), 0);
  // The free slot describes no data, yet the output file is still made, with zero bytes.
  EXPECT_TRUE(FileHolds(dir.Path(".OUT"), ""));
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
}

// With no free slot left, no entry has an empty name, so the same search ends without a match and
// writes no file.
TEST(Extract, NoArgumentInAFullLibraryFindsNothing) {
  const Bytes library = FullLibrary().Build();
  LibraryDir dir(library);
  EXPECT_RUN(dir.Run({"EXTRACT"}), kBanner, 0);
  EXPECT_EQ(dir.Files(), Files{"resource.002"});
}

TEST(Extract, NoArgumentFindsAnEntryWithAnEmptyName) {
  // ADD makes an empty name from a file name that begins with a full stop.
  LibraryDir dir;
  dir.Write(".DAT", PatternPicture(8));
  // The empty name matches the first free slot, so ADD "replaces" it: the
  // library is rebuilt (unchanged) before the picture goes in.
  EXPECT_RUN(dir.Run({"ADD", ".dat"}), kBanner + Lines({"Replacing "}), 0);
  LibraryBuilder expected;
  expected.AddPicture("", PatternPicture(8));
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), expected.Build()));
  // The folder had no library, so the backup holds the empty one that this same ADD made before it
  // replaced the entry.
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), EmptyLibrary()));
  // Slot 2 is free and has an empty name as well; the picture comes out, and not an empty file,
  // because the first match in slot order wins.
  EXPECT_RUN(dir.Run({"EXTRACT"}), kBanner + Lines({"Extracted to .OUT"}), 0);
  EXPECT_TRUE(FileHolds(dir.Path(".OUT"), PatternPicture(8)));
}

// Packed data of every form, whatever Rlen says: what they decode to is
// written, within Rlen + 128 bytes. Where the blocks are whole, that is all
// that they describe; what a damaged stream yields is the decoder's choice,
// a prefix of what its blocks describe.
TEST(Extract, WritesWhatTheDataDecodeToWithinRlenPlus128) {
  // In `packed`, a count byte with its top bit clear is followed by that many literal bytes; with
  // the bit set, its low seven bits say how often the next byte repeats. \xFF\x41 is thus 127
  // times 0x41. The exception is \x80, which starts 128 literal bytes, not a repeat of none.
  struct Case {
    const char* what;
    Bytes packed;
    std::uint16_t rlen;
    Bytes described;
    bool damaged;  // only a prefix of `described` is promised
  };
  const Bytes bytes128 = PatternPicture(1).substr(0, 128);
  // Some literals are split after the count because a hex escape takes in every hex digit that
  // follows: "\x03abc" would be read as one escape. In the first damaged row the blocks describe
  // 254 bytes but the limit is 0 + 128, so at most one 0x42 may follow the 127 bytes of 0x41.
  const Case kCases[] = {
      {"fewer bytes than Rlen",
       "\x03"
       "abc",
       11138, "abc", false},
      {"more bytes than Rlen, within Rlen + 128", "\xFF\x41", 0,
       Bytes(127, '\x41'), false},
      {"empty blocks only", Bytes(4, '\0'), 11138, "", false},
      {"a literal block of 128", "\x80" + bytes128, 128, bytes128, false},
      {"a repeat block of one", "\x81Z", 1, "Z", false},
      {"damaged: more than Rlen + 128", "\xFF\x41\xFF\x42", 0,
       Bytes(127, '\x41') + Bytes(127, '\x42'), true},
      {"damaged: far more than Rlen + 128", Bytes(200, '\xFF'), 10,
       Bytes(127 * 100, '\xFF'), true},
      {"damaged: a literal block cut short",
       "\x05"
       "ab",
       5, "ab", true},
      {"damaged: a repeat block without its value",
       "\x02"
       "ab\x90",
       20, "ab", true},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryBuilder builder;
    // Chk is 0 in every row, though "abc" sums to 294: EXTRACT is expected to succeed without
    // regard to it.
    builder.Add("ODD", row.packed, row.rlen, 0);
    LibraryDir dir(builder.Build());
    EXPECT_RUN(dir.Run({"EXTRACT", "ODD"}),
               kBanner + Lines({"Extracted to ODD.OUT"}), 0);
    std::optional<Bytes> out = dir.Read("ODD.OUT");
    ASSERT_TRUE(out.has_value());
    EXPECT_LE(out->size(), row.rlen + 128u);
    // Compares with as much of `described` as was written. If the output is longer than
    // `described`, substr stops at its end and the lengths differ, so extra bytes fail as well.
    EXPECT_EQ(*out, row.described.substr(0, out->size()));
    // An empty output would pass the prefix check, so rows with whole blocks must also match in
    // full.
    if (!row.damaged) {
      EXPECT_TRUE(FileHolds(dir.Path("ODD.OUT"), row.described));
    }
  }
}

TEST(Extract, AnEntryLongerThanTheWorkBuffer) {
  // 313 literal blocks of 127 bytes: 40064 packed bytes for 39751 raw.
  Bytes raw;
  Bytes packed;
  for (int block = 0; block < 313; ++block) {
    // The cast wraps at 256, so block 256 repeats the pattern of block 0; neighbouring blocks
    // still get different seeds.
    Bytes bytes =
        PatternPicture(static_cast<std::uint8_t>(block)).substr(0, 127);
    raw += bytes;
    packed += static_cast<char>(127);
    packed += bytes;
  }
  LibraryBuilder builder;
  // 39751 fits the unsigned 16-bit Rlen but is above 32767; taken as signed it would be -25785.
  builder.Add("BIG", packed, static_cast<std::uint16_t>(raw.size()),
              ByteSum(raw));
  LibraryDir dir(builder.Build());
  EXPECT_RUN(dir.Run({"EXTRACT", "BIG"}),
             kBanner + Lines({"Extracted to BIG.OUT"}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("BIG.OUT"), raw));
}

TEST(Extract, DataBeyondTheEndOfTheFileStopWithError100) {
  struct Case {
    const char* what;
    LibraryEntry entry;
  };
  // The index takes 2850 bytes and the data 263, so the file ends at 3113. A length of 264 from
  // 2850 needs one byte more. A Start of -1 is how the record shows 4 GiB - 1, also far past the
  // end.
  const Case kCases[] = {
      {"one byte short", {"BROKEN", 2850, 264, 11138, 0}},
      {"Start beyond the end", {"BROKEN", 900000, 10, 11138, 0}},
      {"negative Start", {"BROKEN", -1, 10, 11138, 0}},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryBuilder builder;
    // Set and AppendData place the record and the data separately, so that the index can claim
    // something the file does not hold.
    builder.Set(1, row.entry).AppendData(PackedSingleValue(1));
    const Bytes library = builder.Build();
    LibraryDir dir(library);
    EXPECT_RUN(dir.Run({"EXTRACT", "BROKEN"}), kBanner + ErrorLine(100), 100);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    // The failed run must leave neither a partial BROKEN.OUT nor a temporary file.
    EXPECT_EQ(dir.Files(), Files{"resource.002"});
  }
}

TEST(Extract, AReadOnlyOutputFileIsError5) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(3))
      .AddPicture("CASTLE", SingleValuePicture(4));
  const Bytes library = builder.Build();
  LibraryDir dir(library);
  dir.Write("SPIDER.OUT", "old");
  VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
  RunOptions unprivileged;
  // Root may write to a read-only file whatever its mode, so the refusal shows only when the
  // program runs as an ordinary user.
  unprivileged.unprivileged = true;
  dir.MakeReadOnly("SPIDER.OUT");
  EXPECT_RUN(dir.Run({"EXTRACT", "SPIDER"}, unprivileged),
             kBanner + ErrorLine(5), 5);
  // On POSIX a rename over a file needs write permission for the folder, not for the file, so a
  // read-only output is kept only if it is refused expressly.
  EXPECT_TRUE(FileHolds(dir.Path("SPIDER.OUT"), "old"));
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  // The control: the same user extracts where the file may be made.
  EXPECT_RUN(dir.Run({"EXTRACT", "CASTLE"}, unprivileged),
             kBanner + Lines({"Extracted to CASTLE.OUT"}), 0);
}

// NAME.OUT is written aside and renamed over the old one: the other names
// of a file that has hard links keep their bytes, the library's among
// them, and the output keeps the old file's permissions.
TEST(Extract, AnOutputWithHardLinksIsReplacedAndItsOtherNamesKept) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the hard links are made through POSIX");
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(3))
      .AddPicture("P03", SingleValuePicture(4));
  const Bytes library = builder.Build();
  LibraryDir dir(library);
  dir.Write("mine.dat", "another file of the user's");
  // SPIDER.OUT becomes a second name of mine.dat; opening it for writing in place would change the
  // user's file too.
  ASSERT_EQ(link(dir.Path("mine.dat").c_str(), dir.Path("SPIDER.OUT").c_str()),
            0);
  ASSERT_EQ(chmod(dir.Path("SPIDER.OUT").c_str(), 0640), 0);
  // Here the output is the library itself under another name, so writing in place would destroy
  // the data being extracted.
  ASSERT_EQ(link(dir.Path("resource.002").c_str(), dir.Path("P03.OUT").c_str()),
            0);
  EXPECT_RUN(dir.Run({"EXTRACT", "SPIDER"}),
             kBanner + Lines({"Extracted to SPIDER.OUT"}), 0);
  EXPECT_RUN(dir.Run({"EXTRACT", "P03"}),
             kBanner + Lines({"Extracted to P03.OUT"}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("SPIDER.OUT"), SingleValuePicture(3)));
  EXPECT_TRUE(FileHolds(dir.Path("P03.OUT"), SingleValuePicture(4)));
  EXPECT_TRUE(FileHolds(dir.Path("mine.dat"), "another file of the user's"));
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  struct stat info;
  ASSERT_EQ(stat(dir.Path("SPIDER.OUT").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions to compare
  // with the 0640 set above.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.Files(),
            (Files{"P03.OUT", "SPIDER.OUT", "mine.dat", "resource.002"}));
}

// On a full disk EXTRACT stops with 101 and the old NAME.OUT is left byte
// for byte, with no temporary file beside it. The disk is a small tmpfs,
// which only root may mount; elsewhere the case is skipped.
TEST(Extract, OnAFullDiskTheOldOutputIsKept) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the disk is mounted through Linux");
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  LibraryDir dir;
  const std::string disk = dir.Path("disk");
  dir.MakeDirectory("disk");
  const std::string mount = "mount -t tmpfs -o size=64k tmpfs " + disk;
  if (std::system((mount + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << mount << ")";
  }
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", PatternPicture(1));
  const Bytes library = builder.Build();
  // The library and the old output go in before the filler, while there is still room for them.
  dir.Write("disk/resource.002", library);
  dir.Write("disk/SPIDER.OUT", "old");
  // The rest of the disk taken by a filler, so that the next write fails.
  {
    FILE* filler = std::fopen((disk + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::vector<char> block(4096, 'f');
    // fwrite may only fill the stdio buffer; the flush sends each block to the disk, so a full
    // disk ends the loop.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  RunResult result = RunVorlak(disk, {"EXTRACT", "SPIDER"});
  // What the disk holds is read into variables before umount, since the contents of a tmpfs are
  // gone once it is unmounted; the checks on them follow.
  const bool old_kept = FileHolds(disk + "/SPIDER.OUT", "old");
  const bool library_kept = FileHolds(disk + "/resource.002", library);
  const std::vector<std::string> files = ListDirectory(disk);
  EXPECT_EQ(std::system(("umount " + disk).c_str()), 0);
  EXPECT_EQ(result.out, kBanner + ErrorLine(101));
  EXPECT_EQ(result.status, 101);
  EXPECT_TRUE(old_kept);
  EXPECT_TRUE(library_kept);
  EXPECT_EQ(files, (Files{"SPIDER.OUT", "filler", "resource.002"}));
}

}  // namespace
}  // namespace vorlak
