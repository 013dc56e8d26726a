// How a command that changes the library protects it: the backup name that
// cannot be replaced, a temporary file left by a killed run, the spelling
// of the rebuilt library, and the lock that makes runs in one folder take
// turns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "expected_output.h"
#include "testing/library_builder.h"

extern char** environ;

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

// A run whose standard output is a pipe that is already full: it blocks
// in its first write, holding the folder, until the pipe is read.
class BlockedRun {
 public:
  BlockedRun(const std::string& dir, const std::vector<std::string>& args) {
    EXPECT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
    // Fill the pipe without blocking, then make it blocking again, since
    // the flag belongs to the pipe that the run shares.
    int flags = fcntl(pipe_[1], F_GETFL);
    fcntl(pipe_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'F');
    while (write(pipe_[1], block.data(), block.size()) > 0) {
      filled_ += block.size();
    }
    fcntl(pipe_[1], F_SETFL, flags);
    std::vector<std::string> command = VorlakPrefix();
    command.push_back(VorlakExecutable());
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : command) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    EXPECT_EQ(
        posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_[1]);
  }
  ~BlockedRun() { Finish(); }
  BlockedRun(const BlockedRun&) = delete;
  BlockedRun& operator=(const BlockedRun&) = delete;

  // Reads the pipe to its end and waits for the run; returns its exit
  // status and what it printed after the filler.
  int Finish() {
    if (pid_ > 0) {
      char block[4096];
      ssize_t n;
      while ((n = read(pipe_[0], block, sizeof block)) != 0) {
        if (n < 0 && errno != EINTR) {
          break;
        }
        if (n > 0) {
          out_.append(block, static_cast<std::size_t>(n));
        }
      }
      close(pipe_[0]);
      int wait_status = 0;
      waitpid(pid_, &wait_status, 0);
      status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
      pid_ = 0;
      out_ = out_.substr(filled_ < out_.size() ? filled_ : out_.size());
    }
    return status_;
  }
  const Bytes& out() const { return out_; }

 private:
  int pipe_[2] = {-1, -1};
  std::size_t filled_ = 0;
  pid_t pid_ = 0;
  int status_ = -1;
  Bytes out_;
};

// The same with two runs of the program itself, on either host: the first
// holds the folder while its output cannot go out, the second waits for
// it, says so, and then does its work as if alone.
TEST(Lock, ASecondRunWaitsForABusyFirstOne) {
  const Bytes library = TwoEntries().Build();
  LibraryDir control(library);
  const RunResult alone = control.Run({"LIST"});
  LibraryDir dir(library);
  BlockedRun first(dir.dir().path(), {"LIST"});
  // Long enough for the first run (under Wine too) to take the folder.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  RunResult second;
  std::thread run([&] { second = dir.Run({"LIST"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(first.Finish(), 0);
  run.join();
  EXPECT_EQ(first.out(), alone.out);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, alone.out);
  EXPECT_EQ(second.err, kWaitLine);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  EXPECT_EQ(dir.Files(), Files{"resource.002"});
}

}  // namespace
}  // namespace vorlak
