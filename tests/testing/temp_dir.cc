#include "testing/temp_dir.h"

#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorlak {

namespace {

[[noreturn]] void Die(const char* what, const std::string& path) {
  std::fprintf(stderr, "%s %s: %s\n", what, path.c_str(), std::strerror(errno));
  std::abort();
}

// Tests make files and directories read-only; an unprivileged owner must
// open them up again before they can go.
int OpenUp(const char* path, const struct stat* info, int type, FTW*) {
  if (type == FTW_D || type == FTW_DNR) {
    chmod(path, (info->st_mode & 07777) | S_IRWXU);
  }
  return 0;
}

int RemoveOne(const char* path, const struct stat*, int type, FTW*) {
  if (type == FTW_DP || type == FTW_D || type == FTW_DNR) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') {
    base = "/tmp";
  }
  std::string pattern = std::string(base) + "/vorlak-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    Die("cannot create a temporary directory like", pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (std::getenv("VORLAK_KEEP_TEMP") != nullptr) {
    std::fprintf(stderr, "VORLAK_KEEP_TEMP: kept %s\n", path_.c_str());
    return;
  }
  nftw(path_.c_str(), OpenUp, 16, FTW_PHYS);
  nftw(path_.c_str(), RemoveOne, 16, FTW_PHYS | FTW_DEPTH);
}

std::string TempDir::Path(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempDir::OpenToEveryone() const {
  if (chmod(path_.c_str(), 0777) != 0) {
    Die("cannot open up", path_);
  }
}

bool TempDir::ReachableByEveryone() const {
  std::string dir = path_;
  while (true) {
    std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos) {
      return true;
    }
    dir.resize(slash);
    struct stat info;
    if (stat(dir.empty() ? "/" : dir.c_str(), &info) != 0 ||
        (info.st_mode & S_IXOTH) == 0) {
      return false;
    }
    if (dir.empty()) {
      return true;
    }
  }
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) {
    Die("cannot read the current directory before entering", dir);
  }
  previous_ = here;
  if (chdir(dir.c_str()) != 0) {
    Die("cannot enter", dir);
  }
}

ScopedCurrentDir::~ScopedCurrentDir() {
  if (chdir(previous_.c_str()) != 0) {
    Die("cannot go back to", previous_);
  }
}

}  // namespace vorlak
