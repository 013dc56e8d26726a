// Libraries beyond 2 GiB: a record's Start holds 32 bits, so ADD works up
// to a size of 4 GiB - 1 (Start printed as the signed number it is) and
// stops with the fatal write error 101 beyond, before it writes anything.
//
// The libraries are sparse: an index and a few entries, then a hole up to
// the size, so that no case fills the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "expected_output.h"
#include "sparse_file.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Files = std::vector<std::string>;

#define VORLAK_WRITE_SPARSE_OR_SKIP(dir, prefix, size)                     \
  do {                                                                     \
    std::string why_not = WriteSparse(                                     \
        (dir).dir().path(), (dir).Path("resource.002"), (prefix), (size)); \
    if (!why_not.empty()) {                                                \
      GTEST_SKIP() << "no sparse library of " << (size)                    \
                   << " bytes here: " << why_not;                          \
    }                                                                      \
  } while (false)

// `count` bytes at `offset` of the file (fewer at its end).
Bytes ReadAt(const std::string& path, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return "";
  }
  ssize_t n = pread(fd, bytes.data(), count, static_cast<off_t>(offset));
  close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

// The parts of a sparse library that a run could have changed: its size,
// the index and data written before the hole, and the end of the hole.
void ExpectSparseLibraryKept(const LibraryDir& dir, const Bytes& prefix,
                             std::uint64_t size) {
  const std::string path = dir.Path("resource.002");
  EXPECT_EQ(SizeOf(path), size);
  EXPECT_TRUE(SameBytes(ReadAt(path, 0, prefix.size()), prefix));
  EXPECT_EQ(ReadAt(path, size - 4096, 4096), Bytes(4096, '\0'));
}

TEST(LargeLibrary, BeyondWhatStartCanHoldAddStopsWith101) {
  // 4 GiB + 2850 bytes: cut to 32 bits, the size would be 2850, where the
  // first entry's data lie.
  LibraryBuilder entries;
  for (int i = 1; i <= 149; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "P%03d", i);
    entries.AddPicture(name, SingleValuePicture(static_cast<std::uint8_t>(i)));
  }
  struct Case {
    const char* what;
    const LibraryBuilder& library;
    std::uint64_t size;
    const char* picture;
  };
  const LibraryBuilder empty;
  const Case kCases[] = {
      {"4 GiB + 2850 bytes with 149 entries, a new name", entries,
       4 * kGiB + 2850, "NEW.PIC"},
      {"4 GiB + 2850 bytes with 149 entries, a stored name", entries,
       4 * kGiB + 2850, "P001.PIC"},
      {"exactly 4 GiB", empty, 4 * kGiB, "NEW.PIC"},
  };
  const Bytes picture = PatternPicture(6);
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    const Bytes prefix = row.library.Build();
    LibraryDir dir;
    VORLAK_WRITE_SPARSE_OR_SKIP(dir, prefix, row.size);
    dir.Write(row.picture, picture);
    EXPECT_RUN(dir.Run({"ADD", row.picture}), kBanner + ErrorLine(101), 101);
    ExpectSparseLibraryKept(dir, prefix, row.size);
    EXPECT_TRUE(FileHolds(dir.Path(row.picture), picture));
    EXPECT_EQ(dir.Files(), (Files{row.picture, "resource.002"}));
  }
}

TEST(LargeLibrary, From2To4GiBAddAndExtractWork) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::int32_t start;  // as the record holds it and LIST prints it
  };
  const Case kCases[] = {
      {"2 GiB", 2 * kGiB, INT32_MIN},
      {"3 GiB", 3 * kGiB, -1073741824},
      {"4 GiB - 1", 4 * kGiB - 1, -1},
  };
  const Bytes picture = SingleValuePicture(9);
  const Bytes packed = PackedSingleValue(9);
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    VORLAK_WRITE_SPARSE_OR_SKIP(dir, EmptyLibrary(), row.size);
    dir.Write("SPIDER.DAT", picture);
    EXPECT_RUN(dir.Run({"ADD", "spider.dat"}),
               kBanner + Lines({"Adding SPIDER"}), 0);
    const LibraryEntry entry{"SPIDER", row.start, 263, 11138, ByteSum(picture)};
    LibraryBuilder index;
    index.Set(1, entry);
    const std::string path = dir.Path("resource.002");
    EXPECT_EQ(SizeOf(path), row.size + packed.size());
    EXPECT_TRUE(SameBytes(ReadAt(path, 0, kEmptyLibrarySize), index.Build()));
    EXPECT_TRUE(SameBytes(ReadAt(path, row.size, packed.size() + 1), packed));

    EXPECT_RUN(dir.Run({"LIST"}),
               kBanner + ListingText({{1, "SPIDER", row.start, 263, 11138,
                                       ByteSum(picture)}},
                                     "0.02"),
               0);
    EXPECT_RUN(dir.Run({"EXTRACT", "spider"}),
               kBanner + Lines({"Extracted to SPIDER.OUT"}), 0);
    EXPECT_TRUE(FileHolds(dir.Path("SPIDER.OUT"), picture));
    EXPECT_EQ(SizeOf(path), row.size + packed.size());
  }
}

// An appending ADD copies the library aside, and the copy keeps its holes:
// a library that ends in a hole of 256 MiB takes a few blocks on the disk
// after the ADD as before it, not 256 MiB of written zeros (the system's
// copy where it shares or skips holes; the portable path leaves pieces of
// zeros unwritten).
TEST(LargeLibrary, AnAppendingAddKeepsTheLibrarysHoles) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("holes are asked for through POSIX");
  LibraryDir dir;
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(9));
  const Bytes prefix = builder.Build();
  const std::uint64_t size = prefix.size() + (std::uint64_t{256} << 20);
  VORLAK_WRITE_SPARSE_OR_SKIP(dir, prefix, size);
  dir.Write("WOLF.DAT", SingleValuePicture(4));
  EXPECT_RUN(dir.Run({"ADD", "WOLF.DAT"}), kBanner + Lines({"Adding WOLF"}), 0);
  struct stat info;
  ASSERT_EQ(stat(dir.Path("resource.002").c_str(), &info), 0);
  EXPECT_GT(static_cast<std::uint64_t>(info.st_size), size);
  // Some blocks for the index, the entries and the new picture; the hole's
  // 256 MiB would be 524,288 blocks of 512 bytes.
  EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks), std::uint64_t{4096})
      << info.st_blocks << " blocks of 512 bytes: the hole was written";
}

}  // namespace
}  // namespace vorlak
