// The lock that makes runs in one folder take turns: a run that finds the
// folder held waits, says so after a silent second, and then works on the
// library that the holder left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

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

// Standard output a pipe that is already full: the run blocks in its first
// write, holding the folder, until Finish reads the pipe.
RunOptions OutputFull() {
  RunOptions options;
  options.stdout_full = true;
  return options;
}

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
  BackgroundRun run(dir.dir().path(), {"DEL", "SPIDER"});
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
  BackgroundRun add(dir.dir().path(), {"ADD", "ONE.DAT"});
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
  BackgroundRun one(dir.dir().path(), {"ADD", "ONE.DAT"}, OutputFull());
  BackgroundRun two(dir.dir().path(), {"ADD", "TWO.DAT"}, OutputFull());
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
    BackgroundRun listing(dir.dir().path(), {"LIST"}, OutputFull());
    std::this_thread::sleep_for(std::chrono::milliseconds(head_start_ms));
    BackgroundRun add(dir.dir().path(), {"ADD", "ONE.DAT"});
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
  BackgroundRun add(dir.dir().path(), {"ADD", "ONE.DAT"});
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
    BackgroundRun one(dir.dir().path(), {"ADD", "ONE.DAT"}, OutputFull());
    BackgroundRun two(second.binary(), second.dir(), {"ADD", "TWO.DAT"},
                      OutputFull());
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
