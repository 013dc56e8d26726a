// The library's name, resource.002, found in any case. On a POSIX file
// system a folder may hold it in several spellings: without the exact one,
// the first spelling in byte order is the library, for every command,
// whatever order the folder lists them in. A rebuilt library is named as
// the program spells it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "shared_fixtures.h"
#include "testing/library_builder.h"

namespace vorlak {
namespace {

using Files = std::vector<std::string>;

// Windows ignores case itself; on POSIX the host resolves the name.
TEST(LibraryName, AnUpperCaseLibraryOnDiskIsUsed) {
  const Bytes library = OneSpider().Build();
  LibraryDir dir;
  dir.Write("RESOURCE.002", library);
  EXPECT_RUN(dir.Run({"LIST"}),
             kBanner + ListingText(ListedEntries(OneSpider()), "0.02"), 0);
  EXPECT_TRUE(FileHolds(dir.Path("RESOURCE.002"), library));
  EXPECT_EQ(dir.Files(), Files{"RESOURCE.002"});

  // An ADD appends to that same file; no second library appears.
  dir.Write("CASTLE.DAT", SingleValuePicture(3));
  EXPECT_RUN(dir.Run({"ADD", "castle.dat"}), kBanner + Lines({"Adding CASTLE"}),
             0);
  LibraryBuilder after = OneSpider();
  after.AddPicture("CASTLE", SingleValuePicture(3));
  EXPECT_TRUE(FileHolds(dir.Path("RESOURCE.002"), after.Build()));
  EXPECT_EQ(dir.Files(), (Files{"CASTLE.DAT", "RESOURCE.002"}));
}

// The rebuilt library is named resource.002, as the program spells it,
// also where the old one was spelled otherwise.
TEST(LibraryName, AnUpperCaseLibraryIsRebuiltAsResource002) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the POSIX host resolves the spelling");
  LibraryBuilder after;
  after.AddPicture("CASTLE", SingleValuePicture(2));
  LibraryDir dir;
  dir.Write("RESOURCE.002", TwoEntries().Build());
  EXPECT_RUN(dir.Run({"DEL", "spider"}), kBanner + Lines({"SPIDER deleted."}),
             0);
  EXPECT_EQ(dir.Files(), (Files{"resource.002", "resource.bak"}));
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), TwoEntries().Build()));
}

TEST(LibraryName, OfTwoSpellingsWithoutTheExactOneTheFirstInByteOrderIsUsed) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("a Windows folder holds one spelling");
  // 'E' (69) comes before 'e' (101): RESOURCE.002 before Resource.002.
  LibraryBuilder first;
  first.AddPicture("FIRST", SingleValuePicture(1));
  LibraryBuilder second;
  second.AddPicture("SECOND", SingleValuePicture(2));
  struct Case {
    const char* what;
    bool first_written_first;
  };
  const Case kCases[] = {
      {"RESOURCE.002 written first", true},
      {"Resource.002 written first", false},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    if (row.first_written_first) {
      dir.Write("RESOURCE.002", first.Build());
      dir.Write("Resource.002", second.Build());
    } else {
      dir.Write("Resource.002", second.Build());
      dir.Write("RESOURCE.002", first.Build());
    }
    EXPECT_RUN(dir.Run({"LIST"}),
               kBanner + ListingText(ListedEntries(first), "0.02"), 0);
    dir.Write("CASTLE.DAT", SingleValuePicture(3));
    EXPECT_RUN(dir.Run({"ADD", "castle.dat"}),
               kBanner + Lines({"Adding CASTLE"}), 0);
    LibraryBuilder after = first;
    after.AddPicture("CASTLE", SingleValuePicture(3));
    EXPECT_TRUE(FileHolds(dir.Path("RESOURCE.002"), after.Build()));
    EXPECT_TRUE(FileHolds(dir.Path("Resource.002"), second.Build()));
    EXPECT_EQ(dir.Files(),
              (Files{"CASTLE.DAT", "RESOURCE.002", "Resource.002"}));
  }
}

}  // namespace
}  // namespace vorlak
