// LibraryDir: a temporary folder for one end-to-end case, holding the
// library and the files the case needs, with the operations that cases
// apply to them and a run of the binary inside it.
#ifndef VORLAK_TESTS_TESTING_LIBRARY_DIR_H_
#define VORLAK_TESTS_TESTING_LIBRARY_DIR_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/compare_bytes.h"
#include "testing/file_bytes.h"
#include "testing/library_builder.h"
#include "testing/temp_dir.h"
#include "testing/vorlak_runner.h"

namespace vorlak {

class LibraryDir {
 public:
  LibraryDir() = default;
  // Writes `library` as resource.002.
  explicit LibraryDir(std::string_view library) { WriteLibrary(library); }

  const TempDir& dir() const { return dir_; }
  std::string Path(std::string_view name) const { return dir_.Path(name); }

  void WriteLibrary(std::string_view library) const {
    Write("resource.002", library);
  }
  std::optional<Bytes> Library() const { return Read("resource.002"); }

  void Write(std::string_view name, std::string_view bytes) const;
  std::optional<Bytes> Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  void MakeDirectory(std::string_view name) const;
  // Writes `bytes` to `name`, a path that may name directories on the way
  // (made as needed); a name that ends in '/' makes a directory instead.
  void Place(std::string_view name, std::string_view bytes) const;
  // The names in the directory, sorted.
  std::vector<std::string> Files() const;
  // Every file and directory below it (see DirectoryTree).
  FileTree Tree() const { return DirectoryTree(dir_.path()); }

  // Cuts resource.002 to its first `size` bytes.
  void TruncateLibrary(std::size_t size) const;
  // Mode 0444: an unprivileged user can read the file but not write it.
  void MakeReadOnly(std::string_view name) const;
  // The directory becomes 0777 and every file in it 0666, for runs as an
  // unprivileged user. Call it before MakeReadOnly.
  void OpenToEveryone() const;

  RunResult Run(const std::vector<std::string>& args,
                const RunOptions& options = {}) const {
    return RunVorlak(dir_.path(), args, options);
  }

 private:
  TempDir dir_;
};

}  // namespace vorlak

#endif  // VORLAK_TESTS_TESTING_LIBRARY_DIR_H_
