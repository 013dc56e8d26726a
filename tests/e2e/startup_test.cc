// Start-up: the library sought, created where it is missing, and the
// fatal stops of a library that cannot be used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "shared_fixtures.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;

TEST(StartUp, NoArgumentsInAnEmptyDirectoryCreatesTheEmptyLibrary) {
  LibraryDir dir;
  EXPECT_RUN(dir.Run({}), kBanner + UsageText(), 0);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"resource.002"});
}

TEST(StartUp, EveryCommandCreatesAMissingLibraryFirst) {
  const Args kCommands[] = {{"LIST"}, {"ADD"}, {"DEL", "SPIDER"}, {"SHOW"}};
  for (const Args& args : kCommands) {
    SCOPED_TRACE(args[0]);
    LibraryDir dir;
    RunResult result = dir.Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
  }
}

TEST(StartUp, ALibraryShorterThanItsIndexStopsWithError100) {
  const Bytes library = OneSpider().Build();
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2849}}) {
    for (const Args& args : {Args{}, Args{"LIST"}, Args{"DEL", "SPIDER"}}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", " +
                   std::to_string(args.size()) + " arguments");
      LibraryDir dir(library);
      dir.TruncateLibrary(size);
      // Only the error line: no banner, no line end.
      EXPECT_RUN(dir.Run(args), ErrorLine(100), 100);
      EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library.substr(0, size)));
      EXPECT_EQ(dir.Files(), std::vector<std::string>{"resource.002"});
    }
  }
}

TEST(StartUp, ADirectoryNamedLikeTheLibraryStopsWithError5) {
  LibraryDir dir;
  dir.MakeDirectory("resource.002");
  EXPECT_RUN(dir.Run({"LIST"}), ErrorLine(5), 5);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"resource.002"});
}

}  // namespace
}  // namespace vorlak
