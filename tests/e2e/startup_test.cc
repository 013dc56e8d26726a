// Start-up: the library sought, created where it is missing, and the
// fatal stops of a library that cannot be used.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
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

// Makes a socket at `path`; false where that cannot be done.
bool MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  bool made = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address),
                              sizeof address) == 0;
  if (fd >= 0) {
    close(fd);
  }
  return made;
}

// Something under the library's name that is not a file stops every run at
// once with error 5: it is never read (a FIFO would block the run, and with
// it every other run of the folder, for ever) and never replaced. Each run
// is given a minute before it is killed, so that one that blocks fails the
// case instead of hanging the suite.
TEST(StartUp, ALibraryThatIsNotAFileStopsEveryRunAtOnceWithError5) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("FIFOs, sockets and device nodes are POSIX's");
  struct Case {
    const char* what;
    mode_t mode;  // 0: a socket
  };
  const Case kCases[] = {
      {"a FIFO", S_IFIFO | 0666},
      {"a socket", 0},
      {"a character device (the null device's numbers)", S_IFCHR | 0666},
  };
  VorlakBinary limited = BinaryUnderTest();
  limited.prefix.insert(limited.prefix.begin(),
                        {"timeout", "-s", "KILL", "60"});
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    dir.Write("SPIDER.DAT", Bytes(11138, 'a'));
    const std::string library = dir.Path("resource.002");
    bool made = row.mode == 0
                    ? MakeSocket(library)
                    : mknod(library.c_str(), row.mode,
                            S_ISCHR(row.mode) ? makedev(1, 3) : 0) == 0;
    if (!made) {
      GTEST_SKIP() << "cannot make " << row.what << " here";
    }
    for (const Args& args :
         {Args{"LIST"}, Args{"ADD", "SPIDER.DAT"}, Args{"DEL", "SPIDER"},
          Args{"EXTRACT", "a"}, Args{}}) {
      SCOPED_TRACE(args.empty() ? "no command" : args[0]);
      EXPECT_RUN(RunVorlak(limited, dir.dir().path(), args), ErrorLine(5), 5);
      struct stat info;
      ASSERT_EQ(lstat(library.c_str(), &info), 0);
      EXPECT_NE(info.st_mode & S_IFMT, static_cast<mode_t>(S_IFREG));
      EXPECT_EQ(dir.Files(),
                (std::vector<std::string>{"SPIDER.DAT", "resource.002"}));
    }
  }
}

}  // namespace
}  // namespace vorlak
