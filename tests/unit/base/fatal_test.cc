/*
 * Tests how a run ends: the text of the error line, the exit status made from an error number, and
 * what reaches standard output before the process stops. The two pure functions are called
 * directly. Whatever ends the process runs inside EXPECT_EXIT, in a child whose changes to
 * descriptor 1, IoStatus and the recovery function do not reach this process. The exit status and
 * the files left in the fixture's directory are what the parent checks.
 */
#include "base/fatal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/output.h"
#include "testing/compare_bytes.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace vorlak {
namespace {

// The number is right-aligned in five columns: 5 gets four spaces in front of it, 32877 gets none,
// and the line is 33 characters either way.
TEST(FormatErrorLine, FillsTheNumberFieldFromTheRight) {
  struct Case {
    std::uint16_t number;
    const char* line;
  };
  const Case kCases[] = {
      {0, "Runtime error     0 at 0000:0000."},
      {2, "Runtime error     2 at 0000:0000."},
      {5, "Runtime error     5 at 0000:0000."},
      {100, "Runtime error   100 at 0000:0000."},
      {103, "Runtime error   103 at 0000:0000."},
      {203, "Runtime error   203 at 0000:0000."},
      {1000, "Runtime error  1000 at 0000:0000."},
      {32877, "Runtime error 32877 at 0000:0000."},
      {32880, "Runtime error 32880 at 0000:0000."},
      {65535, "Runtime error 65535 at 0000:0000."},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.number);
    // Guard bytes behind the 33 show that nothing is written past the line.
    char line[kErrorLineLength + 8];
    // string::copy adds no terminating null, so the whole array holds '#', and a null written
    // after the line would show up as well.
    std::string(sizeof line, '#').copy(line, sizeof line);
    FormatErrorLine(row.number, line);
    EXPECT_EQ(std::string(line, kErrorLineLength), row.line);
    EXPECT_EQ(std::string(line + kErrorLineLength, 8), std::string(8, '#'));
  }
}

// For example, 32877 is 128 * 256 + 109 and gives 109, while 256 and 512 have low bits of zero and
// give 255, so that an error never looks like success.
TEST(ExitStatusFor, KeepsTheLow8BitsAndNeverGivesZero) {
  struct Case {
    std::uint16_t number;
    int status;
  };
  const Case kCases[] = {
      {2, 2},       {5, 5},       {100, 100},   {101, 101},   {103, 103},
      {203, 203},   {255, 255},   {256, 255},   {512, 255},   {32768, 255},
      {32877, 109}, {32880, 112}, {32974, 206}, {65535, 255}, {0, 255},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(ExitStatusFor(row.number), row.status);
  }
}

// The fatal stop writes to handle 1; these cases run it in a child process
// whose standard output is a file, and read the file afterwards.
class FatalStopTest : public ::testing::Test {
 protected:
  FatalStopTest() : captured_(dir_.Path("stdout.txt")) {}

  // Call this only in the child: in the parent it would divert the test program's own output.
  // O_TRUNC lets each case of a loop start with an empty file.
  void RedirectStdout() const {
    int fd = open(captured_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
  }

  // Must stay ahead of captured_, whose initializer calls dir_.Path.
  TempDir dir_;
  std::string captured_;
};

TEST_F(FatalStopTest, PrintsTheLineWithoutLineEndAndExitsWithTheStatus) {
  struct Case {
    std::uint16_t number;
    int status;
    const char* line;
  };
  const Case kCases[] = {
      {100, 100, "Runtime error   100 at 0000:0000."},
      {32880, 112, "Runtime error 32880 at 0000:0000."},
      {256, 255, "Runtime error   256 at 0000:0000."},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.number);
    EXPECT_EXIT(
        {
          RedirectStdout();
          RunError(row.number);
        },
        ::testing::ExitedWithCode(row.status), "");
    EXPECT_TRUE(FileHolds(captured_, row.line));
  }
}

TEST_F(FatalStopTest, BufferedTextComesOutAheadOfTheLine) {
  EXPECT_EXIT(
      {
        RedirectStdout();
        BindOutput();  // a file: block-buffered, nothing written yet
        PrintLine("Replacing SPIDER");
        RunError(101);
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_TRUE(FileHolds(
      captured_, "Replacing SPIDER\r\nRuntime error   101 at 0000:0000."));
}

TEST_F(FatalStopTest, CheckIoStopsWithThePendingError) {
  // Clears whatever an earlier test left, since a pending error would make the next call end the
  // test program itself.
  IoStatus = 0;
  CheckIo();  // nothing pending: returns
  EXPECT_EXIT(
      {
        RedirectStdout();
        IoStatus = 5;
        CheckIo();
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_TRUE(FileHolds(captured_, "Runtime error     5 at 0000:0000."));
}

void LeaveAMark() {
  // The name is relative, so the mark lands in the current directory, which the test below sets to
  // its own.
  int fd = open("recovered", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  close(fd);
}

TEST_F(FatalStopTest, RunsTheRecoveryBeforeTheLine) {
  ScopedCurrentDir here(dir_.path());
  EXPECT_EXIT(
      {
        RedirectStdout();
        SetFatalRecovery(LeaveAMark);
        RunError(100);
      },
      ::testing::ExitedWithCode(100), "");
  EXPECT_TRUE(PathExists(dir_.Path("recovered")));
  EXPECT_TRUE(FileHolds(captured_, "Runtime error   100 at 0000:0000."));
}

// SIGPIPE is ignored in the child because by default it would kill the process during the write,
// before EndRun could react to the failure. The expected 109 is the status that the table above
// gives for 32877.
TEST_F(FatalStopTest, EndRunStopsWhenTheLastFlushFails) {
  // A pipe whose reader is gone refuses the last block; a listing cut short
  // that way must not end with status 0.
  EXPECT_EXIT(
      {
        int ends[2];
        if (pipe(ends) != 0) {
          // Differs from the expected 109, so a failed pipe call cannot pass for the result under
          // test.
          _exit(90);
        }
        close(ends[0]);
        dup2(ends[1], 1);
        signal(SIGPIPE, SIG_IGN);
        BindOutput();
        PrintLine("Compression ratio: NAN%");
        EndRun();
      },
      ::testing::ExitedWithCode(109), "");
}

TEST_F(FatalStopTest, EndRunExitsWithZeroAfterWritingTheRest) {
  EXPECT_EXIT(
      {
        RedirectStdout();
        BindOutput();
        PrintLine("VORLAK by Verstad.");
        EndRun();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(FileHolds(captured_, "VORLAK by Verstad.\r\n"));
}

}  // namespace
}  // namespace vorlak
