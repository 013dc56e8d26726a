// Start-up, the command words, the library's opening and the fatal stops
// around them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;

// A library of one stored picture, as the program writes it.
LibraryBuilder OneSpider() {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(9));
  return builder;
}

TEST(StartUp, NoArgumentsInAnEmptyDirectoryCreatesTheEmptyLibrary) {
  LibraryDir dir;
  EXPECT_RUN(dir.Run({}), kBanner + UsageText(), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"resource.002"});
}

TEST(StartUp, EveryCommandCreatesAMissingLibraryFirst) {
  const Args kCommands[] = {{"LIST"}, {"ADD"}, {"DEL", "SPIDER"}, {"SHOW"}};
  for (const Args& args : kCommands) {
    SCOPED_TRACE(args[0]);
    LibraryDir dir;
    RunResult result = dir.Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
  }
}

TEST(StartUp, ALibraryShorterThanItsIndexStopsWithError100) {
  const Bytes library = OneSpider().Build();
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2849}}) {
    for (const Args& args : {Args{}, Args{"LIST"}, Args{"DEL", "SPIDER"}}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", " +
                   std::to_string(args.size()) + " arguments");
      LibraryDir dir(library);
      dir.TruncateLibrary(size);
      // Only the error line: no banner, no line end.
      EXPECT_RUN(dir.Run(args), ErrorLine(100), 100);
      EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library.substr(0, size)));
      EXPECT_EQ(dir.Files(), std::vector<std::string>{"resource.002"});
    }
  }
}

TEST(StartUp, ADirectoryNamedLikeTheLibraryStopsWithError5) {
  LibraryDir dir;
  dir.MakeDirectory("resource.002");
  EXPECT_RUN(dir.Run({"LIST"}), ErrorLine(5), 5);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"resource.002"});
}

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

// Windows ignores case itself; on POSIX the host resolves the name.
TEST(LibraryName, AnUpperCaseLibraryOnDiskIsUsed) {
  const Bytes library = OneSpider().Build();
  LibraryDir dir;
  dir.Write("RESOURCE.002", library);
  EXPECT_RUN(dir.Run({"LIST"}),
             kBanner + ListingText(ListedEntries(OneSpider()), "0.02"), 0);
  EXPECT_TRUE(FileHolds(dir.Path("RESOURCE.002"), library));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"RESOURCE.002"});

  // An ADD appends to that same file; no second library appears.
  dir.Write("CASTLE.DAT", SingleValuePicture(3));
  EXPECT_RUN(dir.Run({"ADD", "castle.dat"}), kBanner + Lines({"Adding CASTLE"}),
             0);
  LibraryBuilder after = OneSpider();
  after.AddPicture("CASTLE", SingleValuePicture(3));
  EXPECT_TRUE(FileHolds(dir.Path("RESOURCE.002"), after.Build()));
  EXPECT_EQ(dir.Files(),
            (std::vector<std::string>{"CASTLE.DAT", "RESOURCE.002"}));
}

TEST(StandardOutput, AFullDeviceEndsWithError101) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("/dev/full is a POSIX device");
  for (const Args& args : {Args{}, Args{"LIST"}, Args{"SHOW"}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    LibraryDir dir;
    RunOptions options;
    options.stdout_path = "/dev/full";
    RunResult result = dir.Run(args, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
  }
}

TEST(StandardOutput, AReaderThatHasGoneIsError32877) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("a closed pipe as standard output");
  // 32877 is 109 with bit 15 set; its low 8 bits are the exit status.
  LibraryDir dir(OneSpider().Build());
  RunOptions options;
  options.stdout_reader_gone = true;
  RunResult result = dir.Run({"LIST"}, options);
  EXPECT_EQ(result.signal, 0) << "SIGPIPE must not kill the program";
  EXPECT_EQ(result.status, 109);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), OneSpider().Build()));
}

TEST(Permissions, AReadOnlyLibraryIsError5AndIsNotReplaced) {
  const Bytes library = OneSpider().Build();
  LibraryDir dir(library);
  VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
  RunOptions unprivileged;
  unprivileged.unprivileged = true;
  // The control: the same user in the same place can use a writable one.
  EXPECT_RUN(dir.Run({"SHOW"}, unprivileged), kBanner + RefusalText(), 0);

  dir.MakeReadOnly("resource.002");
  for (const Args& args : {Args{"LIST"}, Args{}, Args{"DEL", "SPIDER"}}) {
    SCOPED_TRACE(args.size());
    EXPECT_RUN(dir.Run(args, unprivileged), ErrorLine(5), 5);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"resource.002"});
  }
  struct stat info;
  ASSERT_EQ(stat(dir.Path("resource.002").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u) << "the file must not be replaced";
}

TEST(Permissions, ADirectoryThatTakesNoNewFileIsError5) {
  LibraryDir dir;
  VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
  RunOptions unprivileged;
  unprivileged.unprivileged = true;
  ASSERT_EQ(chmod(dir.dir().path().c_str(), 0555), 0);
  EXPECT_RUN(dir.Run({"LIST"}, unprivileged), ErrorLine(5), 5);
  EXPECT_TRUE(dir.Files().empty());
}

// A folder that can be entered and written but not listed (mode 0333).
// Finding RESOURCE.002 for the name resource.002 takes a listing, which
// fails: the run must stop with that failure, not take the name as spelled,
// find no library and create an empty resource.002 beside the real one,
// which every later run would then open instead. A library spelled exactly
// resource.002 needs no listing and still works.
TEST(Permissions, AFolderThatCannotBeListedHidesNoLibrary) {
  LibraryBuilder builder;
  builder.Add("A", PackedLiterals(MixedPicture(1)), kPictureBytes,
              ByteSum(MixedPicture(1)));
  builder.AddPicture("B", PatternPicture(2));
  const Bytes library = builder.Build();
  struct Case {
    const char* name;
    Bytes out;
    int status;
  };
  const Case kCases[] = {
      {"RESOURCE.002", ErrorLine(5), 5},
      {"resource.002", kBanner + ListingText(ListedEntries(builder), "1.01"),
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LibraryDir dir;
    dir.Write(c.name, library);
    VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    ASSERT_EQ(chmod(dir.dir().path().c_str(), 0333), 0);
    RunResult result = dir.Run({"LIST"}, unprivileged);
    ASSERT_EQ(chmod(dir.dir().path().c_str(), 0755), 0);
    EXPECT_RUN(result, c.out, c.status);
    EXPECT_TRUE(FileHolds(dir.Path(c.name), library));
    EXPECT_EQ(dir.Files(), std::vector<std::string>{c.name})
        << "no second library";
  }
}

}  // namespace
}  // namespace vorlak
