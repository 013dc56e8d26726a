// Standard output that is a character device gets the text of each output
// statement when the statement ends, not in blocks: so a device that takes
// nothing stops the run at the banner, before the command changes a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Files = std::vector<std::string>;

TEST(StandardOutput, AFullCharacterDeviceStopsAddAtTheBanner) {
  LibraryBuilder library;
  library.AddPicture("SPIDER", SingleValuePicture(1))
      .AddPicture("CASTLE", SingleValuePicture(2));
  LibraryBuilder old_backup;
  old_backup.AddPicture("DRAGON", SingleValuePicture(3));
  // /dev/full is a character device under Wine as well. A stored name would
  // rebuild the library through resource.bak, a new one append to it; either
  // shows when the banner was not refused at once.
  for (const char* picture : {"SPIDER.DAT", "EAGLE.DAT"}) {
    SCOPED_TRACE(picture);
    LibraryDir dir(library.Build());
    dir.Write("resource.bak", old_backup.Build());
    dir.Write(picture, PatternPicture(4));
    RunOptions options;
    options.stdout_path = "/dev/full";
    RunResult result = dir.Run({"ADD", picture}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library.Build()));
    EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), old_backup.Build()));
    EXPECT_EQ(dir.Files(), (Files{picture, "resource.002", "resource.bak"}));
  }
}

}  // namespace
}  // namespace vorlak
