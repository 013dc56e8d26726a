// The library's name on a POSIX file system, where a folder may hold it in
// several spellings: without the exact one, the first spelling in byte
// order is the library, for every command, whatever order the folder lists
// them in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Files = std::vector<std::string>;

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
