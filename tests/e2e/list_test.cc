// LIST: the table of used slots, the totals and the compression ratio.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

// Runs the program with LIST on small libraries and compares its output as exact text, so each
// space of the columns counts. The libraries are mostly put together in memory, written to a
// folder of the test's own and listed there. Some cases spell the expected lines out in full with
// the three constants below; the others take them from ListingText, so the spelled-out cases also
// anchor the layout that this helper gives.
const char kHeader[] = "Num  Name       Start   Clen    Rlen    Chk";
const char kRule[] = "---  --------   ------  ------  ------  ------";
const char kClosingRule[] = "--------           ------  ------";

TEST(List, EmptyLibrary) {
  // Both totals are 0 here, so the ratio is 0 / 0 and shows as NAN.
  const Bytes expected = kBanner + Lines({kHeader, kRule, kClosingRule,
                                          "       0                0       0",
                                          "", "Compression ratio: NAN%"});
  LibraryDir with_library(EmptyLibrary());
  EXPECT_RUN(with_library.Run({"LIST"}), expected, 0);
  EXPECT_TRUE(FileHolds(with_library.Path("resource.002"), EmptyLibrary()));

  // In a folder without a library, LIST makes an empty one and then prints the same listing.
  LibraryDir without_library;
  EXPECT_RUN(without_library.Run({"LIST"}), expected, 0);
  EXPECT_TRUE(FileHolds(without_library.Path("resource.002"), EmptyLibrary()));
}

TEST(List, TheTwoEntryExample) {
  LibraryBuilder builder;
  // Set fills an index slot and adds no picture data, so the listing has to come from the index
  // alone. The totals are 4012 + 5321 = 9333 and 2 x 11138 = 22276, and 9333 / 22276 = 0.4189...
  // gives 0.42.
  builder.Set(1, {"SPIDER", 2850, 4012, 11138, 51234})
      .Set(2, {"CASTLE", 6862, 5321, 11138, 60001});
  const Bytes library = builder.Build();
  LibraryDir dir(library);
  EXPECT_RUN(dir.Run({"LIST"}),
             kBanner + Lines({kHeader, kRule,
                              "  1  SPIDER       2850    4012   11138   51234",
                              "  2  CASTLE       6862    5321   11138   60001",
                              kClosingRule, "       2             9333   22276",
                              "", "Compression ratio: 0.42%"}),
             0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
}

TEST(List, AFullLibraryShows150Lines) {
  LibraryBuilder builder = FullLibrary();
  std::vector<ListedEntry> entries = ListedEntries(builder);
  ASSERT_EQ(entries.size(), 150u);
  LibraryDir dir(builder.Build());
  RunResult result = dir.Run({"LIST"});
  // 39450 / 1670700 = 0.0236...
  EXPECT_RUN(result, kBanner + ListingText(entries, "0.02"), 0);
  // The last slot and the totals are spelled out as well, so that they don't rest on ListingText
  // alone: 150 x 263 = 39450 and 150 x 11138 = 1670700.
  EXPECT_NE(result.out.find("\r\n150  P150    "), std::string::npos);
  EXPECT_NE(result.out.find("\r\n     150            39450 1670700\r\n"),
            std::string::npos);
}

TEST(List, AClenTotalAboveTheFieldPushesTheRlenTotalRight) {
  // 100 pictures that grew in packing: 100 x 11226 = 1122600 takes seven
  // places in a field of six; nothing is cut.
  LibraryBuilder builder;
  std::vector<ListedEntry> entries;
  for (int slot = 1; slot <= 100; ++slot) {
    // Entries lie back to back: slot 1 starts at 2850, slot 2 at 14076.
    std::int32_t start = 2850 + (slot - 1) * 11226;
    char name[8];
    std::snprintf(name, sizeof name, "G%03d", slot);
    builder.Set(slot, {name, start, 11226, 11138, 4242});
    entries.push_back({slot, name, start, 11226, 11138, 4242});
  }
  LibraryDir dir(builder.Build());
  RunResult result = dir.Run({"LIST"});
  EXPECT_RUN(result, kBanner + ListingText(entries, "1.01"), 0);
  // The Clen total ends one place further right than a total of six digits would, and the Rlen
  // total moves with it.
  EXPECT_NE(result.out.find("\r\n     100           1122600 1113800\r\n"),
            std::string::npos);
}

TEST(List, RatioIsRoundedHalfUpOnItsExactValue) {
  struct Case {
    const char* what;
    std::uint16_t clen;
    std::uint16_t rlen;
    const char* ratio;
  };
  const Case kCases[] = {
      {"tie 0.125, which %.2f prints as 0.12", 125, 1000, "0.13"},
      {"tie 0.125 from 1/8", 1, 8, "0.13"},
      {"tie 0.015, just below in binary", 15, 1000, "0.02"},
      {"tie 0.015 from 3/200", 3, 200, "0.02"},
      {"tie 0.005", 5, 1000, "0.01"},
      {"tie 12.345", 12345, 1000, "12.35"},
      {"below a tie", 1, 400, "0.00"},
      {"one third", 1, 3, "0.33"},
      {"two thirds", 2, 3, "0.67"},
      {"rounds up to one", 995, 1000, "1.00"},
      {"exactly one", 1000, 1000, "1.00"},
      {"grew in packing", 1010, 1000, "1.01"},
      {"a worst-case picture", 11226, 11138, "1.01"},
      {"whole integer part", 1235, 100, "12.35"},
      {"largest quotient", 65535, 1, "65535.00"},
      {"smallest quotient", 1, 65535, "0.00"},
      {"Rlen total 0", 7, 0, "INF"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryBuilder builder;
    // With a single entry the totals are its own Clen and Rlen, so the row sets the ratio
    // directly. Clen must not be 0, or the slot would count as free.
    builder.Set(1, {"R", 2850, row.clen, row.rlen, 0});
    LibraryDir dir(builder.Build());
    EXPECT_RUN(dir.Run({"LIST"}),
               kBanner + ListingText({{1, "R", 2850, row.clen, row.rlen, 0}},
                                     row.ratio),
               0);
  }
}

TEST(List, ShowsWhatALibraryWrittenElsewhereHolds) {
  // Gaps between used slots, free slots with leftovers, a negative and an
  // over-wide Start, names of 0 and 8 characters and a length byte above 8.
  LibraryBuilder builder;
  LibraryEntry long_name{"LONGNAME", 2850, 10, 20, 30};
  long_name.length = 200;
  // Slot 1 is free because its Clen is 0, whatever else it holds; slot 7 is used because its Clen
  // is 1, even with no name and an Rlen of 0.
  builder.Set(1, {"FREE", 2850, 0, 11138, 99})
      .Set(2, {"ABCDEFGH", -1, 65535, 65535, 65535})
      .Set(7, {"", 123456789, 1, 0, 0})
      .Set(9, {"X", -2147483647 - 1, 2, 3, 4, "\x01\x02"})
      .Set(150, long_name);
  LibraryDir dir(builder.Build());
  // A Start too wide for its field pushes the rest of its line right, by one place in slot 7 and
  // three in slot 9. The Clen total, 65535 + 1 + 2 + 10 = 65548, no longer fits 16 bits, so totals
  // need a wider type than the fields they add up.
  EXPECT_RUN(
      dir.Run({"LIST"}),
      kBanner + Lines({kHeader, kRule,
                       "  2  ABCDEFGH       -1   65535   65535   65535",
                       "  7           123456789       1       0       0",
                       "  9  X        -2147483648       2       3       4",
                       "150  LONGNAME     2850      10      20      30",
                       kClosingRule, "       4            65548   65558", "",
                       "Compression ratio: 1.00%"}),
      0);
  // The length byte of 200 is shown as 8 characters but stays 200 in the file.
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), builder.Build()));
}

}  // namespace
}  // namespace vorlak
