// The temporary directories of temp_dir.h through std::filesystem, for
// builds without POSIX (the Windows cross build). Permissions are the
// host's own business there: opening a directory up changes nothing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "testing/temp_dir.h"

namespace vorlak {

namespace fs = std::filesystem;

namespace {

// Ends the whole test program, because a constructor has no result to report a failure with and a
// destructor must not throw.
[[noreturn]] void Die(const char* what, const std::string& path,
                      const std::error_code& error) {
  std::fprintf(stderr, "%s %s: %s\n", what, path.c_str(),
               error.message().c_str());
  std::abort();
}

}  // namespace

TempDir::TempDir() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) {
    Die("no temporary directory", "", error);
  }
  // One generator serves the whole process, so objects made one after another continue its
  // sequence instead of starting it again.
  static std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        base / ("vorlak-test-" + std::to_string(random() % 1000000000));
    // A name that is already taken gives false, and the loop draws another number; an existing
    // directory is never adopted, so the result is sure to be empty.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.generic_string();
      return;
    }
  }
  Die("cannot create a temporary directory in", base.string(), error);
}

TempDir::~TempDir() {
  if (std::getenv("VORLAK_KEEP_TEMP") != nullptr) {
    std::fprintf(stderr, "VORLAK_KEEP_TEMP: kept %s\n", path_.c_str());
    return;
  }
  std::error_code error;
  // The error is dropped: a directory that cannot be removed does not fail the test.
  fs::remove_all(path_, error);
}

std::string TempDir::Path(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempDir::OpenToEveryone() const {}

bool TempDir::ReachableByEveryone() const { return true; }

ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
  std::error_code error;
  previous_ = fs::current_path(error).string();
  if (error) {
    Die("cannot read the current directory before entering", dir, error);
  }
  fs::current_path(dir, error);
  if (error) {
    Die("cannot enter", dir, error);
  }
}

// Declare this object after the TempDir it enters: it is then destroyed first, and the directory
// is no longer the current one when it is removed.
ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code error;
  fs::current_path(previous_, error);
  if (error) {
    Die("cannot go back to", previous_, error);
  }
}

}  // namespace vorlak
