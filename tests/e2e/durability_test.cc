// How a command that changes the library protects it: the backup name that
// cannot be replaced, a temporary file left by a killed run, the spelling
// of the rebuilt library, and the lock that makes runs in one folder take
// turns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "expected_output.h"
#include "testing/library_builder.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;
using Files = std::vector<std::string>;

// What a run that waits for another one prints on standard error.
const Bytes kWaitLine =
    "Waiting for another run of VORLAK in this folder to finish...\r\n";

LibraryBuilder TwoEntries() {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", PatternPicture(1))
      .AddPicture("CASTLE", SingleValuePicture(2));
  return builder;
}

// The commands that rebuild the library, with what they print.
struct Rebuild {
  const char* what;
  Args args;
};
const Rebuild kRebuilds[] = {
    {"DEL", {"DEL", "SPIDER"}},
    {"a replacing ADD", {"ADD", "SPIDER.DAT"}},
};

TEST(Rebuild, ADirectoryNamedResourceBakIsError5BeforeAnythingChanges) {
  const Bytes library = TwoEntries().Build();
  for (const Rebuild& row : kRebuilds) {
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

TEST(Permissions, AReadOnlyBackupIsError5AndIsNotReplaced) {
  const Bytes library = TwoEntries().Build();
  for (const Rebuild& row : kRebuilds) {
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
      {"EXTRACT", {"EXTRACT", "castle"}, false},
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

// The rebuilt library is named resource.002, as the program spells it,
// also where the old one was spelled otherwise.
TEST(LibraryName, AnUpperCaseLibraryIsRebuiltAsResource002) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the POSIX host resolves the spelling");
  LibraryBuilder after;
  after.AddPicture("CASTLE", SingleValuePicture(2));
  LibraryDir dir;
  dir.Write("RESOURCE.002", TwoEntries().Build());
  EXPECT_RUN(dir.Run({"DEL", "spider"}), kBanner + Lines({"SPIDER deleted."}),
             0);
  EXPECT_EQ(dir.Files(), (Files{"resource.002", "resource.bak"}));
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), TwoEntries().Build()));
}

// Holds the lock that the POSIX host takes on the folder, as another run
// would.
class FolderLockHolder {
 public:
  explicit FolderLockHolder(const std::string& dir)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~FolderLockHolder() { Release(); }
  FolderLockHolder(const FolderLockHolder&) = delete;
  FolderLockHolder& operator=(const FolderLockHolder&) = delete;

  void Release() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

// A run that finds the folder locked waits, says so on standard error
// after a second and only then, and afterwards works on the library that
// the holder left, even though the name now refers to another file.
TEST(Lock, ARunWaitsForTheHolderAndThenUsesTheLibraryItLeft) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the lock is a named mutex there");
  LibraryBuilder replaced;
  replaced.AddPicture("WOLF", PatternPicture(6))
      .AddPicture("SPIDER", SingleValuePicture(7));
  LibraryBuilder after;
  after.AddPicture("WOLF", PatternPicture(6));
  LibraryDir dir(TwoEntries().Build());
  FolderLockHolder holder(dir.dir().path());
  RunResult result;
  std::thread run([&] { result = dir.Run({"DEL", "SPIDER"}); });
  // Long enough for the run to pass its silent second.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  dir.Write("new.002", replaced.Build());
  ASSERT_EQ(
      rename(dir.Path("new.002").c_str(), dir.Path("resource.002").c_str()), 0);
  holder.Release();
  run.join();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + Lines({"SPIDER deleted."}));
  EXPECT_EQ(result.err, kWaitLine);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), replaced.Build()));
  EXPECT_EQ(dir.Files(), (Files{"resource.002", "resource.bak"}));
}

TEST(Lock, AShortWaitIsSilent) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the lock is a named mutex there");
  const Bytes library = TwoEntries().Build();
  LibraryDir control(library);
  RunResult expected = control.Run({"LIST"});
  LibraryDir dir(library);
  FolderLockHolder holder(dir.dir().path());
  RunResult result;
  std::thread run([&] { result = dir.Run({"LIST"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  holder.Release();
  run.join();
  EXPECT_RUN(result, expected.out, 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
}

}  // namespace
}  // namespace vorlak
