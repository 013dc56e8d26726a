/*
 * Carries out the file operations of an end-to-end case inside its temporary folder. Names are
 * resolved against that folder, and the work goes to the whole-file and tree helpers or to
 * std::filesystem. The folder object is the only state, so methods can be const although they
 * change the disk. DieOn does nothing on a clear error, so callers pass it their result
 * unconditionally.
 */
#include "testing/library_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vorlak {

namespace fs = std::filesystem;

namespace {

void DieOn(const std::error_code& error, const char* what,
           const std::string& path) {
  if (error) {
    std::fprintf(stderr, "%s %s: %s\n", what, path.c_str(),
                 error.message().c_str());
    std::abort();
  }
}

}  // namespace

void LibraryDir::Write(std::string_view name, std::string_view bytes) const {
  WriteFileBytes(Path(name), bytes);
}

std::optional<Bytes> LibraryDir::Read(std::string_view name) const {
  return ReadFileBytes(Path(name));
}

bool LibraryDir::Exists(std::string_view name) const {
  return PathExists(Path(name));
}

void LibraryDir::MakeDirectory(std::string_view name) const {
  std::error_code error;
  // create_directory returns false without an error when the folder is already there; that is
  // turned into an error so that a case cannot start in a folder it did not make.
  if (!fs::create_directory(Path(name), error) && !error) {
    error = std::make_error_code(std::errc::file_exists);
  }
  DieOn(error, "cannot make the directory", Path(name));
}

void LibraryDir::Place(std::string_view name, std::string_view bytes) const {
  WriteTree(dir_.path(), {{std::string(name), Bytes(bytes)}});
}

std::vector<std::string> LibraryDir::Files() const {
  return ListDirectory(dir_.path());
}

void LibraryDir::TruncateLibrary(std::size_t size) const {
  std::error_code error;
  fs::resize_file(Path("resource.002"), size, error);
  DieOn(error, "cannot truncate", Path("resource.002"));
}

void LibraryDir::MakeReadOnly(std::string_view name) const {
  std::error_code error;
  // The permissions are replaced, not added to, which is what takes the owner's write bit away.
  fs::permissions(
      Path(name),
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
      error);
  DieOn(error, "cannot make read-only", Path(name));
}

void LibraryDir::OpenToEveryone() const {
  dir_.OpenToEveryone();
  for (const std::string& name : Files()) {
    std::error_code error;
    // Links are skipped because changing permissions follows them, perhaps out of this folder.
    // Subfolders and their contents keep their modes.
    if (fs::symlink_status(Path(name), error).type() ==
        fs::file_type::regular) {
      fs::permissions(Path(name),
                      fs::perms::owner_read | fs::perms::owner_write |
                          fs::perms::group_read | fs::perms::group_write |
                          fs::perms::others_read | fs::perms::others_write,
                      error);
      DieOn(error, "cannot open up", Path(name));
    }
  }
}

}  // namespace vorlak
