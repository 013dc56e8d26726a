/*
 * Gives a test a temporary folder of its own and lets a scope work in another current directory.
 * The TempDir constructor creates the folder and keeps its path for the other methods; the
 * destructor restores the owner's access before deleting. ScopedCurrentDir remembers the old
 * directory and returns to it, and should end before the TempDir it entered. The current directory
 * belongs to the whole process, so other threads see the change.
 */
#include "testing/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vorlak {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Die(const char* what, const std::string& path,
                      const std::error_code& error) {
  std::fprintf(stderr, "%s %s: %s\n", what, path.c_str(),
               error.message().c_str());
  std::abort();
}

// Tests make files and folders read-only, or even unreadable; the owner
// must open every folder up again before it can go.
void OpenUp(const fs::path& folder) {
  std::error_code error;
  // Comes before the listing, because a folder its owner cannot read cannot be listed.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
  for (fs::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // Links are not followed, so folders outside the test keep their permissions.
    if (it->symlink_status(error).type() == fs::file_type::directory) {
      OpenUp(it->path());
    }
  }
}

}  // namespace

TempDir::TempDir() {
  std::error_code error;
  const char* tmpdir = std::getenv("TMPDIR");
  fs::path base = tmpdir != nullptr && *tmpdir != '\0'
                      ? fs::path(tmpdir)
                      : fs::temp_directory_path(error);
  if (error) {
    Die("no temporary directory", "", error);
  }
  // Test programs run in parallel; a clash only costs another attempt.
  static std::mt19937_64 random(
      std::random_device{}() ^
      static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path candidate =
        base / ("vorlak-test-" + std::to_string(random() % 1000000000));
    // True only when this call made the folder, so two programs cannot end up sharing one; a taken
    // name leads to the next attempt.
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
  OpenUp(path_);
  fs::remove_all(path_, error);
}

std::string TempDir::Path(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempDir::OpenToEveryone() const {
  std::error_code error;
  fs::permissions(path_, fs::perms::all, error);
  if (error) {
    Die("cannot open up", path_, error);
  }
}

bool TempDir::ReachableByEveryone() const {
  std::error_code error;
  // Starts above the folder itself, whose own mode OpenToEveryone sets. For /tmp/x it checks /tmp
  // and then /, which is its own parent and ends the loop.
  for (fs::path dir = fs::path(path_).parent_path();; dir = dir.parent_path()) {
    fs::perms perms = fs::status(dir, error).permissions();
    if (error || (perms & fs::perms::others_exec) == fs::perms::none) {
      return false;
    }
    if (dir == dir.parent_path()) {
      return true;
    }
  }
}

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

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code error;
  fs::current_path(previous_, error);
  // Going on in the wrong directory would misdirect the relative paths of later tests.
  if (error) {
    Die("cannot go back to", previous_, error);
  }
}

}  // namespace vorlak
