// The lock that makes runs in one folder take turns: a run that finds the
// folder held waits, says so after a silent second, and then works on the
// library that the holder left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "expected_output.h"
#include "second_name.h"
#include "shared_fixtures.h"
#include "testing/library_dir.h"

extern char** environ;

namespace vorlak {
namespace {

using Files = std::vector<std::string>;

// Holds the lock that the POSIX host takes on the library's file, as
// another run would.
class LibraryLockHolder {
 public:
  explicit LibraryLockHolder(const std::string& library)
      : fd_(open(library.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~LibraryLockHolder() { Release(); }
  LibraryLockHolder(const LibraryLockHolder&) = delete;
  LibraryLockHolder& operator=(const LibraryLockHolder&) = delete;

  void Release() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

// The command that starts the binary under test with `args`.
std::vector<std::string> VorlakCommand(const std::vector<std::string>& args) {
  std::vector<std::string> command = VorlakPrefix();
  command.push_back(VorlakExecutable());
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// A command line given whole, program first.
struct WholeCommand {
  std::vector<std::string> words;
};

// A run of the binary in the background, its standard output and standard
// error read by the test. With `output_full` its standard output is a pipe
// that is already full: the run blocks in its first write, holding the
// folder, until Finish reads the pipe.
class BackgroundRun {
 public:
  BackgroundRun(const std::string& dir, const std::vector<std::string>& args,
                bool output_full)
      : BackgroundRun(dir, WholeCommand{VorlakCommand(args)}, output_full) {}

  // The same with the whole command line given.
  BackgroundRun(const std::string& dir, WholeCommand whole, bool output_full) {
    std::vector<std::string>& command = whole.words;
    EXPECT_EQ(pipe2(out_pipe_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err_pipe_, O_CLOEXEC), 0);
    if (output_full) {
      // Fill the pipe without blocking, then make it blocking again, since
      // the flag belongs to the pipe that the run shares.
      int flags = fcntl(out_pipe_[1], F_GETFL);
      fcntl(out_pipe_[1], F_SETFL, flags | O_NONBLOCK);
      const std::string block(4096, 'F');
      while (write(out_pipe_[1], block.data(), block.size()) > 0) {
        filled_ += block.size();
      }
      fcntl(out_pipe_[1], F_SETFL, flags);
    }
    std::vector<char*> argv;
    for (std::string& word : command) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe_[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe_[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    EXPECT_EQ(
        posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe_[1]);
    close(err_pipe_[1]);
  }
  ~BackgroundRun() { Finish(); }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // Reads standard error until it holds `text`, ends, or `limit_ms`
  // milliseconds have passed; true when it holds `text`. The limit only
  // keeps a run that never writes it from hanging the test.
  bool AwaitOnStderr(const Bytes& text, int limit_ms) {
    for (int waited = 0; err_.find(text) == Bytes::npos; waited += 100) {
      if (err_pipe_[0] < 0 || waited >= limit_ms) {
        return false;
      }
      pollfd fd = {err_pipe_[0], POLLIN, 0};
      if (poll(&fd, 1, 100) > 0 && !ReadSome(err_pipe_[0], err_)) {
        CloseChannel(err_pipe_[0]);
      }
    }
    return true;
  }

  // True when the run has ended within `limit_ms` milliseconds, reading
  // its channels meanwhile; Finish then gives its status. The limit only
  // keeps a run that never ends from hanging the test.
  bool EndsWithin(int limit_ms) {
    for (int waited = 0; !ended_ && waited < limit_ms; waited += 50) {
      ReadChannels(50);
      int wait_status = 0;
      if (waitpid(pid_, &wait_status, WNOHANG) == pid_) {
        status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
        ended_ = true;
      }
    }
    return ended_;
  }

  // Reads both channels to their end and waits for the run; returns its
  // exit status.
  int Finish() {
    if (pid_ == 0) {
      return status_;
    }
    while (out_pipe_[0] >= 0 || err_pipe_[0] >= 0) {
      ReadChannels(-1);
    }
    if (!ended_) {
      int wait_status = 0;
      waitpid(pid_, &wait_status, 0);
      status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    }
    pid_ = 0;
    out_ = out_.substr(filled_ < out_.size() ? filled_ : out_.size());
    return status_;
  }
  // What the run printed (after the filler), once finished.
  const Bytes& out() const { return out_; }
  const Bytes& err() const { return err_; }

 private:
  // Appends what `fd` has; false at its end or on a failure.
  static bool ReadSome(int fd, Bytes& into) {
    char block[4096];
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0) {
      return errno == EINTR || errno == EAGAIN;
    }
    into.append(block, static_cast<std::size_t>(n));
    return n > 0;
  }

  // Waits at most `timeout_ms` (-1: no limit) for either channel and reads
  // what is there; a channel at its end is closed.
  void ReadChannels(int timeout_ms) {
    pollfd fds[2] = {{out_pipe_[0], POLLIN, 0}, {err_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
      CloseChannel(out_pipe_[0]);
      CloseChannel(err_pipe_[0]);
      return;
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_pipe_[0] : err_pipe_[0];
      if (fd >= 0 && fds[i].revents != 0 &&
          !ReadSome(fd, i == 0 ? out_ : err_)) {
        CloseChannel(fd);
      }
    }
  }

  static void CloseChannel(int& fd) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }

  int out_pipe_[2] = {-1, -1};
  int err_pipe_[2] = {-1, -1};
  std::size_t filled_ = 0;
  pid_t pid_ = 0;
  bool ended_ = false;  // waited for by EndsWithin
  int status_ = -1;
  Bytes out_;
  Bytes err_;
};

// The one of two runs that says that it waits for the other: both
// standard errors are watched in turn, a tenth of a second at a time, for
// two minutes at most; nullptr when neither says so.
BackgroundRun* WaiterOf(BackgroundRun& one, BackgroundRun& two) {
  for (int turn = 0; turn < 600; ++turn) {
    if (one.AwaitOnStderr(kWaitLine, 100)) {
      return &one;
    }
    if (two.AwaitOnStderr(kWaitLine, 100)) {
      return &two;
    }
  }
  return nullptr;
}

// A run that finds the folder locked waits, says so on standard error
// (after its silent second), and afterwards works on the library that the
// holder left, even though the name now refers to another file.
TEST(Lock, ARunWaitsForTheHolderAndThenUsesTheLibraryItLeft) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the lock is a named mutex there");
  LibraryBuilder replaced;
  replaced.AddPicture("WOLF", PatternPicture(6))
      .AddPicture("SPIDER", SingleValuePicture(7));
  LibraryBuilder after;
  after.AddPicture("WOLF", PatternPicture(6));
  LibraryDir dir(TwoEntries().Build());
  LibraryLockHolder holder(dir.Path("resource.002"));
  BackgroundRun run(dir.dir().path(), {"DEL", "SPIDER"}, false);
  // The holder lets go only once the run has said that it waits.
  EXPECT_TRUE(run.AwaitOnStderr(kWaitLine, 120000));
  dir.Write("new.002", replaced.Build());
  ASSERT_EQ(
      rename(dir.Path("new.002").c_str(), dir.Path("resource.002").c_str()), 0);
  holder.Release();
  EXPECT_EQ(run.Finish(), 0);
  EXPECT_EQ(run.out(), kBanner + Lines({"SPIDER deleted."}));
  EXPECT_EQ(run.err(), kWaitLine);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), after.Build()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), replaced.Build()));
  EXPECT_EQ(dir.Files(), (Files{"resource.002", "resource.bak"}));
}

// The lock of a file that has lost the library's name keeps nothing apart:
// a run that waited for it checks the name once it holds it, and takes the
// lock of the file that the name now gives, waiting again while another
// holds that one.
TEST(Lock, ARunThatWaitedTakesTheLockOfTheFileThatTookTheName) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the lock is a named mutex there");
  LibraryBuilder replaced;
  replaced.AddPicture("WOLF", PatternPicture(6));
  const Bytes library = replaced.Build();
  LibraryDir dir(TwoEntries().Build());
  dir.Write("ONE.DAT", MixedPicture(11));
  LibraryLockHolder first(dir.Path("resource.002"));
  BackgroundRun add(dir.dir().path(), {"ADD", "ONE.DAT"}, false);
  EXPECT_TRUE(add.AwaitOnStderr(kWaitLine, 120000));
  // Another run's new library takes the name, and that run holds its lock.
  dir.Write("new.002", library);
  LibraryLockHolder second(dir.Path("new.002"));
  ASSERT_EQ(
      rename(dir.Path("new.002").c_str(), dir.Path("resource.002").c_str()), 0);
  first.Release();
  EXPECT_FALSE(add.EndsWithin(3000))
      << "the run went on with the lock of a file that had lost the name";
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  second.Release();
  EXPECT_EQ(add.Finish(), 0);
  EXPECT_EQ(add.out(), kBanner + Lines({"Adding ONE"}));
  std::optional<Bytes> after = dir.Library();
  ASSERT_TRUE(after.has_value());
  StoredPictures stored = ReadPictures(*after);
  EXPECT_EQ(stored.pictures.count("WOLF"), 1u);
  EXPECT_EQ(stored.pictures.count("ONE"), 1u);
  EXPECT_EQ(stored.pictures.size(), 2u);
}

TEST(Lock, AShortWaitIsSilent) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the lock is a named mutex there");
  const Bytes library = TwoEntries().Build();
  LibraryDir control(library);
  RunResult expected = control.Run({"LIST"});
  LibraryDir dir(library);
  LibraryLockHolder holder(dir.Path("resource.002"));
  RunResult result;
  std::thread run([&] { result = dir.Run({"LIST"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  holder.Release();
  run.join();
  EXPECT_RUN(result, expected.out, 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
}

// Two runs of the program itself, on either host, that may change the
// library and whose output cannot go out: whichever takes the folder first
// holds it, blocked in the write of its text before its save; the other
// waits for it, says so, and then does its work as if alone. Neither can
// end before the test reads its output, so the wait lasts as long as the
// test needs, however slowly the runs start.
TEST(Lock, ASecondChangingRunWaitsForABusyFirstOne) {
  const Bytes library = TwoEntries().Build();
  LibraryDir dir(library);
  dir.Write("ONE.DAT", MixedPicture(11));
  dir.Write("TWO.DAT", MixedPicture(12));
  BackgroundRun one(dir.dir().path(), {"ADD", "ONE.DAT"}, true);
  BackgroundRun two(dir.dir().path(), {"ADD", "TWO.DAT"}, true);
  BackgroundRun* waiter = WaiterOf(one, two);
  ASSERT_NE(waiter, nullptr) << "neither run said that it waits";
  BackgroundRun* holder = waiter == &one ? &two : &one;
  // The holder first: the waiter cannot go on before it has ended.
  EXPECT_EQ(holder->Finish(), 0);
  EXPECT_EQ(waiter->Finish(), 0);
  EXPECT_EQ(one.out(), kBanner + Lines({"Adding ONE"}));
  EXPECT_EQ(two.out(), kBanner + Lines({"Adding TWO"}));
  EXPECT_EQ(holder->err(), "");
  EXPECT_EQ(waiter->err(), kWaitLine);
  std::optional<Bytes> after = dir.Library();
  ASSERT_TRUE(after.has_value());
  StoredPictures stored = ReadPictures(*after);
  EXPECT_TRUE(stored.whole);
  EXPECT_EQ(stored.pictures.count("ONE"), 1u);
  EXPECT_EQ(stored.pictures.count("TWO"), 1u);
  EXPECT_EQ(stored.pictures.size(), 4u);
}

// A run that changes nothing lets the folder go once it has read the index:
// a listing whose output cannot go out holds no other run, on either host.
// It lists the library that it read. The listing must have read the index
// before the ADD starts, which a listing of the ADD's entry shows it had
// not: then the case is tried again, after a longer head start.
TEST(Lock, ARunThatChangesNothingNeverHoldsOthers) {
  const Bytes library = TwoEntries().Build();
  LibraryDir control(library);
  const RunResult alone = control.Run({"LIST"});
  bool tried = false;
  for (int head_start_ms : {300, 1500, 5000, 15000}) {
    SCOPED_TRACE("head start " + std::to_string(head_start_ms) + " ms");
    LibraryDir dir(library);
    dir.Write("ONE.DAT", MixedPicture(11));
    BackgroundRun listing(dir.dir().path(), {"LIST"}, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(head_start_ms));
    BackgroundRun add(dir.dir().path(), {"ADD", "ONE.DAT"}, false);
    bool ended = add.EndsWithin(60000);
    EXPECT_EQ(listing.Finish(), 0);
    EXPECT_EQ(add.Finish(), 0);
    if (listing.out() != alone.out) {
      continue;  // the ADD came first
    }
    tried = true;
    EXPECT_TRUE(ended) << "the ADD waited for the blocked listing";
    EXPECT_EQ(add.out(), kBanner + Lines({"Adding ONE"}));
    EXPECT_EQ(add.err(), "");
    std::optional<Bytes> after = dir.Library();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(ReadPictures(*after).pictures.count("ONE"), 1u);
    break;
  }
  EXPECT_TRUE(tried) << "the listing never read the index before the ADD";
}

// A run waits for as long as the folder is held, however long: a holder
// that keeps it for seconds after the wait line finds the library as it
// was until it lets go, and only then does the waiting run change it.
TEST(Lock, AHolderThatKeepsTheFolderForSecondsIsWaitedFor) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the lock is a named mutex there");
  const Bytes library = TwoEntries().Build();
  LibraryDir dir(library);
  dir.Write("ONE.DAT", MixedPicture(11));
  LibraryLockHolder holder(dir.Path("resource.002"));
  BackgroundRun add(dir.dir().path(), {"ADD", "ONE.DAT"}, false);
  EXPECT_TRUE(add.AwaitOnStderr(kWaitLine, 120000));
  EXPECT_FALSE(add.EndsWithin(3000)) << "the run went on without the lock";
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  holder.Release();
  EXPECT_EQ(add.Finish(), 0);
  EXPECT_EQ(add.out(), kBanner + Lines({"Adding ONE"}));
  std::optional<Bytes> after = dir.Library();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(ReadPictures(*after).pictures.count("ONE"), 1u);
}

// One folder reached by two names meets in one lock: two runs that may
// change the library and cannot write their output, one through each name;
// whichever takes the folder first holds it, and the other waits for it
// and says so. Under Wine the names are two drive letters (a letter of the
// test's own for the folder, and Z:, which reaches it through the root); on
// POSIX a symbolic link.
TEST(Lock, TwoNamesOfOneFolderMeetInOneLock) {
  LibraryDir dir(TwoEntries().Build());
  dir.Write("ONE.DAT", MixedPicture(11));
  dir.Write("TWO.DAT", MixedPicture(12));
  SecondName second(dir.dir().path(), 'v');
  if (!second.why_not().empty()) {
    GTEST_SKIP() << second.why_not();
  }
  {
    BackgroundRun one(dir.dir().path(), {"ADD", "ONE.DAT"}, true);
    BackgroundRun two(second.dir(),
                      WholeCommand{second.Command({"ADD", "TWO.DAT"})}, true);
    BackgroundRun* waiter = WaiterOf(one, two);
    EXPECT_NE(waiter, nullptr) << "neither run waited for the other";
    // The holder first: the waiter cannot go on before it has ended.
    BackgroundRun* holder = waiter == &one ? &two : &one;
    EXPECT_EQ(holder->Finish(), 0);
    EXPECT_EQ((holder == &one ? two : one).Finish(), 0);
  }
  std::optional<Bytes> after = dir.Library();
  ASSERT_TRUE(after.has_value());
  StoredPictures stored = ReadPictures(*after);
  EXPECT_EQ(stored.pictures.count("ONE"), 1u);
  EXPECT_EQ(stored.pictures.count("TWO"), 1u);
}

}  // namespace
}  // namespace vorlak
