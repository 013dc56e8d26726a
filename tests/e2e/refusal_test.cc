// The refusal of the graphics commands SHOW, SLIDESHOW and TOBMP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;

// Every row expects the same banner, refusal text and status 0, so letter case, extra arguments
// and whether the name is stored must not change the answer.
TEST(Refusal, AnswersTheThreeGraphicsWordsAlike) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(1));
  const Bytes with_spider = builder.Build();
  struct Case {
    const char* what;
    Bytes library;
    Args args;
  };
  const Case kCases[] = {
      {"SHOW", with_spider, {"SHOW"}},
      {"show a stored name", with_spider, {"show", "SPIDER"}},
      {"show a name not stored", EmptyLibrary(), {"show", "SPIDER"}},
      {"show a file name", with_spider, {"SHOW", "C:\\PICS\\SPIDER.DAT"}},
      {"Slideshow", with_spider, {"Slideshow"}},
      {"tobmp", with_spider, {"tobmp"}},
      {"TOBMP with a name", with_spider, {"TOBMP", "SPIDER"}},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    // A new folder for each row keeps one run's leftovers from reaching the next row's file list.
    LibraryDir dir(row.library);
    EXPECT_RUN(dir.Run(row.args), kBanner + RefusalText(), 0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), row.library));
    // The library must be the only file: a picture or backup written before the refusal would show
    // up here.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"resource.002"});
  }
}

}  // namespace
}  // namespace vorlak
