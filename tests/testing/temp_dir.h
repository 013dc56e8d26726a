// Temporary directories for tests: a fresh one per test, removed at the end.
#ifndef VORLAK_TESTS_TESTING_TEMP_DIR_H_
#define VORLAK_TESTS_TESTING_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace vorlak {

// A fresh, empty directory under the system's temporary directory ($TMPDIR,
// else /tmp). It is removed with everything in it when the object goes,
// unless the environment variable VORLAK_KEEP_TEMP is set; then its path is
// reported on standard error so that a failing case can be looked at.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // `name` inside the directory; `name` may contain '/'.
  std::string Path(std::string_view name) const;

  // Lets every user enter the directory and create files in it (mode 0777),
  // for runs as an unprivileged user.
  void OpenToEveryone() const;

  // True when every directory above this one can be entered by every user,
  // so that OpenToEveryone makes it reachable for an unprivileged user.
  bool ReachableByEveryone() const;

 private:
  std::string path_;
};

// Makes `dir` the current directory for the life of the object.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::string previous_;
};

}  // namespace vorlak

#endif  // VORLAK_TESTS_TESTING_TEMP_DIR_H_
