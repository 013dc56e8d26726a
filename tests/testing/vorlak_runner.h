// Runs the real vorlak binary in a directory and captures what it does: the
// one runner of the binary for every C++ test, for a run that the test waits
// for (RunVorlak) and for one that it watches while it runs (BackgroundRun).
//
// The binary is the one this build made, unless the environment variable
// VORLAK_EXE names another; VORLAK_EXE_PREFIX, when set, is a command (words
// separated by blanks, e.g. "wine") put in front of it. So the same
// end-to-end suite can drive a Windows vorlak.exe under Wine, and a test can
// run both builds side by side (BuiltBinary, BinaryUnderTest).
#ifndef VORLAK_TESTS_TESTING_VORLAK_RUNNER_H_
#define VORLAK_TESTS_TESTING_VORLAK_RUNNER_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/file_bytes.h"

namespace vorlak {

struct RunResult {
  Bytes out;        // standard output, byte for byte (empty when redirected)
  Bytes err;        // standard error: only the line of a run that waits
  int status = -1;  // exit status; -1 when the process died of a signal
  int signal = 0;   // the signal that ended it, or 0
};

// The unprivileged user (and group) that tests run the binary as, and a
// second one for cases with two users.
constexpr char kUnprivilegedUser[] = "65534";
constexpr char kSecondUser[] = "65533";

struct RunOptions {
  // When set, standard output goes to this file (opened for writing, not
  // truncated, so that devices such as /dev/full work) instead of a pipe.
  std::string stdout_path;
  // Standard output is a pipe whose reading end is already closed.
  bool stdout_reader_gone = false;
  // No standard output at all: descriptor 1 is closed when the run starts.
  bool stdout_closed = false;
  // No standard input at all: descriptor 0 is closed when the run starts,
  // instead of reading from /dev/null.
  bool stdin_closed = false;
  // Run as the unprivileged user and group `user` (through setpriv when
  // this process is root). See CanRunUnprivileged.
  bool unprivileged = false;
  std::string user = kUnprivilegedUser;
  // The supplementary groups of that user, separated by commas; none when
  // empty.
  std::string groups;
  // Standard output is a pipe that is already full when the run starts: the
  // run blocks in its first write to it (holding its folder, say) until the
  // test reads the pipe. The filler is not part of RunResult::out. Only where
  // standard output is a pipe that the test reads (none of the three above).
  bool stdout_full = false;
};

// A vorlak binary and the command that starts it (e.g. {"wine"}), if any.
struct VorlakBinary {
  std::vector<std::string> prefix;
  std::string path;
};

// The binary under test: VORLAK_EXE_PREFIX and VORLAK_EXE, or this build's.
VorlakBinary BinaryUnderTest();
// The binary this build made, whatever VORLAK_EXE names.
VorlakBinary BuiltBinary();

// A run of a binary that goes on in the background while the test watches
// it: started by the constructor, with its standard output and standard
// error read by the test, finished (both channels read to their end and the
// process waited for) by Finish or, at the latest, by the destructor.
class BackgroundRun {
 public:
  // Starts `binary` with `args` (argv[1..], passed as they are) in `dir`,
  // with standard input from /dev/null unless `options` closes it. Aborts
  // the test program when the binary cannot be started at all.
  BackgroundRun(const VorlakBinary& binary, const std::string& dir,
                const std::vector<std::string>& args,
                const RunOptions& options = {});
  // The same for the binary under test.
  BackgroundRun(const std::string& dir, const std::vector<std::string>& args,
                const RunOptions& options = {});
  ~BackgroundRun() { Finish(); }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // Reads standard error until it holds `text`, ends, or `limit_ms`
  // milliseconds have passed; true when it holds `text`. Standard output is
  // not read, so a run blocked in writing it stays blocked. The limit only
  // keeps a run that never writes `text` from hanging the test.
  bool AwaitOnStderr(const Bytes& text, int limit_ms);

  // True when the run has ended within `limit_ms` milliseconds, reading
  // both channels meanwhile; Finish then gives its status. The limit only
  // keeps a run that never ends from hanging the test.
  bool EndsWithin(int limit_ms);

  // Reads both channels to their end and waits for the run (once; later
  // calls give the same answer); returns its exit status, -1 when a signal
  // ended it.
  int Finish();

  // What the run has written so far, its status and signal once finished;
  // standard output without the filler of RunOptions::stdout_full once
  // finished.
  const RunResult& result() const { return result_; }
  const Bytes& out() const { return result_.out; }
  const Bytes& err() const { return result_.err; }

 private:
  // Waits at most `timeout_ms` (-1: no limit) for either open channel and
  // reads what is there; a channel at its end is closed.
  void ReadChannels(int timeout_ms);
  // Takes the exit status or signal from waitpid's `wait_status`.
  void Ended(int wait_status);

  std::string program_;  // for the messages of a failure
  int out_fd_ = -1;      // reading ends; -1 when not read or at the end
  int err_fd_ = -1;
  std::size_t filled_ = 0;  // the filler's bytes in front of the output
  pid_t pid_ = 0;
  bool ended_ = false;     // waited for (by EndsWithin or Finish)
  bool finished_ = false;  // Finish has read everything and waited
  RunResult result_;
};

// Runs `binary` with `args` in `dir` as BackgroundRun does, and waits for it.
RunResult RunVorlak(const VorlakBinary& binary, const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options = {});
// The same for the binary under test.
RunResult RunVorlak(const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options = {});

// The binary and the prefix command of the binary under test.
std::string VorlakExecutable();
std::vector<std::string> VorlakPrefix();

// True when the binary under test is a Windows one (VORLAK_EXE ends in
// ".exe", in any case). Cases that test the POSIX host's own choices skip.
bool RunningWindowsBinary();

// True when RunVorlak can run the binary as a user that file permissions
// apply to: this process is not root, or it is root and setpriv is there.
// Otherwise `why` says what is missing.
bool CanRunUnprivileged(std::string* why);

}  // namespace vorlak

// Skips the current test when the binary under test is a Windows one.
#define VORLAK_SKIP_FOR_WINDOWS_BINARY(why)                               \
  do {                                                                    \
    if (::vorlak::RunningWindowsBinary()) {                               \
      GTEST_SKIP() << "POSIX host only (" << (why) << "); VORLAK_EXE is " \
                   << ::vorlak::VorlakExecutable();                       \
    }                                                                     \
  } while (false)

#endif  // VORLAK_TESTS_TESTING_VORLAK_RUNNER_H_
