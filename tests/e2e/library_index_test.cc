// The index as another program may have written it: every byte of it
// stays through the commands that change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;

TEST(LibraryIndex, SurvivesEveryCommandThatChangesNothing) {
  // Bytes behind the names, and a free slot that still holds a name, Start,
  // Rlen and Chk: none of it is significant, all of it must stay.
  LibraryBuilder builder;
  builder
      .Add("SPIDER", PackedSingleValue(7), 11138,
           ByteSum(SingleValuePicture(7)), "\x01\xFF")
      .Add("CAT", PackedSingleValue(8), 11138, ByteSum(SingleValuePicture(8)),
           "\x7F\x80\x90\xA0\xB0");
  builder.Set(3, {"OLD", 1234, 0, 11138, 5, "\xEE"});
  const Bytes library = builder.Build();
  const std::vector<ListedEntry> listed = {
      {1, "SPIDER", 2850, 263, 11138, ByteSum(SingleValuePicture(7))},
      {2, "CAT", 3113, 263, 11138, ByteSum(SingleValuePicture(8))},
  };
  struct Case {
    Args args;
    Bytes after_banner;
  };
  const Case kCases[] = {
      {{"LIST"}, ListingText(listed, "0.02")},
      {{}, UsageText()},
      {{"HELP"}, UsageText()},
      {{"SHOW", "SPIDER"}, RefusalText()},
      {{"SLIDESHOW"}, RefusalText()},
      {{"TOBMP"}, RefusalText()},
      {{"ADD"}, ""},
      {{"ADD", "NOSUCH.DAT"}, Lines({"File NOSUCH.DAT not found."}) + "\a\a"},
      {{"DEL"}, ""},
      {{"DEL", "DRAGON"}, ""},
      {{"EXTRACT", "DRAGON"}, ""},
      {{"EXTRACT", "cat"}, Lines({"Extracted to CAT.OUT"})},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.args.empty() ? "no arguments" : row.args[0]);
    LibraryDir dir(library);
    EXPECT_RUN(dir.Run(row.args), kBanner + row.after_banner, 0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    EXPECT_FALSE(dir.Exists("resource.bak"));
  }
}

}  // namespace
}  // namespace vorlak
