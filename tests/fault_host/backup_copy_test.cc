// Where the file system has no hard links, resource.bak is a copy of the
// library, made by the program: the copy keeps the library's permission
// bits, owner and group, as a second name of the file would, and every
// byte of the file, whatever lies behind the entries.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fault_host/fault_control.h"
#include "fault_host/scenarios.h"
#include "testing/file_bytes.h"
#include "testing/library_builder.h"
#include "testing/temp_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorlak {
namespace fault_test {
namespace {

using fault::Call;
using fault::End;
using fault::Outcome;
using fault::Persistent;
using fault::Plan;

TEST(BackupCopy, KeepsTheModeOwnerAndGroupOfTheLibrary) {
#ifdef _WIN32
  GTEST_SKIP() << "mode bits and owners are POSIX's";
#else
  const bool root = geteuid() == 0;
  for (mode_t mode : {mode_t{0660}, mode_t{0640}, mode_t{0604}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    TempDir dir;
    ScopedCurrentDir inside(dir.path());
    const Bytes library = TwoSmallEntries();
    WriteFileBytes(kLibrary, library);
    ASSERT_EQ(chmod(kLibrary, mode), 0);
    if (root) {
      ASSERT_EQ(chown(kLibrary, 65534, 65534), 0);
    }
    Plan plan;
    plan.persistent = {Persistent{Call::kLinkFile, 1, 5}};
    Outcome outcome = RunHere(" DEL A", plan);
    ASSERT_EQ(outcome.end, End::kExit);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(ReadFileBytes(kBackup), library);
    for (const char* name : {kBackup, kLibrary}) {
      SCOPED_TRACE(name);
      struct stat info;
      ASSERT_EQ(stat(name, &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);
      if (root) {
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
      }
    }
  }
#endif
}

// A library as a file: its size and the pieces of data in it; every other
// byte is zero, written as zeros or, where `holes`, left as a hole.
struct Shape {
  std::string what;
  std::size_t size;
  std::vector<std::pair<std::size_t, Bytes>> data;
  bool holes;
};

// The piece that the copy through the process moves at a time, and the one
// that it moved before: a piece of zeros that ends in one other byte is
// data all the same.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kOldPiece = 32 * 1024;

// `size` bytes, none of them zero.
Bytes NonZero(std::size_t size, unsigned seed) {
  Bytes bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(1 + (i * 7 + seed) % 255);
  }
  return bytes;
}

// The table's libraries: TwoEntryLibrary, which DEL A rebuilds, and behind
// it bytes that no entry uses, which the backup keeps all the same. Each
// shape with its zeros written, and with them left as holes.
std::vector<Shape> Shapes() {
  const Bytes library = TwoSmallEntries();
  const std::size_t end = library.size();
  const Bytes one(1, '\x01');
  struct Row {
    const char* what;
    std::size_t size;
    std::vector<std::pair<std::size_t, Bytes>> data;  // behind the library
  };
  const Row kRows[] = {
      {"100000 bytes, the last 40000 zero",
       100000,
       {{end, NonZero(60000 - end, 1)}}},
      {"zeros to the end of the first piece, then one byte",
       kPiece + 1,
       {{kPiece, one}}},
      {"a piece of zeros that ends in one byte, then zeros to the end",
       4 * kPiece,
       {{2 * kPiece - 1, one}}},
      {"pieces of 32 KiB of zeros that end in one byte",
       5 * kOldPiece,
       {{3 * kOldPiece - 1, one}, {5 * kOldPiece - 1, one}}},
      {"zeros up to the last byte", 100000, {{100000 - 1, one}}},
      {"data, zeros, data, zeros, data",
       6 * kPiece + 5,
       {{kPiece + 3, NonZero(kPiece, 2)},
        {4 * kPiece - 9, NonZero(9, 3)},
        {6 * kPiece, NonZero(5, 4)}}},
      {"exactly one piece", kPiece, {{end, NonZero(kPiece - end, 5)}}},
      {"the entries alone", end, {}},
  };
  std::vector<Shape> shapes;
  for (bool holes : {false, true}) {
    for (const Row& row : kRows) {
      Shape shape{std::string(row.what) + (holes ? ", zeros as holes" : ""),
                  row.size, row.data, holes};
      shape.data.insert(shape.data.begin(), {0, library});
      shapes.push_back(std::move(shape));
    }
  }
  return shapes;
}

// The bytes of `shape`, as a reader of the file sees them.
Bytes BytesOf(const Shape& shape) {
  Bytes bytes(shape.size, '\0');
  for (const auto& [at, data] : shape.data) {
    bytes.replace(at, data.size(), data);
  }
  return bytes;
}

// Writes `shape` as the file `path`. Holes are made where the system makes
// them (the file is extended to its size, then its data written); on
// Windows every byte is written.
void WriteShape(const std::string& path, const Shape& shape) {
#ifdef _WIN32
  WriteFileBytes(path, BytesOf(shape));
#else
  if (!shape.holes) {
    WriteFileBytes(path, BytesOf(shape));
    return;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(shape.size)), 0);
  for (const auto& [at, data] : shape.data) {
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(data.size()));
  }
  ASSERT_EQ(close(fd), 0);
#endif
}

// "" where `got` is `want`, else where they first differ.
std::string Difference(const std::optional<Bytes>& got, const Bytes& want) {
  if (!got.has_value()) {
    return "missing";
  }
  std::size_t at = 0;
  while (at < got->size() && at < want.size() && (*got)[at] == want[at]) {
    ++at;
  }
  if (at == got->size() && at == want.size()) {
    return "";
  }
  return std::to_string(got->size()) + " bytes where " +
         std::to_string(want.size()) + " were expected, first difference " +
         "at offset " + std::to_string(at);
}

// DEL A with every link refused, for each shape of library: the backup is
// the library byte for byte. `library` is the name the library's file is
// written under: resource.002 or, through a link of that name, a file
// elsewhere.
void ExpectEveryBackupWhole(const std::string& library) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.what);
    TempDir dir;
    ScopedCurrentDir inside(dir.path());
    WriteShape(library, shape);
#ifndef _WIN32
    if (library != kLibrary) {
      ASSERT_EQ(symlink(library.c_str(), kLibrary), 0);
    }
#endif
    Plan plan;
    plan.persistent = {Persistent{Call::kLinkFile, 1, 5}};
    Outcome outcome = RunHere(" DEL A", plan);
    ASSERT_EQ(outcome.end, End::kExit);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(Difference(ReadFileBytes(kBackup), BytesOf(shape)), "");
  }
}

// The copy in the system (copy_file_range, the file's holes skipped and
// its end set afterwards) where both files are on one file system.
TEST(BackupCopy, IsTheLibraryByteForByte) { ExpectEveryBackupWhole(kLibrary); }

// A file system that is not the temporary folder's, for a library reached
// through a link: between two file systems the system copies nothing
// itself (copy_file_range refuses), and the copy goes through the process
// (its data in pieces of 64 KiB). VORLAK_OTHER_FILE_SYSTEM names a folder
// on it; by default /dev/shm. Removed with what it holds.
class OtherFileSystemDir {
 public:
  OtherFileSystemDir() {
#ifndef _WIN32
    const char* named = std::getenv("VORLAK_OTHER_FILE_SYSTEM");
    std::string root = named != nullptr ? named : "/dev/shm";
    TempDir here;
    struct stat root_info;
    struct stat here_info;
    if (stat(root.c_str(), &root_info) != 0 ||
        stat(here.path().c_str(), &here_info) != 0 ||
        root_info.st_dev == here_info.st_dev) {
      why_not_ = root + " is not another file system than " + here.path();
      return;
    }
    std::string pattern = root + "/vorlak-backup-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      why_not_ = "no folder can be made in " + root;
      return;
    }
    path_ = pattern;
#else
    why_not_ = "links and file systems are POSIX's here";
#endif
  }
  ~OtherFileSystemDir() {
#ifndef _WIN32
    if (!path_.empty()) {
      for (const char* name : {"/library", "/resource.tmp"}) {
        unlink((path_ + name).c_str());
      }
      rmdir(path_.c_str());
    }
#endif
  }
  OtherFileSystemDir(const OtherFileSystemDir&) = delete;
  OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string path_;
  std::string why_not_;
};

TEST(BackupCopy, IsTheLibraryByteForByteFromAnotherFileSystem) {
  OtherFileSystemDir other;
  if (other.path().empty()) {
    GTEST_SKIP() << other.why_not();
  }
  ExpectEveryBackupWhole(other.path() + "/library");
}

}  // namespace
}  // namespace fault_test
}  // namespace vorlak
