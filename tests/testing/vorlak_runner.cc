/*
 * Spawns the binary with its standard channels on pipes, files or nothing, and gathers its output
 * and exit status. The main BackgroundRun constructor does all the setup and the spawn, and
 * RunVorlak is that constructor followed by Finish. AwaitOnStderr, EndsWithin and Finish share the
 * two reading descriptors and append to the same result_, so output taken by one is still there
 * for the next. Finish completes whatever the others left unread or not waited for.
 */
#include "testing/vorlak_runner.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

#ifndef VORLAK_EXE_PATH
#error "VORLAK_EXE_PATH must name the vorlak binary"
#endif

namespace vorlak {

namespace {

// Reports errno, so it must still hold the failure when this is called.
[[noreturn]] void Die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "RunVorlak: %s %s: %s\n", what, detail.c_str(),
               std::strerror(errno));
  std::abort();
}

// An unset variable and an empty one look the same to callers, so an empty VORLAK_EXE also selects
// this build's binary.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The child runs in another directory, so a relative name of the binary
// must be made absolute first; a bare name is looked up in PATH.
std::string Absolute(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('/') == std::string::npos) {
    return name;
  }
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved) == nullptr) {
    return name;
  }
  return resolved;
}

bool OnPath(const std::string& program) {
  std::string path = Environment("PATH");
  std::size_t start = 0;
  // The bound is inclusive so that an empty last element counts: for "a:" the second round starts
  // at 2, the size, and yields "", which stands for the current directory.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) {
      dir = ".";
    }
    if (access((dir + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Appends what `fd` has; false at its end or on a failure.
bool ReadSome(int fd, Bytes& into) {
  char block[4096];
  ssize_t n = read(fd, block, sizeof block);
  if (n < 0) {
    // An interrupted read counts as a channel that is still open; the callers poll it again.
    return errno == EINTR;
  }
  into.append(block, static_cast<std::size_t>(n));
  return n > 0;
}

void CloseChannel(int& fd) {
  if (fd >= 0) {
    close(fd);
    // The -1 makes a second close harmless and makes poll skip the descriptor.
    fd = -1;
  }
}

// Fills the pipe whose writing end is `fd` without blocking, then makes it
// blocking again, since the flag belongs to the pipe that the run shares.
// Returns how many bytes went in.
std::size_t FillPipe(int fd) {
  std::size_t filled = 0;
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'F');
  ssize_t n = 0;
  // Ends when a write fails because the pipe has no room; without O_NONBLOCK that write would hang
  // the test, as nobody is reading yet.
  while ((n = write(fd, block.data(), block.size())) > 0) {
    filled += static_cast<std::size_t>(n);
  }
  fcntl(fd, F_SETFL, flags);
  return filled;
}

}  // namespace

std::string VorlakExecutable() {
  std::string exe = Environment("VORLAK_EXE");
  return exe.empty() ? std::string(VORLAK_EXE_PATH) : exe;
}

std::vector<std::string> VorlakPrefix() {
  std::vector<std::string> words;
  std::string prefix = Environment("VORLAK_EXE_PREFIX");
  std::size_t pos = 0;
  while (pos < prefix.size()) {
    std::size_t end = prefix.find_first_of(" \t", pos);
    if (end == std::string::npos) {
      end = prefix.size();
    }
    // Skips the empty words between neighbouring blanks: "a  b" gives "a" and "b" only.
    if (end > pos) {
      words.push_back(prefix.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return words;
}

bool RunningWindowsBinary() {
  std::string exe = Environment("VORLAK_EXE");
  if (exe.size() < 4) {
    return false;
  }
  std::string tail = exe.substr(exe.size() - 4);
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return tail == ".exe";
}

bool CanRunUnprivileged(std::string* why) {
  if (geteuid() != 0) {
    return true;
  }
  if (!OnPath("setpriv")) {
    *why =
        "running as root, which ignores file permissions, and setpriv "
        "(util-linux) is not on PATH to drop to uid 65534";
    return false;
  }
  return true;
}

VorlakBinary BinaryUnderTest() { return {VorlakPrefix(), VorlakExecutable()}; }

// The empty prefix means that VORLAK_EXE_PREFIX is ignored here as well.
VorlakBinary BuiltBinary() { return {{}, VORLAK_EXE_PATH}; }

RunResult RunVorlak(const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options) {
  return RunVorlak(BinaryUnderTest(), dir, args, options);
}

BackgroundRun::BackgroundRun(const std::string& dir,
                             const std::vector<std::string>& args,
                             const RunOptions& options)
    : BackgroundRun(BinaryUnderTest(), dir, args, options) {}

BackgroundRun::BackgroundRun(const VorlakBinary& binary, const std::string& dir,
                             const std::vector<std::string>& args,
                             const RunOptions& options) {
  std::vector<std::string> command;
  // A test program that is not root runs the binary as its own user, and `user` and `groups` have
  // no effect. As root, setpriv comes first in the command, so the prefix command runs with the
  // lowered rights too.
  if (options.unprivileged && geteuid() == 0) {
    command = {"setpriv", "--reuid=" + options.user, "--regid=" + options.user,
               options.groups.empty() ? std::string("--clear-groups")
                                      : "--groups=" + options.groups};
  }
  command.insert(command.end(), binary.prefix.begin(), binary.prefix.end());
  command.push_back(Absolute(binary.path));
  command.insert(command.end(), args.begin(), args.end());
  program_ = command[0];
  // The pointers refer to the strings in `command`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // With O_CLOEXEC the child keeps only the copies made by dup2. A writing end leaked into another
  // child would keep the channel from ever reaching its end.
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    Die("cannot make a pipe for", "standard error");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_closed) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.stdout_closed) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (!options.stdout_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(),
                                     O_WRONLY, 0);
  } else {
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      Die("cannot make a pipe for", "standard output");
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (options.stdout_reader_gone) {
      CloseChannel(out_pipe[0]);
    } else if (options.stdout_full) {
      filled_ = FillPipe(out_pipe[1]);
    }
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The actions run in the order they were added, so a relative stdout_path is opened from the
  // test's own directory, before the change to `dir`.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  int spawn_error =
      posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's writing ends must go, or reading would never see the end of the output.
  CloseChannel(out_pipe[1]);
  CloseChannel(err_pipe[1]);
  if (spawn_error != 0) {
    // posix_spawnp returns its error code, while Die reads errno.
    errno = spawn_error;
    Die("cannot start", program_);
  }
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

bool BackgroundRun::AwaitOnStderr(const Bytes& text, int limit_ms) {
  // Searches everything read so far, so text that arrived in pieces or during an earlier call is
  // found.
  for (int waited = 0; result_.err.find(text) == Bytes::npos; waited += 100) {
    if (err_fd_ < 0 || waited >= limit_ms) {
      return false;
    }
    pollfd fd = {err_fd_, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0 && !ReadSome(err_fd_, result_.err)) {
      CloseChannel(err_fd_);
    }
  }
  return true;
}

bool BackgroundRun::EndsWithin(int limit_ms) {
  for (int waited = 0; !ended_ && waited < limit_ms; waited += 50) {
    // Reading here keeps the run from blocking on a full pipe; once both channels are closed, the
    // poll serves as a 50 ms pause.
    ReadChannels(50);
    int wait_status = 0;
    if (waitpid(pid_, &wait_status, WNOHANG) == pid_) {
      Ended(wait_status);
    }
  }
  return ended_;
}

int BackgroundRun::Finish() {
  if (finished_) {
    return result_.status;
  }
  // Both channels are drained before the blocking wait, since a run stuck writing to a full pipe
  // would never exit.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    ReadChannels(-1);
  }
  while (!ended_) {
    int wait_status = 0;
    if (waitpid(pid_, &wait_status, 0) == pid_) {
      Ended(wait_status);
    } else if (errno != EINTR) {
      Die("cannot wait for", program_);
    }
  }
  finished_ = true;
  // The filler went in before the spawn, so it is the first filled_ bytes; finished_ keeps a later
  // call from cutting real output.
  result_.out.erase(0, filled_);
  return result_.status;
}

void BackgroundRun::ReadChannels(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) < 0) {
    if (errno == EINTR) {
      return;
    }
    Die("cannot wait for the output of", program_);
  }
  // Tests for any event, not just POLLIN: a hang-up with no data left must also lead to the read
  // that finds the end and closes the channel.
  if (out_fd_ >= 0 && fds[0].revents != 0 && !ReadSome(out_fd_, result_.out)) {
    CloseChannel(out_fd_);
  }
  if (err_fd_ >= 0 && fds[1].revents != 0 && !ReadSome(err_fd_, result_.err)) {
    CloseChannel(err_fd_);
  }
}

// Sets only one of the two fields: exit code 3 gives status 3 and signal 0, death by signal 9
// leaves status at -1.
void BackgroundRun::Ended(int wait_status) {
  ended_ = true;
  if (WIFEXITED(wait_status)) {
    result_.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result_.signal = WTERMSIG(wait_status);
  }
}

RunResult RunVorlak(const VorlakBinary& binary, const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options) {
  BackgroundRun run(binary, dir, args, options);
  run.Finish();
  return run.result();
}

}  // namespace vorlak
