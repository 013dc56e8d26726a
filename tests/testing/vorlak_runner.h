// Runs the real vorlak binary in a directory and captures what it does: the
// one runner of the binary for every C++ test.
//
// The binary is the one this build made, unless the environment variable
// VORLAK_EXE names another; VORLAK_EXE_PREFIX, when set, is a command (words
// separated by blanks, e.g. "wine") put in front of it. So the same
// end-to-end suite can drive a Windows vorlak.exe under Wine, and a test can
// run both builds side by side (BuiltBinary, BinaryUnderTest).
#ifndef VORLAK_TESTS_TESTING_VORLAK_RUNNER_H_
#define VORLAK_TESTS_TESTING_VORLAK_RUNNER_H_

#include <gtest/gtest.h>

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

// Runs `binary` with `args` (argv[1..], passed as they are) in `dir`, with
// standard input from /dev/null unless `options` closes it, and waits for
// it. Aborts the test program when the binary cannot be started at all.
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
