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

[[noreturn]] void Die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "RunVorlak: %s %s: %s\n", what, detail.c_str(),
               std::strerror(errno));
  std::abort();
}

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

void Drain(int fd, Bytes& into, bool& open) {
  char block[4096];
  ssize_t n = read(fd, block, sizeof block);
  if (n > 0) {
    into.append(block, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    open = false;
  }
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

VorlakBinary BuiltBinary() { return {{}, VORLAK_EXE_PATH}; }

RunResult RunVorlak(const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options) {
  return RunVorlak(BinaryUnderTest(), dir, args, options);
}

RunResult RunVorlak(const VorlakBinary& binary, const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options) {
  std::vector<std::string> command;
  if (options.unprivileged && geteuid() == 0) {
    command = {"setpriv", "--reuid=" + options.user, "--regid=" + options.user,
               "--clear-groups"};
  }
  command.insert(command.end(), binary.prefix.begin(), binary.prefix.end());
  command.push_back(Absolute(binary.path));
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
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
  bool capture_out = false;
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
      close(out_pipe[0]);
      out_pipe[0] = -1;
    } else {
      capture_out = true;
    }
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  pid_t pid = 0;
  int spawn_error =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out_pipe[1] >= 0) {
    close(out_pipe[1]);
  }
  close(err_pipe[1]);
  if (spawn_error != 0) {
    errno = spawn_error;
    Die("cannot start", command[0]);
  }

  RunResult result;
  bool out_open = capture_out;
  bool err_open = true;
  while (out_open || err_open) {
    pollfd fds[2];
    nfds_t count = 0;
    int out_at = -1;
    int err_at = -1;
    if (out_open) {
      out_at = static_cast<int>(count);
      fds[count++] = {out_pipe[0], POLLIN, 0};
    }
    if (err_open) {
      err_at = static_cast<int>(count);
      fds[count++] = {err_pipe[0], POLLIN, 0};
    }
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      Die("cannot wait for the output of", command[0]);
    }
    if (out_at >= 0 && fds[out_at].revents != 0) {
      Drain(out_pipe[0], result.out, out_open);
    }
    if (err_at >= 0 && fds[err_at].revents != 0) {
      Drain(err_pipe[0], result.err, err_open);
    }
  }
  if (out_pipe[0] >= 0) {
    close(out_pipe[0]);
  }
  close(err_pipe[0]);

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      Die("cannot wait for", command[0]);
    }
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  return result;
}

}  // namespace vorlak
