// ADD: checks a picture file, packs it and stores it, replacing an entry of
// the same name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Files = std::vector<std::string>;

const Bytes kTwoBells = "\a\a";

TEST(Add, StoresANewPictureInSlotOneOfANewLibrary) {
  struct Case {
    const char* what;
    Bytes picture;
    std::uint16_t clen;
    std::uint16_t chk;
  };
  const Case kCases[] = {
      {"one value packs into 263 bytes", SingleValuePicture(0x41), 263,
       static_cast<std::uint16_t>(11138 * 0x41 % 65536)},
      {"all 255: the sum wraps to 22142", SingleValuePicture(255), 263, 22142},
      {"all zero", SingleValuePicture(0), 263, 0},
      {"no two neighbours equal packs into 11226 bytes", PatternPicture(5),
       11226, ByteSum(PatternPicture(5))},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    dir.Write("SPIDER.DAT", row.picture);
    EXPECT_RUN(dir.Run({"ADD", "spider.dat"}),
               kBanner + Lines({"Adding SPIDER"}), 0);
    std::optional<Bytes> library = dir.Library();
    ASSERT_TRUE(library.has_value());
    ASSERT_EQ(library->size(), 2850u + row.clen);
    LibraryEntry entry = ReadRecord(*library, 1);
    EXPECT_EQ(entry.Clen, row.clen);
    EXPECT_EQ(entry.Rlen, 11138);
    EXPECT_EQ(entry.Chk, row.chk);
    LibraryBuilder expected;
    expected.AddPicture("SPIDER", row.picture);
    EXPECT_TRUE(SameBytes(*library, expected.Build()));
    EXPECT_TRUE(FileHolds(dir.Path("SPIDER.DAT"), row.picture));
    EXPECT_EQ(dir.Files(), (Files{"SPIDER.DAT", "resource.002"}));
  }
}

TEST(Add, AppendsAtTheEndOfTheFile) {
  LibraryBuilder before;
  before.AddPicture("SPIDER", SingleValuePicture(1));
  LibraryDir dir(before.Build());
  dir.Write("CASTLE.PIC", PatternPicture(2));
  EXPECT_RUN(dir.Run({"ADD", "Castle.Pic"}), kBanner + Lines({"Adding CASTLE"}),
             0);
  LibraryBuilder after = before;
  after.AddPicture("CASTLE", PatternPicture(2));  // Start 2850 + 263
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
}

TEST(Add, StartIsTheFileSizeEvenWithBytesNoEntryUses) {
  // Bytes left by an ADD that stopped before its index was saved.
  LibraryBuilder before;
  before.AddPicture("SPIDER", SingleValuePicture(1))
      .AppendData(Bytes(100, '\x77'));
  LibraryDir dir(before.Build());
  dir.Write("CASTLE.DAT", SingleValuePicture(2));
  EXPECT_RUN(dir.Run({"ADD", "CASTLE.DAT"}), kBanner + Lines({"Adding CASTLE"}),
             0);
  LibraryBuilder after = before;
  after.AddPicture("CASTLE", SingleValuePicture(2));  // Start 3213
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
}

// An ADD of a new name, into every slot from 1 to 150, leaves exactly the
// file that the format's append makes: the old file's bytes as they were
// (bytes that no entry refers to included), the packed picture at their
// end, and the index with the new record; also where the new record
// crosses a boundary of the disk's sectors.
TEST(Add, IntoEverySlotTheFileIsTheOldBytesThePictureAndTheIndex) {
  const Bytes picture = PatternPicture(8);
  for (const Bytes& unreferenced : {Bytes(), Bytes("left by a killed ADD")}) {
    LibraryBuilder builder;
    for (int slot = 1; slot <= 150; ++slot) {
      SCOPED_TRACE("slot " + std::to_string(slot) + ", " +
                   std::to_string(unreferenced.size()) +
                   " bytes that no entry refers to");
      LibraryBuilder before = builder;
      before.AppendData(unreferenced);
      LibraryBuilder after = before;
      after.AddPicture("NEW", picture);
      LibraryDir dir(before.Build());
      dir.Write("NEW.DAT", picture);
      EXPECT_RUN(dir.Run({"ADD", "NEW.DAT"}), kBanner + Lines({"Adding NEW"}),
                 0);
      EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
      EXPECT_EQ(dir.Files(), (Files{"NEW.DAT", "resource.002"}));
      builder.AddPicture("E" + std::to_string(slot),
                         SingleValuePicture(static_cast<std::uint8_t>(slot)));
    }
  }
}

TEST(Add, ReplacingMovesTheEntryToTheLastUsedSlot) {
  LibraryBuilder before;
  before.AddPicture("SPIDER", SingleValuePicture(1))
      .AddPicture("CASTLE", PatternPicture(2))
      .AddPicture("DRAGON", SingleValuePicture(3));
  LibraryDir dir(before.Build());
  dir.Write("SPIDER.DAT", PatternPicture(4));
  EXPECT_RUN(dir.Run({"ADD", "spider.dat"}),
             kBanner + Lines({"Replacing SPIDER"}), 0);
  LibraryBuilder after;
  after.AddPicture("CASTLE", PatternPicture(2))
      .AddPicture("DRAGON", SingleValuePicture(3))
      .AddPicture("SPIDER", PatternPicture(4));
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), before.Build()));

  // The listing shows it last, and one entry of that name only.
  EXPECT_RUN(dir.Run({"LIST"}),
             kBanner + ListingText(ListedEntries(after), "0.68"), 0);
}

TEST(Add, AMissingFileIsReportedWithTwoBells) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(1));
  const Bytes library = builder.Build();
  const std::string long_argument = std::string(96, 'q') + ".dat";
  struct Case {
    const char* what;
    std::string argument;
    std::string shown;
  };
  const Case kCases[] = {
      {"no such file", "nosuch.dat", "NOSUCH.DAT"},
      {"a stored name without its file", "spider", "SPIDER"},
      {"a missing directory", "pics\\nosuch.dat", "PICS\\NOSUCH.DAT"},
      {"a directory", "folder.dat", "FOLDER.DAT"},
      {"the whole argument is shown", long_argument,
       std::string(96, 'Q') + ".DAT"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir(library);
    dir.MakeDirectory("FOLDER.DAT");
    // The output ends with the bells, with no line end after them.
    EXPECT_RUN(
        dir.Run({"ADD", row.argument}),
        kBanner + Lines({"File " + row.shown + " not found."}) + kTwoBells, 0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    EXPECT_EQ(dir.Files(), (Files{"FOLDER.DAT", "resource.002"}));
  }
}

TEST(Add, AFileOfTheWrongSizeIsRefusedAndTheStoredEntryKept) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(1));
  const Bytes library = builder.Build();
  // 76674 is 11138 + 65536: a size kept in 16 bits would pass.
  for (std::size_t size : {std::size_t{0}, std::size_t{11137},
                           std::size_t{11139}, std::size_t{76674}}) {
    SCOPED_TRACE(size);
    LibraryDir dir(library);
    dir.Write("SPIDER.DAT", Bytes(size, '\x41'));
    EXPECT_RUN(dir.Run({"ADD", "SPIDER.DAT"}),
               kBanner + Lines({"File is bad size."}) + kTwoBells, 0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    EXPECT_FALSE(dir.Exists("resource.bak"));
  }
}

TEST(Add, ANewNameFindsNoSlotInAFullLibrary) {
  const Bytes library = FullLibrary().Build();
  LibraryDir dir(library);
  dir.Write("NEWPIC.DAT", SingleValuePicture(200));
  EXPECT_RUN(dir.Run({"ADD", "NEWPIC.DAT"}),
             kBanner + Lines({"Adding NEWPIC", "No available index."}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  EXPECT_FALSE(dir.Exists("resource.bak"));
}

TEST(Add, AStoredNameIsReplacedInAFullLibrary) {
  const Bytes before = FullLibrary().Build();
  LibraryDir dir(before);
  dir.Write("P075.DAT", PatternPicture(75));
  EXPECT_RUN(dir.Run({"ADD", "p075.dat"}), kBanner + Lines({"Replacing P075"}),
             0);
  LibraryBuilder after;
  for (int i = 1; i <= 150; ++i) {
    if (i != 75) {
      char name[8];
      std::snprintf(name, sizeof name, "P%03d", i);
      after.AddPicture(name, SingleValuePicture(static_cast<std::uint8_t>(i)));
    }
  }
  after.AddPicture("P075", PatternPicture(75));
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), before));
}

TEST(Add, TheNameIsThePathsNamePartCutTo8) {
  struct Case {
    const char* what;
    std::string file;
    std::string argument;
    std::string entry;
  };
  const std::string a75(75, 'A');
  const Case kCases[] = {
      {"longer than 8", "LONGERNAME.DAT", "longername.dat", "LONGERNA"},
      {"no extension", "SPIDER", "spider", "SPIDER"},
      {"first full stop", "MY.PIC.DAT", "my.pic.dat", "MY"},
      // The file system sees only the first 79 characters of the name.
      {"argument longer than 79", a75 + ".DAT", a75 + ".DATXYZ", "AAAAAAAA"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    dir.Write(row.file, SingleValuePicture(6));
    EXPECT_RUN(dir.Run({"ADD", row.argument}),
               kBanner + Lines({"Adding " + row.entry}), 0);
    LibraryBuilder expected;
    expected.AddPicture(row.entry, SingleValuePicture(6));
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), expected.Build()));
  }
}

// On Windows these names are native; on POSIX the host translates them.
TEST(Add, APathWithADirectoryInAnyCase) {
  struct Case {
    const char* what;
    std::vector<std::string> directories;
    std::string file;
    std::string argument;
  };
  const Case kCases[] = {
      {"upper case on disk", {"PICS"}, "PICS/SPIDER.DAT", "pics\\spider.dat"},
      {"lower case on disk", {"pics"}, "pics/spider.dat", "Pics\\Spider.Dat"},
      {"two levels, mixed case",
       {"art", "art/EGA"},
       "art/EGA/Spider.dat",
       "ART\\ega\\SPIDER.DAT"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    for (const std::string& directory : row.directories) {
      dir.MakeDirectory(directory);
    }
    dir.Write(row.file, SingleValuePicture(6));
    EXPECT_RUN(dir.Run({"ADD", row.argument}),
               kBanner + Lines({"Adding SPIDER"}), 0);
    LibraryBuilder expected;
    expected.AddPicture("SPIDER", SingleValuePicture(6));
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), expected.Build()));
  }
}

// A name on disk that only begins with the picture's name, in another
// spelling, is another file: it is not the picture, and it does not hide
// the picture's own file behind it in byte order.
TEST(Add, ALongerNameInAnySpellingIsAnotherFile) {
  const Bytes kOther = SingleValuePicture(7);
  const Bytes kPicture = SingleValuePicture(8);
  struct Case {
    const char* what;
    Files pictures;  // on disk: "Spider.dat.old" holds kOther, the rest
                     // kPicture
    Bytes out;
    bool stored;
  };
  const Case kCases[] = {
      {"only the longer name",
       {"Spider.dat.old"},
       Lines({"File SPIDER.DAT not found."}) + kTwoBells,
       false},
      {"the longer name sorts before the name",
       {"Spider.dat.old", "spider.dat"},
       Lines({"Adding SPIDER"}),
       true},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir(EmptyLibrary());
    for (const std::string& name : row.pictures) {
      dir.Write(name, name == "Spider.dat.old" ? kOther : kPicture);
    }
    EXPECT_RUN(dir.Run({"ADD", "SPIDER.DAT"}), kBanner + row.out, 0);
    LibraryBuilder expected;
    if (row.stored) {
      expected.AddPicture("SPIDER", kPicture);
    }
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), expected.Build()));
  }
}

// A library written elsewhere may have a free slot among used ones: an ADD
// of a new name takes the first free slot (27 here, of 30), appends its
// data, and every other picture stays where it was.
TEST(Add, ANewNameTakesTheFreeSlotAmongUsedOnes) {
  LibraryBuilder before;
  for (int slot = 1; slot <= 30; ++slot) {
    before.AddPicture("E" + std::to_string(slot),
                      SingleValuePicture(static_cast<std::uint8_t>(slot)));
  }
  // Slot 27 is freed; its data stay behind as bytes no entry uses.
  before.Set(27, LibraryEntry{});
  LibraryBuilder after = before;
  after.AddPicture("NEW", PatternPicture(27));  // into slot 27
  ASSERT_EQ(ReadRecord(after.Build(), 27).name, "NEW");
  LibraryDir dir(before.Build());
  dir.Write("NEW.DAT", PatternPicture(27));
  EXPECT_RUN(dir.Run({"ADD", "NEW.DAT"}), kBanner + Lines({"Adding NEW"}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
  std::optional<Bytes> library = dir.Library();
  ASSERT_TRUE(library.has_value());
  StoredPictures stored = ReadPictures(*library);
  EXPECT_TRUE(stored.whole);
  EXPECT_EQ(stored.pictures.size(), 30u) << "no picture is lost";
}

TEST(Add, NoArgumentDoesNothing) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(1));
  LibraryDir dir(builder.Build());
  EXPECT_RUN(dir.Run({"ADD"}), kBanner, 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), builder.Build()));
  EXPECT_EQ(dir.Files(), Files{"resource.002"});
}

TEST(Add, AReadOnlyPictureIsNotFound) {
  LibraryDir dir(EmptyLibrary());
  dir.Write("SPIDER.DAT", SingleValuePicture(1));
  dir.Write("CASTLE.DAT", SingleValuePicture(2));
  VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
  RunOptions unprivileged;
  unprivileged.unprivileged = true;
  dir.MakeReadOnly("SPIDER.DAT");
  EXPECT_RUN(dir.Run({"ADD", "SPIDER.DAT"}, unprivileged),
             kBanner + Lines({"File SPIDER.DAT not found."}) + kTwoBells, 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
  // The control: a writable picture is added by the same user.
  EXPECT_RUN(dir.Run({"ADD", "CASTLE.DAT"}, unprivileged),
             kBanner + Lines({"Adding CASTLE"}), 0);
}

}  // namespace
}  // namespace vorlak
