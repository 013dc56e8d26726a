// Files and folders that the user may not change or list, with the binary
// run as an unprivileged user (root ignores file permissions): a run that
// needs what it may not do stops with error 5 and changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "shared_fixtures.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;
using Files = std::vector<std::string>;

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
// Finding RESOURCE.002 for the name resource.002 would take a listing; the
// host asks for each spelling instead, so that the run finds the library
// rather than taking the name as spelled, finding no library and creating
// an empty resource.002 beside the real one, which every later run would
// then open instead. A library spelled exactly resource.002 needs no
// question.
TEST(Permissions, AFolderThatCannotBeListedHidesNoLibrary) {
  LibraryBuilder builder;
  builder.Add("A", PackedLiterals(MixedPicture(1)), kPictureBytes,
              ByteSum(MixedPicture(1)));
  builder.AddPicture("B", PatternPicture(2));
  const Bytes library = builder.Build();
  const Bytes listing = kBanner + ListingText(ListedEntries(builder), "1.01");
  struct Case {
    const char* name;
    Bytes out;
    int status;
  };
  const Case kCases[] = {
      {"RESOURCE.002", listing, 0},
      {"Resource.002", listing, 0},
      {"resource.002", listing, 0},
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

// In a folder that can be entered and written but not listed (mode 0333),
// every command works by the names as typed: a removal (which looks for
// resource.bak), a replacing ADD, EXTRACT (which looks for NAME.OUT) and a
// start-up in a folder without a library.
TEST(Permissions, AFolderThatCannotBeListedWorksByTheNamesAsTyped) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool library;
    std::vector<std::string> files;  // what the folder holds afterwards
  };
  const Case kCases[] = {
      {"DEL",
       {"DEL", "SPIDER"},
       true,
       {"SPIDER.DAT", "resource.002", "resource.bak"}},
      {"a replacing ADD",
       {"ADD", "SPIDER.DAT"},
       true,
       {"SPIDER.DAT", "resource.002", "resource.bak"}},
      {"EXTRACT",
       {"EXTRACT", "castle"},
       true,
       {"CASTLE.OUT", "SPIDER.DAT", "resource.002"}},
      {"LIST without a library",
       {"LIST"},
       false,
       {"SPIDER.DAT", "resource.002"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LibraryDir dir;
    if (c.library) {
      dir.WriteLibrary(TwoEntries().Build());
    }
    dir.Write("SPIDER.DAT", MixedPicture(3));
    VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    ASSERT_EQ(chmod(dir.dir().path().c_str(), 0333), 0);
    RunResult result = dir.Run(c.args, unprivileged);
    ASSERT_EQ(chmod(dir.dir().path().c_str(), 0755), 0);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out.substr(0, kBanner.size()), kBanner);
    EXPECT_EQ(dir.Files(), c.files);
  }
}

TEST(Permissions, AReadOnlyBackupIsError5AndIsNotReplaced) {
  const Bytes library = TwoEntries().Build();
  for (const RebuildCommand& row : kRebuildCommands) {
    SCOPED_TRACE(row.what);
    LibraryDir dir(library);
    dir.Write("SPIDER.DAT", MixedPicture(3));
    dir.Write("resource.bak", "an old backup");
    VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
    dir.MakeReadOnly("resource.bak");
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    EXPECT_RUN(dir.Run(row.args, unprivileged), kBanner + ErrorLine(5), 5);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), "an old backup"));
    EXPECT_EQ(dir.Files(),
              (Files{"SPIDER.DAT", "resource.002", "resource.bak"}));
  }
}

}  // namespace
}  // namespace vorlak
