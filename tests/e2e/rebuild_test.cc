// The rebuild through resource.bak and resource.tmp that DEL and a
// replacing ADD share: a backup name that cannot be replaced, a
// temporary file left by a killed run, and a fatal stop in the middle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "expected_output.h"
#include "shared_fixtures.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;
using Files = std::vector<std::string>;

TEST(Rebuild, ADirectoryNamedResourceBakIsError5BeforeAnythingChanges) {
  const Bytes library = TwoEntries().Build();
  for (const RebuildCommand& row : kRebuildCommands) {
    SCOPED_TRACE(row.what);
    LibraryDir dir(library);
    dir.Write("SPIDER.DAT", MixedPicture(3));
    dir.MakeDirectory("resource.bak");
    EXPECT_RUN(dir.Run(row.args), kBanner + ErrorLine(5), 5);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    EXPECT_EQ(dir.Files(),
              (Files{"SPIDER.DAT", "resource.002", "resource.bak"}));
    EXPECT_EQ(ListDirectory(dir.Path("resource.bak")), Files{});
  }
}

// A run killed while it built a new library leaves resource.tmp behind.
// The next runs must do exactly what they do without it; the next one that
// writes the library removes it, the others leave it alone.
TEST(Rebuild, ATemporaryFileLeftByAKilledRunChangesNothing) {
  struct Case {
    const char* what;
    Args args;
    bool writes;
  };
  const Case kCases[] = {
      {"LIST", {"LIST"}, false},
      {"EXTRACT of a name that is not there", {"EXTRACT", "wolf"}, false},
      // Its output is written under the temporary name too.
      {"EXTRACT", {"EXTRACT", "castle"}, true},
      {"DEL of a name that is not there", {"DEL", "WOLF"}, false},
      {"a refused ADD", {"ADD", "SHORT.DAT"}, false},
      {"DEL", {"DEL", "spider"}, true},
      {"a replacing ADD", {"ADD", "SPIDER.DAT"}, true},
      {"an appending ADD", {"ADD", "WOLF.DAT"}, true},
  };
  const Bytes leftover = TwoEntries().Build().substr(0, 4000);
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir plain(TwoEntries().Build());
    LibraryDir left(TwoEntries().Build());
    for (const LibraryDir* dir : {&plain, &left}) {
      dir->Write("SPIDER.DAT", MixedPicture(4));
      dir->Write("WOLF.DAT", MixedPicture(5));
      dir->Write("SHORT.DAT", "short");
    }
    left.Write("resource.tmp", leftover);
    RunResult expected = plain.Run(row.args);
    EXPECT_RUN(left.Run(row.args), expected.out, expected.status);
    EXPECT_EQ(expected.status, 0);
    EXPECT_EQ(*left.Library(), *plain.Library());
    EXPECT_EQ(left.Read("resource.bak"), plain.Read("resource.bak"));
    EXPECT_EQ(left.Read("CASTLE.OUT"), plain.Read("CASTLE.OUT"));
    if (row.writes) {
      EXPECT_FALSE(left.Exists("resource.tmp"));
    } else {
      EXPECT_TRUE(FileHolds(left.Path("resource.tmp"), leftover));
    }
    EXPECT_FALSE(plain.Exists("resource.tmp"));
  }

  // A new folder with nothing but the leftover: the start-up makes the
  // empty library, and the leftover is gone.
  LibraryDir dir;
  dir.Write("resource.tmp", leftover);
  EXPECT_RUN(dir.Run({"SHOW"}), kBanner + RefusalText(), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
  EXPECT_EQ(dir.Files(), Files{"resource.002"});
}

// The program's temporary file is resource.tmp spelled so, and no other:
// a user's own file of that name in another case is never taken for it,
// by a rebuild, an append or the start-up of a new library. (On Windows
// the two spellings are one name, and the file is the user's to rename.)
TEST(Rebuild, AUsersResourceTmpInAnotherCaseIsLeftAlone) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("there the spellings are one name");
  struct Case {
    const char* what;
    Args args;
    bool library;
  };
  const Case kCases[] = {
      {"DEL", {"DEL", "SPIDER"}, true},
      {"a replacing ADD", {"ADD", "SPIDER.DAT"}, true},
      {"an appending ADD", {"ADD", "WOLF.DAT"}, true},
      {"the start-up of a new library", {"LIST"}, false},
  };
  for (const char* spelling : {"RESOURCE.TMP", "Resource.tmp"}) {
    for (const Case& row : kCases) {
      SCOPED_TRACE(std::string(row.what) + ", " + spelling);
      LibraryDir dir;
      if (row.library) {
        dir.WriteLibrary(TwoEntries().Build());
      }
      dir.Write("SPIDER.DAT", MixedPicture(4));
      dir.Write("WOLF.DAT", MixedPicture(5));
      dir.Write(spelling, "the user's own notes");
      RunResult result = dir.Run(row.args);
      EXPECT_EQ(result.status, 0) << result.out;
      EXPECT_TRUE(FileHolds(dir.Path(spelling), "the user's own notes"));
      EXPECT_FALSE(dir.Exists("resource.tmp"));
    }
  }
}

// A removal that was killed after resource.bak became a second name of the
// library leaves the two names on one file. The next appending ADD must
// not write into resource.bak through it: the backup keeps the library as
// it was before the last removal.
TEST(Rebuild, ABackupThatIsASecondNameOfTheLibraryKeepsItsBytes) {
  const Bytes library = TwoEntries().Build();
  LibraryDir dir(library);
  dir.Write("WOLF.DAT", MixedPicture(5));
  ASSERT_EQ(
      link(dir.Path("resource.002").c_str(), dir.Path("resource.bak").c_str()),
      0);
  EXPECT_RUN(dir.Run({"ADD", "WOLF.DAT"}), kBanner + Lines({"Adding WOLF"}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), library));
  std::optional<Bytes> after = dir.Library();
  ASSERT_TRUE(after.has_value());
  StoredPictures stored = ReadPictures(*after);
  EXPECT_TRUE(stored.whole);
  EXPECT_EQ(stored.pictures.count("WOLF"), 1u);
  EXPECT_EQ(stored.pictures.size(), 3u);
}

// Something named resource.tmp that is not a regular file (a folder, a
// FIFO, a symbolic link), which the program cannot remove, stands where a
// rebuild writes the new library: the command stops with error 80 ("file
// exists"), as the README and the manual page list it, the library is
// unchanged (resource.bak, if made, is the library as it was), and the
// thing is left as it was: the clean-up removes only a file the run made.
TEST(Rebuild, ANonFileNamedResourceTmpStopsWith80AndIsLeftAsItIs) {
  struct Case {
    const char* what;
    mode_t kind;
  };
  const Case kCases[] = {
      {"a folder", S_IFDIR},
      {"a FIFO", S_IFIFO},
      {"a symbolic link to a file", S_IFLNK},
  };
  const Bytes library = TwoEntries().Build();
  for (const Case& row : kCases) {
    if (row.kind != S_IFDIR && RunningWindowsBinary()) {
      continue;  // FIFOs and links are made through POSIX
    }
    for (const RebuildCommand& command : kRebuildCommands) {
      SCOPED_TRACE(std::string(row.what) + ", " + command.what);
      LibraryDir dir(library);
      dir.Write("SPIDER.DAT", MixedPicture(3));
      dir.Write("target", "the link's target");
      const std::string temporary = dir.Path("resource.tmp");
      if (row.kind == S_IFDIR) {
        dir.MakeDirectory("resource.tmp");
      } else if (row.kind == S_IFIFO) {
        ASSERT_EQ(mkfifo(temporary.c_str(), 0666), 0);
      } else {
        ASSERT_EQ(symlink("target", temporary.c_str()), 0);
      }
      RunResult result = dir.Run(command.args);
      EXPECT_EQ(result.status, 80);
      EXPECT_EQ(result.out, kBanner + ErrorLine(80));
      EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
      if (dir.Exists("resource.bak")) {
        EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), library));
      }
      struct stat info;
      ASSERT_EQ(lstat(temporary.c_str(), &info), 0) << "resource.tmp is gone";
      EXPECT_EQ(info.st_mode & S_IFMT, row.kind);
      if (row.kind == S_IFDIR) {
        EXPECT_EQ(ListDirectory(temporary), Files{});
      }
      EXPECT_TRUE(FileHolds(dir.Path("target"), "the link's target"));
    }
  }
}

// A rebuild that meets an entry whose data reach past the end of the file
// stops with error 100; the library must be exactly as before the command,
// so that the next run still sees every picture.
TEST(Rebuild, AFatalStopLeavesTheLibraryAsItWas) {
  struct Broken {
    const char* what;
    LibraryEntry entry;
  };
  const Broken kBroken[] = {
      {"one byte past the end", {"BROKEN", 2850 + 263, 264, 11138, 7}},
      {"Start beyond the end", {"BROKEN", 900000, 10, 11138, 7}},
      {"negative Start", {"BROKEN", -1, 10, 11138, 7}},
  };
  struct Command {
    const char* what;
    Args args;
    bool with_old_backup;
  };
  const Command kCommands[] = {
      {"DEL of another entry", {"DEL", "GOOD"}, false},
      {"DEL with an old backup there", {"DEL", "good"}, true},
      {"ADD replacing another entry", {"ADD", "GOOD.DAT"}, false},
  };
  for (const Broken& broken : kBroken) {
    for (const Command& command : kCommands) {
      SCOPED_TRACE(std::string(broken.what) + ", " + command.what);
      LibraryBuilder builder;
      builder.AddPicture("GOOD", SingleValuePicture(1))
          .AddPicture("OTHER", SingleValuePicture(2))
          .Set(3, broken.entry);
      const Bytes library = builder.Build();
      LibraryDir dir(library);
      dir.Write("GOOD.DAT", PatternPicture(5));
      if (command.with_old_backup) {
        dir.Write("resource.bak", "old backup");
      }
      EXPECT_RUN(dir.Run(command.args), kBanner + ErrorLine(100), 100);
      EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
      // The backup was made before the copy began; the new library, never
      // published, is gone.
      EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), library));
      EXPECT_FALSE(dir.Exists("resource.tmp"));

      // And the next run finds every entry where it was.
      RunResult list = dir.Run({"LIST"});
      EXPECT_EQ(list.status, 0);
      EXPECT_NE(list.out.find("  1  GOOD    "), std::string::npos);
      EXPECT_NE(list.out.find("  3  BROKEN  "), std::string::npos);
      EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
    }
  }
}

// The new library takes the place of the old one with its permission bits,
// and, where the run may set them, its owner and group: a library shared by
// a group stays writable by the group, and a run as root in a user's folder
// leaves the library the user's, so that the user's next run can change it.
TEST(Rebuild, TheNewLibraryKeepsTheModeOwnerAndGroupOfTheOld) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("mode bits and owners are POSIX's");
  const bool root = geteuid() == 0;
  for (mode_t mode : {mode_t{0660}, mode_t{0600}, mode_t{0604}}) {
    for (const RebuildCommand& row : kRebuildCommands) {
      SCOPED_TRACE(std::string(row.what) + ", mode " + std::to_string(mode));
      LibraryDir dir(TwoEntries().Build());
      dir.Write("SPIDER.DAT", MixedPicture(3));
      ASSERT_EQ(chmod(dir.Path("resource.002").c_str(), mode), 0);
      if (root) {
        ASSERT_EQ(chown(dir.Path("resource.002").c_str(), 65534, 65534), 0);
      }
      RunResult result = dir.Run(row.args);
      EXPECT_EQ(result.status, 0) << result.out;
      struct stat info;
      ASSERT_EQ(stat(dir.Path("resource.002").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);
      if (root) {
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
        // The user's next run can change the library again.
        std::string why_not;
        if (dir.dir().ReachableByEveryone() && CanRunUnprivileged(&why_not)) {
          ASSERT_EQ(chmod(dir.dir().path().c_str(), 0777), 0);
          ASSERT_EQ(chmod(dir.Path("SPIDER.DAT").c_str(), 0666), 0);
          RunOptions user;
          user.unprivileged = true;
          const bool deleted = row.args[0] == "DEL";
          EXPECT_RUN(
              dir.Run({"ADD", "SPIDER.DAT"}, user),
              kBanner + Lines({deleted ? "Adding SPIDER" : "Replacing SPIDER"}),
              0);
        }
      }
    }
  }
}

// A user who does not own the library gives the new library the library's
// group where it is one of the user's own groups, so that a team that
// shares the library through its group keeps its write access; where it
// is not, the library's group bits go no further than everyone's, since
// the new file's group is then the user's own.
TEST(Rebuild, ANewLibraryOfAnotherUsersKeepsOrNarrowsTheGroup) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("mode bits and groups are POSIX's");
  struct Case {
    const char* what;
    const char* groups;  // the user's supplementary groups
    mode_t mode;         // the library's
    gid_t gid;           // the new library's group
    mode_t new_mode;     // and mode
  };
  const Case kCases[] = {
      {"a member of the library's group", kSecondUser, 0664, 65533, 0664},
      {"not a member", "", 0676, 65534, 0666},
  };
  for (const Case& row : kCases) {
    for (const RebuildCommand& command : kRebuildCommands) {
      SCOPED_TRACE(std::string(row.what) + ", " + command.what);
      LibraryDir dir(TwoEntries().Build());
      VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
      if (geteuid() != 0) {
        GTEST_SKIP() << "giving the library to root's group needs root";
      }
      dir.Write("SPIDER.DAT", MixedPicture(3));
      ASSERT_EQ(chmod(dir.dir().path().c_str(), 0777), 0);
      ASSERT_EQ(chmod(dir.Path("SPIDER.DAT").c_str(), 0666), 0);
      ASSERT_EQ(chown(dir.Path("resource.002").c_str(), 0, 65533), 0);
      ASSERT_EQ(chmod(dir.Path("resource.002").c_str(), row.mode), 0);
      RunOptions user;
      user.unprivileged = true;
      user.groups = row.groups;
      RunResult result = dir.Run(command.args, user);
      EXPECT_EQ(result.status, 0) << result.out;
      struct stat info;
      ASSERT_EQ(stat(dir.Path("resource.002").c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 65534u);
      EXPECT_EQ(info.st_gid, row.gid);
      EXPECT_EQ(info.st_mode & 07777, row.new_mode);
    }
  }
}

}  // namespace
}  // namespace vorlak
