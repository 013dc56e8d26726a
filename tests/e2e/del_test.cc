// DEL: the entry it removes, and the library it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "shared_fixtures.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;
using Files = std::vector<std::string>;

// CASTLE, SPIDER and DRAGON, with bytes behind two of the names.
LibraryBuilder ThreeEntries() {
  LibraryBuilder builder;
  builder
      .Add("CASTLE", PackedSingleValue(1), 11138,
           ByteSum(SingleValuePicture(1)), "\x01\x02")
      .AddPicture("SPIDER", PatternPicture(2))
      .Add("DRAGON", PackedSingleValue(3), 11138,
           ByteSum(SingleValuePicture(3)), "\xFF");
  return builder;
}

// ThreeEntries without SPIDER, as the rebuild leaves it.
LibraryBuilder ThreeEntriesWithoutSpider() {
  LibraryBuilder builder;
  builder
      .Add("CASTLE", PackedSingleValue(1), 11138,
           ByteSum(SingleValuePicture(1)), "\x01\x02")
      .Add("DRAGON", PackedSingleValue(3), 11138,
           ByteSum(SingleValuePicture(3)), "\xFF");
  return builder;
}

TEST(Del, TheNamePartOfTheArgumentNamesTheEntry) {
  const Bytes before = ThreeEntries().Build();
  const Bytes after = ThreeEntriesWithoutSpider().Build();
  for (const char* argument :
       {"SPIDER", "spider", "Spider.Dat", "SPIDER.DAT", "C:\\PICS\\SPIDER",
        "a:spider.pic", "c:\\pics\\spider."}) {
    SCOPED_TRACE(argument);
    LibraryDir dir(before);
    EXPECT_RUN(dir.Run({"DEL", argument}), kBanner + Lines({"SPIDER deleted."}),
               0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after));
    EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), before));
  }
}

TEST(Del, ANameOfMoreThan8IsCutTo8) {
  LibraryBuilder before;
  before.AddPicture("SPIDERMA", SingleValuePicture(1))
      .AddPicture("CASTLE", SingleValuePicture(2));
  LibraryBuilder after;
  after.AddPicture("CASTLE", SingleValuePicture(2));
  LibraryDir dir(before.Build());
  EXPECT_RUN(dir.Run({"DEL", "spiderman"}),
             kBanner + Lines({"SPIDERMA deleted."}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
}

TEST(Del, NothingHappensWithoutAStoredName) {
  const Bytes library = ThreeEntries().Build();
  for (const Args& args : {Args{"DEL"}, Args{"DEL", "WOLF"},
                           Args{"DEL", "SPIDE"}, Args{"DEL", "SPIDERS"}}) {
    SCOPED_TRACE(args.back());
    LibraryDir dir(library);
    EXPECT_RUN(dir.Run(args), kBanner, 0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    EXPECT_EQ(dir.Files(), Files{"resource.002"}) << "no backup is made";
  }
}

TEST(Del, EachBackupIsTheLibraryJustBeforeItsRemoval) {
  LibraryBuilder first;
  first.AddPicture("A", SingleValuePicture(1))
      .AddPicture("B", PatternPicture(2))
      .AddPicture("C", SingleValuePicture(3));
  LibraryBuilder second;
  second.AddPicture("B", PatternPicture(2))
      .AddPicture("C", SingleValuePicture(3));
  LibraryBuilder third;
  third.AddPicture("C", SingleValuePicture(3));

  LibraryDir dir(first.Build());
  dir.Write("resource.bak", "a backup from an earlier removal");
  EXPECT_RUN(dir.Run({"DEL", "A"}), kBanner + Lines({"A deleted."}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), second.Build()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), first.Build()));

  EXPECT_RUN(dir.Run({"DEL", "B"}), kBanner + Lines({"B deleted."}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), third.Build()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), second.Build()));
}

// An old backup in another spelling is erased, and the new one is spelled
// as the program spells it: the run's own erase leaves no trace of the old
// name for the next name it looks up.
TEST(Del, AnOldBackupInAnotherSpellingMakesWayForResourceBak) {
  const Bytes library = TwoEntries().Build();
  for (const RebuildCommand& row : kRebuildCommands) {
    SCOPED_TRACE(row.what);
    LibraryDir dir(library);
    dir.Write("SPIDER.DAT", MixedPicture(3));
    dir.Write("RESOURCE.BAK", "an old backup");
    RunResult result = dir.Run(row.args);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), library));
    EXPECT_EQ(dir.Files(),
              (Files{"SPIDER.DAT", "resource.002", "resource.bak"}));
  }
}

TEST(Del, RemovingTheOnlyEntryLeavesTheEmptyLibrary) {
  LibraryBuilder before;
  before.AddPicture("SPIDER", PatternPicture(1));
  LibraryDir dir(before.Build());
  EXPECT_RUN(dir.Run({"DEL", "SPIDER"}), kBanner + Lines({"SPIDER deleted."}),
             0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), before.Build()));
}

TEST(Del, AnEmptyNamePartRemovesTheFirstFreeSlot) {
  // ".DAT" seeks the empty name, which the first free slot has: the library
  // is rebuilt with the same entries.
  const Bytes library = ThreeEntries().Build();
  LibraryDir dir(library);
  EXPECT_RUN(dir.Run({"DEL", ".DAT"}), kBanner + Lines({" deleted."}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), library));

  // With all 150 slots used and no empty name, nothing happens.
  const Bytes full = FullLibrary().Build();
  LibraryDir full_dir(full);
  EXPECT_RUN(full_dir.Run({"DEL", ".DAT"}), kBanner, 0);
  EXPECT_TRUE(FileHolds(full_dir.Path("resource.002"), full));
  EXPECT_FALSE(full_dir.Exists("resource.bak"));
}

TEST(Del, TheRebuildCompactsALibraryWrittenElsewhere) {
  // Used slots with gaps, data out of slot order with bytes between them
  // that no entry uses, two slots of the same name, a free slot holding
  // leftovers. Only the first DUP goes; the rest move up, keep every
  // record byte but Start, and get their data back to back.
  const Bytes a = PackedSingleValue(1);
  const Bytes dup1 = PackedSingleValue(2);
  const Bytes dup2 = PackedSingleValue(3);
  const Bytes b = PackedLiterals(PatternPicture(4));
  LibraryBuilder before;
  std::int32_t at = 2850;
  before.AppendData("junk");
  at += 4;
  const std::int32_t b_start = at;
  before.AppendData(b);
  at += static_cast<std::int32_t>(b.size());
  const std::int32_t dup2_start = at;
  before.AppendData(dup2).AppendData("more junk");
  at += static_cast<std::int32_t>(dup2.size()) + 9;
  const std::int32_t a_start = at;
  before.AppendData(a);
  at += static_cast<std::int32_t>(a.size());
  const std::int32_t dup1_start = at;
  before.AppendData(dup1);
  before.Set(2, {"A", a_start, 263, 11138, 11, "\x41\x42"})
      .Set(4, {"DUP", dup1_start, 263, 11138, 22, "\x09"})
      .Set(5, {"", 0, 0, 77, 88, "\x01"})
      .Set(7, {"DUP", dup2_start, 263, 11138, 33})
      .Set(150,
           {"B", b_start, static_cast<std::uint16_t>(b.size()), 11138, 44});
  LibraryDir dir(before.Build());
  EXPECT_RUN(dir.Run({"DEL", "dup"}), kBanner + Lines({"DUP deleted."}), 0);

  LibraryBuilder after;
  after.Add("A", a, 11138, 11, "\x41\x42")
      .Add("DUP", dup2, 11138, 33)
      .Add("B", b, 11138, 44);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), before.Build()));
}

TEST(Del, AnEntryLongerThanTheWorkBufferIsCopiedWhole) {
  Bytes big;
  for (int i = 0; i < 40000; ++i) {
    big += static_cast<char>((i * 13 + i / 251) & 0xFF);
  }
  LibraryBuilder before;
  before.AddPicture("SMALL", SingleValuePicture(1)).Add("BIG", big, 60000, 5);
  LibraryBuilder after;
  after.Add("BIG", big, 60000, 5);
  LibraryDir dir(before.Build());
  EXPECT_RUN(dir.Run({"DEL", "SMALL"}), kBanner + Lines({"SMALL deleted."}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
}

TEST(Del, RemovingTheBrokenEntryItselfWorks) {
  // Its data are never read, so their range does not matter.
  LibraryBuilder before;
  before.AddPicture("GOOD", SingleValuePicture(1));
  before.Set(2, {"BROKEN", 900000, 10, 11138, 0});
  LibraryBuilder after;
  after.AddPicture("GOOD", SingleValuePicture(1));
  LibraryDir dir(before.Build());
  EXPECT_RUN(dir.Run({"DEL", "BROKEN"}), kBanner + Lines({"BROKEN deleted."}),
             0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
}

}  // namespace
}  // namespace vorlak
