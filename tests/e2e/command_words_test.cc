// The command words and what each is answered with, in one table: a word is
// compared whole, in any case, against the table of commands; SHOW,
// SLIDESHOW and TOBMP are refused alike, whatever follows them; no word, an
// empty one and anything else is the usage text. No run changes the
// library or leaves another file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "expected_output.h"
#include "shared_fixtures.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;

// What a run prints after the banner.
enum class Answer {
  kListing,  // the listing of OneSpider
  kRefusal,  // RefusalText
  kNothing,  // nothing: ADD and DEL without a name, EXTRACT of a name not
             // stored
  kUsage,    // UsageText
};

struct WordRow {
  const char* name;  // the case's name: letters, digits and _ only
  Args args;
  Answer answer;
  // The run's library is EmptyLibrary instead of OneSpider.
  bool empty_library = false;
  // An empty argv element reaches the program as an empty word only on
  // POSIX; Wine would pass the two quotes.
  bool posix_only = false;
};

const WordRow kRows[] = {
    {"LIST", {"LIST"}, Answer::kListing},
    {"list", {"list"}, Answer::kListing},
    {"List", {"List"}, Answer::kListing},
    {"lIsT", {"lIsT"}, Answer::kListing},
    {"SHOW", {"SHOW"}, Answer::kRefusal},
    {"show", {"show"}, Answer::kRefusal},
    {"show_a_stored_name", {"show", "SPIDER"}, Answer::kRefusal},
    {"show_a_name_not_stored", {"show", "SPIDER"}, Answer::kRefusal, true},
    {"Show_a_stored_name", {"Show", "SPIDER"}, Answer::kRefusal},
    {"SHOW_a_file_name", {"SHOW", "C:\\PICS\\SPIDER.DAT"}, Answer::kRefusal},
    {"SLIDESHOW", {"SLIDESHOW"}, Answer::kRefusal},
    {"Slideshow", {"Slideshow"}, Answer::kRefusal},
    {"tobmp", {"tobmp"}, Answer::kRefusal},
    {"ToBmp", {"ToBmp"}, Answer::kRefusal},
    {"TOBMP_with_a_name", {"TOBMP", "SPIDER"}, Answer::kRefusal},
    {"add", {"add"}, Answer::kNothing},
    {"Del", {"Del"}, Answer::kNothing},
    {"eXtRaCt_a_name_not_stored", {"eXtRaCt", "dragon"}, Answer::kNothing},
    {"no_word", {}, Answer::kUsage},
    {"an_empty_word", {""}, Answer::kUsage, true, true},
    {"an_empty_word_before_LIST", {"", "LIST"}, Answer::kUsage, true, true},
    {"HELP", {"HELP"}, Answer::kUsage},
    {"help_with_a_name", {"help", "SPIDER"}, Answer::kUsage},
    {"LIS", {"LIS"}, Answer::kUsage},
    {"LISTS", {"LISTS"}, Answer::kUsage},
    {"L", {"L"}, Answer::kUsage},
    {"LIST_with_a_full_stop", {"LIST."}, Answer::kUsage},
    {"SHO", {"SHO"}, Answer::kUsage},
    {"SHOWS", {"SHOWS"}, Answer::kUsage},
    {"SLIDE", {"SLIDE"}, Answer::kUsage},
    {"SLIDESHOWS", {"SLIDESHOWS"}, Answer::kUsage},
    {"TOBM", {"TOBM"}, Answer::kUsage},
    {"AD", {"AD"}, Answer::kUsage},
    {"ADDS_with_a_file_name", {"ADDS", "SPIDER.DAT"}, Answer::kUsage},
    {"DELETE_with_a_name", {"DELETE", "SPIDER"}, Answer::kUsage},
    {"EXTRAC_with_a_name", {"EXTRAC", "SPIDER"}, Answer::kUsage},
    {"a_question_mark", {"?"}, Answer::kUsage},
    // "LIST" with the top bit set in its first two bytes.
    {"LIST_with_two_bytes_above_127", {"\xEC\xC9ST"}, Answer::kUsage},
};

Bytes AfterBanner(Answer answer) {
  switch (answer) {
    case Answer::kListing:
      return ListingText(ListedEntries(OneSpider()), "0.02");
    case Answer::kRefusal:
      return RefusalText();
    case Answer::kNothing:
      return "";
    case Answer::kUsage:
      return UsageText();
  }
  return "";
}

// The parameter is the row's index in kRows.
class CommandWords : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CommandWords, AreAnsweredAsTheirRowSays) {
  const WordRow& row = kRows[GetParam()];
  if (row.posix_only) {
    VORLAK_SKIP_FOR_WINDOWS_BINARY(
        "an empty argv element reaches the program as an empty word only on "
        "POSIX; Wine would pass the two quotes");
  }
  const Bytes library =
      row.empty_library ? EmptyLibrary() : OneSpider().Build();
  LibraryDir dir(library);
  EXPECT_RUN(dir.Run(row.args), kBanner + AfterBanner(row.answer), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"resource.002"});
}

std::string RowName(const ::testing::TestParamInfo<std::size_t>& row) {
  return kRows[row.param].name;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandWords,
                         ::testing::Range<std::size_t>(0, std::size(kRows)),
                         RowName);

TEST(CommandWords, ExtractIsReachedInAnyCase) {
  LibraryDir dir(OneSpider().Build());
  EXPECT_RUN(dir.Run({"eXtRaCt", "spider"}),
             kBanner + Lines({"Extracted to SPIDER.OUT"}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("SPIDER.OUT"), SingleValuePicture(9)));
}

// Which runs write the library, as the manual page says: only a DEL that
// removes an entry and an ADD that stores a picture publish a new library;
// every other command word, and those two where they find nothing to do,
// leave its bytes and its modification time as they are.
TEST(CommandWords, OnlyAStoringAddAndARemovingDelWriteTheLibrary) {
  struct Case {
    Args args;
    bool writes;
  };
  const Case kCases[] = {
      {{"LIST"}, false},
      {{"EXTRACT", "spider"}, false},
      {{"EXTRACT", "wolf"}, false},
      {{"SHOW"}, false},
      {{"SLIDESHOW"}, false},
      {{"TOBMP"}, false},
      {{}, false},
      {{"HELP"}, false},
      {{"ADD"}, false},
      {{"ADD", "SHORT.DAT"}, false},
      {{"ADD", "NONE.DAT"}, false},
      {{"DEL"}, false},
      {{"DEL", "wolf"}, false},
      {{"ADD", "WOLF.DAT"}, true},
      {{"ADD", "SPIDER.DAT"}, true},
      {{"DEL", "spider"}, true},
  };
  const Bytes library = TwoEntries().Build();
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.args.empty()
                     ? std::string("no command")
                     : row.args[0] + (row.args.size() > 1 ? " " + row.args[1]
                                                          : std::string()));
    LibraryDir dir(library);
    dir.Write("WOLF.DAT", SingleValuePicture(4));
    dir.Write("SPIDER.DAT", SingleValuePicture(5));
    dir.Write("SHORT.DAT", "short");
    // A modification time well in the past, so that any write shows.
    struct utimbuf past = {1000000000, 1000000000};
    ASSERT_EQ(utime(dir.Path("resource.002").c_str(), &past), 0);
    RunResult result = dir.Run(row.args);
    EXPECT_EQ(result.status, 0) << result.out;
    struct stat info;
    ASSERT_EQ(stat(dir.Path("resource.002").c_str(), &info), 0);
    const bool same_bytes = FileHolds(dir.Path("resource.002"), library);
    const bool same_time = info.st_mtime == past.modtime;
    EXPECT_EQ(!same_bytes, row.writes);
    EXPECT_EQ(!same_time, row.writes);
  }
}

}  // namespace
}  // namespace vorlak
