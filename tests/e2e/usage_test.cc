// The usage text, for no command word and for an unknown one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;

// An unknown word is no error: the status stays 0 and the library keeps its bytes, whether or not
// an argument follows the word.
TEST(Usage, IsPrintedForNoWordAndForAnUnknownOne) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(1));
  const Bytes library = builder.Build();
  for (const Args& args : {Args{}, Args{"HELP"}, Args{"help", "SPIDER"}}) {
    // The sizes 0, 1 and 2 are enough to tell the three rows apart in a failure message.
    SCOPED_TRACE(args.size());
    LibraryDir dir(library);
    EXPECT_RUN(dir.Run(args), kBanner + UsageText(), 0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  }
}

TEST(Usage, IsPrintedForAnEmptyWord) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY(
      "an empty argv element reaches the program as an empty word only on "
      "POSIX; Wine would pass the two quotes");
  LibraryDir dir(EmptyLibrary());
  EXPECT_RUN(dir.Run({""}), kBanner + UsageText(), 0);
  // The empty word still counts as the command: LIST in second place must not be run in its stead.
  EXPECT_RUN(dir.Run({"", "LIST"}), kBanner + UsageText(), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
}

}  // namespace
}  // namespace vorlak
