// Files and folders that the user may not change or list, with the binary
// run as an unprivileged user (root ignores file permissions): a run that
// needs what it may not do stops with error 5 and changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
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

// In a folder that cannot be listed (mode 0333) the host asks for the
// spellings of a name of up to 12 letters one by one, in byte order
// (capitals first), and takes the first that names a file; a longer name
// is used as typed. So ADD finds its picture in any spelling there, the
// same file that a listing would give, and a name of 13 letters only as
// typed.
TEST(Permissions, AFolderThatCannotBeListedIsAskedForEverySpelling) {
  struct Picture {
    const char* name;
    std::uint8_t value;  // of the single-value picture the file holds
  };
  struct Case {
    const char* what;
    std::vector<Picture> pictures;
    const char* argument;
    Bytes out;
    const char* entry;  // the entry stored, or nullptr
    std::uint8_t value;
  };
  const Case kCases[] = {
      {"12 letters, all small on disk",
       {{"abcdefghi.dat", 1}},
       "ABCDEFGHI.DAT",
       Lines({"Adding ABCDEFGH"}),
       "ABCDEFGH",
       1},
      {"two spellings: the first in byte order",
       {{"sPIDER.DAT", 2}, {"SPIDEr.dat", 3}},
       "spider.dat",
       Lines({"Adding SPIDER"}),
       "SPIDER",
       3},
      {"13 letters: as typed only",
       {{"abcdefghij.dat", 4}},
       "ABCDEFGHIJ.DAT",
       Lines({"File ABCDEFGHIJ.DAT not found."}) + "\a\a",
       nullptr,
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LibraryDir dir(EmptyLibrary());
    for (const Picture& picture : c.pictures) {
      dir.Write(picture.name, SingleValuePicture(picture.value));
    }
    VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    ASSERT_EQ(chmod(dir.dir().path().c_str(), 0333), 0);
    RunResult result = dir.Run({"ADD", c.argument}, unprivileged);
    ASSERT_EQ(chmod(dir.dir().path().c_str(), 0755), 0);
    EXPECT_RUN(result, kBanner + c.out, 0);
    LibraryBuilder expected;
    if (c.entry != nullptr) {
      expected.AddPicture(c.entry, SingleValuePicture(c.value));
    }
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), expected.Build()));
  }
}

// Makes `path` belong to user and group `id` (a number), with `mode`.
void GiveTo(const std::string& path, const char* id, mode_t mode) {
  unsigned number = static_cast<unsigned>(std::stoul(id));
  ASSERT_EQ(chown(path.c_str(), number, number), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A library that this run may read but not write, in a folder that it may
// write but not list, is never taken for a missing one: the run stops with
// 5, as for any library it may not write, and touches no file, not even a
// resource.tmp that another run may be writing at that moment.
TEST(Permissions, AnotherUsersLibraryIsError5AndNothingIsTouched) {
  const Bytes library = TwoEntries().Build();
  const Args kCommands[] = {
      {"ADD", "WOLF.DAT"}, {"DEL", "SPIDER"}, {"LIST"}, {"EXTRACT", "castle"}};
  for (const Args& args : kCommands) {
    SCOPED_TRACE(args[0]);
    LibraryDir dir(library);
    dir.Write("WOLF.DAT", MixedPicture(5));
    dir.Write("resource.tmp", "another run's new library");
    VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
    const FileTree before = dir.Tree();
    for (const char* name : {"resource.002", "WOLF.DAT", "resource.tmp"}) {
      GiveTo(dir.Path(name), kUnprivilegedUser, 0644);
    }
    GiveTo(dir.dir().path(), kUnprivilegedUser, 0733);
    RunOptions other;
    other.unprivileged = true;
    other.user = kSecondUser;
    RunResult result = dir.Run(args, other);
    ASSERT_EQ(chmod(dir.dir().path().c_str(), 0777), 0);
    EXPECT_RUN(result, ErrorLine(5), 5);
    EXPECT_EQ(dir.Tree(), before);
  }
}

// A folder shared by two users: owned by one (mode 0733, no sticky bit),
// with that user's library (0644) in it. The other may write the folder but
// neither list it nor write the library. The owner's DELs and ADDs and the
// other user's ADDs, all at once: every ADD of the other user stops with 5
// and changes nothing, and every run of the owner takes effect, in turn.
TEST(Permissions, ASecondUsersRefusedRunsLeaveTheOwnersLibraryWhole) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    LibraryDir dir;
    VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
    std::map<std::string, Bytes> stored;
    LibraryBuilder start;
    for (int i = 0; i < 6; ++i) {
      Bytes picture = SingleValuePicture(static_cast<std::uint8_t>(10 + i));
      std::string name = "KEEP" + std::to_string(i);
      start.AddPicture(name, picture);
      stored[name] = picture;
    }
    start.AddPicture("GONE0", SingleValuePicture(1))
        .AddPicture("GONE1", SingleValuePicture(2));
    dir.WriteLibrary(start.Build());
    GiveTo(dir.Path("resource.002"), kUnprivilegedUser, 0644);

    std::vector<Args> commands;
    std::vector<RunOptions> users;
    std::vector<RunResult> expected;
    RunOptions owner;
    owner.unprivileged = true;
    RunOptions other = owner;
    other.user = kSecondUser;
    for (int i = 0; i < 2; ++i) {
      std::string gone = "GONE" + std::to_string(i);
      commands.push_back({"DEL", gone});
      users.push_back(owner);
      expected.push_back({kBanner + Lines({gone + " deleted."}), "", 0});
      std::string mine = "MINE" + std::to_string(i);
      Bytes picture =
          MixedPicture(static_cast<std::uint32_t>(40 + round * 9 + i));
      dir.Write(mine + ".DAT", picture);
      GiveTo(dir.Path(mine + ".DAT"), kUnprivilegedUser, 0644);
      stored[mine] = picture;
      commands.push_back({"ADD", mine + ".DAT"});
      users.push_back(owner);
      expected.push_back({kBanner + Lines({"Adding " + mine}), "", 0});
    }
    for (int i = 0; i < 4; ++i) {
      std::string theirs = "THEIRS" + std::to_string(i);
      dir.Write(theirs + ".DAT",
                MixedPicture(static_cast<std::uint32_t>(60 + i)));
      GiveTo(dir.Path(theirs + ".DAT"), kSecondUser, 0644);
      commands.push_back({"ADD", theirs + ".DAT"});
      users.push_back(other);
      expected.push_back({ErrorLine(5), "", 5});
    }
    GiveTo(dir.dir().path(), kUnprivilegedUser, 0733);
    std::vector<RunResult> results(commands.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      threads.emplace_back(
          [&, i] { results[i] = dir.Run(commands[i], users[i]); });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    ASSERT_EQ(chmod(dir.dir().path().c_str(), 0777), 0);
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(commands[i][0] + " " + commands[i][1] + " as " +
                   users[i].user);
      EXPECT_EQ(results[i].status, expected[i].status);
      EXPECT_EQ(results[i].out, expected[i].out);
      EXPECT_TRUE(results[i].err.empty() || results[i].err == kWaitLine)
          << results[i].err;
    }
    std::optional<Bytes> after = dir.Library();
    ASSERT_TRUE(after.has_value());
    StoredPictures pictures = ReadPictures(*after);
    EXPECT_TRUE(pictures.whole);
    EXPECT_EQ(pictures.pictures, stored);
    EXPECT_FALSE(dir.Exists("resource.tmp"));
    struct stat info;
    ASSERT_EQ(stat(dir.Path("resource.002").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u) << "the library is still the owner's";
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
