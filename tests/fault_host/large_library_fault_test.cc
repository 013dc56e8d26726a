// A library past 4 GiB where the file system has no hard links: the copy
// that becomes resource.bak takes the library's size in full. (Cut to 32
// bits, the size of a library of 4 GiB + 5000 bytes would make a backup of
// 5000 bytes while the run reported success.)
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fault_host/fault_control.h"
#include "fault_host/scenarios.h"
#include "testing/file_bytes.h"
#include "testing/library_builder.h"
#include "testing/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vorlak {
namespace fault_test {
namespace {

namespace fs = std::filesystem;
using fault::Call;
using fault::End;
using fault::Outcome;
using fault::Persistent;
using fault::Plan;

#ifndef _WIN32
// `size` bytes of the file at `at`.
Bytes ReadAt(const std::string& path, std::uint64_t at, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  Bytes bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}
#endif

TEST(LargeLibrary, WithoutHardLinksTheBackupOfALibraryPast4GiBIsWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "a sparse file of 4 GiB is made and checked through POSIX; "
                  "the program's copy is the same code on every host";
#else
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  const Bytes head = TwoSmallEntries();
  const std::uint64_t size = (std::uint64_t{1} << 32) + 5000;
  WriteFileBytes(kLibrary, head);
  std::error_code error;
  fs::resize_file(kLibrary, size, error);
  ASSERT_FALSE(error) << error.message();
  {
    std::fstream out(kLibrary, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(size - 4));
    out.write("TAIL", 4);
    ASSERT_TRUE(out.flush());
  }
  struct stat info;
  ASSERT_EQ(stat(kLibrary, &info), 0);
  if (static_cast<std::uint64_t>(info.st_blocks) * 512 > (1u << 30)) {
    GTEST_SKIP() << "this file system does not keep holes: the library "
                    "would take 4 GiB of disk";
  }

  Plan plan;
  plan.persistent.push_back(Persistent{Call::kLinkFile, 1, 5});
  Outcome outcome = RunHere(" DEL A", plan);
  ASSERT_EQ(outcome.end, End::kExit);
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output, kBanner + std::string("A deleted.\r\n"));
  EXPECT_GE(outcome.persistent_hits, 1) << "the link was not refused";

  EXPECT_EQ(fs::file_size(kBackup, error), size);
  EXPECT_EQ(ReadAt(kBackup, 0, head.size()), head);
  EXPECT_EQ(ReadAt(kBackup, size - 4, 4), "TAIL");
  EXPECT_EQ(ReadAt(kBackup, size / 2, 8), Bytes(8, '\0'));
  std::optional<Bytes> library = ReadFileBytes(kLibrary);
  ASSERT_TRUE(library.has_value());
  StoredPictures stored = ReadPictures(*library);
  EXPECT_TRUE(stored.whole);
  EXPECT_EQ(stored.pictures,
            (std::map<std::string, Bytes>{{"B", "second picture"}}));
#endif
}

}  // namespace
}  // namespace fault_test
}  // namespace vorlak
