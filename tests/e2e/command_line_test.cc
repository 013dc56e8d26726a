// The command line: the words after the second are ignored, and the
// arguments are joined and split again as one text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, ArgumentsAfterTheSecondAreIgnored) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(1))
      .AddPicture("CASTLE", SingleValuePicture(2));
  LibraryBuilder after;
  after.AddPicture("CASTLE", SingleValuePicture(2));
  LibraryDir dir(builder.Build());
  EXPECT_RUN(dir.Run({"DEL", "SPIDER", "CASTLE"}),
             kBanner + Lines({"SPIDER deleted."}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));

  EXPECT_RUN(dir.Run({"LIST", "CASTLE"}),
             kBanner + ListingText(ListedEntries(after), "0.02"), 0);
  EXPECT_RUN(dir.Run({"TOBMP", "CASTLE", "X"}), kBanner + RefusalText(), 0);
}

// On POSIX the arguments arrive split; the program joins them with single
// blanks and splits that text again, so blanks inside an argument and
// empty arguments act as separators and double blanks.
TEST(CommandLine, JoinedArgumentsSplitAsOneText) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY(
      "argv elements with blanks or empty ones are joined by the POSIX host; "
      "Wine would quote them");
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(1));
  const Bytes library = builder.Build();
  struct Case {
    const char* what;
    Args args;
    Bytes after_banner;
    bool deleted;
  };
  const Case kCases[] = {
      {"blank inside one argument",
       {"DEL SPIDER"},
       Lines({"SPIDER deleted."}),
       true},
      {"tab inside one argument",
       {"DEL\tSPIDER"},
       Lines({"SPIDER deleted."}),
       true},
      {"empty argument makes a double blank", {"DEL", "", "SPIDER"}, "", false},
      {"trailing blank in the name hides nothing",
       {"DEL", "SPIDER "},
       Lines({"SPIDER deleted."}),
       true},
      {"double blank inside one argument", {"DEL  SPIDER"}, "", false},
      {"empty first argument", {"", "LIST"}, UsageText(), false},
      {"an empty argument alone", {""}, UsageText(), false},
      {"empty second argument", {"DEL", ""}, "", false},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir(library);
    EXPECT_RUN(dir.Run(row.args), kBanner + row.after_banner, 0);
    if (row.deleted) {
      EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
      EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), library));
    } else {
      EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
      EXPECT_FALSE(dir.Exists("resource.bak"));
    }
  }
}

}  // namespace
}  // namespace vorlak
