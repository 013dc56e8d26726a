// The command words: compared whole, in any case, against the table of
// commands; anything else is the usage text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "shared_fixtures.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;

TEST(CommandWords, AreComparedWholeInAnyCase) {
  const Bytes library = OneSpider().Build();
  const Bytes listing = ListingText(ListedEntries(OneSpider()), "0.02");
  struct Case {
    Args args;
    Bytes after_banner;
  };
  const Case kCases[] = {
      {{"LIST"}, listing},
      {{"list"}, listing},
      {{"List"}, listing},
      {{"lIsT"}, listing},
      {{"show"}, RefusalText()},
      {{"Show", "SPIDER"}, RefusalText()},
      {{"SLIDESHOW"}, RefusalText()},
      {{"Slideshow"}, RefusalText()},
      {{"tobmp"}, RefusalText()},
      {{"ToBmp"}, RefusalText()},
      {{"add"}, ""},
      {{"Del"}, ""},
      {{"eXtRaCt", "dragon"}, ""},
      {{"LIS"}, UsageText()},
      {{"LISTS"}, UsageText()},
      {{"L"}, UsageText()},
      {{"LIST."}, UsageText()},
      {{"SHO"}, UsageText()},
      {{"SHOWS"}, UsageText()},
      {{"SLIDE"}, UsageText()},
      {{"SLIDESHOWS"}, UsageText()},
      {{"TOBM"}, UsageText()},
      {{"AD"}, UsageText()},
      {{"ADDS", "SPIDER.DAT"}, UsageText()},
      {{"DELETE", "SPIDER"}, UsageText()},
      {{"EXTRAC", "SPIDER"}, UsageText()},
      {{"HELP"}, UsageText()},
      {{"?"}, UsageText()},
      {{"\xEC\xC9ST"}, UsageText()},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.args[0]);
    LibraryDir dir(library);
    EXPECT_RUN(dir.Run(row.args), kBanner + row.after_banner, 0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"resource.002"});
  }
}

TEST(CommandWords, ExtractIsReachedInAnyCase) {
  LibraryDir dir(OneSpider().Build());
  EXPECT_RUN(dir.Run({"eXtRaCt", "spider"}),
             kBanner + Lines({"Extracted to SPIDER.OUT"}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("SPIDER.OUT"), SingleValuePicture(9)));
}

}  // namespace
}  // namespace vorlak
