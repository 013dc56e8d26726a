// A picture file beyond 4 GiB: its size is taken in full, not cut to 32
// bits, so a file whose cut size would be the picture size is a bad size.
// The file is sparse, so that the case does not fill the disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "expected_output.h"
#include "sparse_file.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Files = std::vector<std::string>;

TEST(LargePicture, ElevenThousandBytesBeyond4GiBAreABadSize) {
  // Cut to 32 bits, the size of this picture would be the right one.
  const std::uint64_t size = 4 * kGiB + 11138;
  LibraryDir dir(EmptyLibrary());
  std::string why_not =
      WriteSparse(dir.dir().path(), dir.Path("BIG.PIC"), "", size);
  if (!why_not.empty()) {
    GTEST_SKIP() << "no sparse picture of " << size
                 << " bytes here: " << why_not;
  }
  EXPECT_RUN(dir.Run({"ADD", "big.pic"}),
             kBanner + Lines({"File is bad size."}) + "\a\a", 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
  EXPECT_EQ(SizeOf(dir.Path("BIG.PIC")), size);
  EXPECT_EQ(dir.Files(), (Files{"BIG.PIC", "resource.002"}));
}

}  // namespace
}  // namespace vorlak
