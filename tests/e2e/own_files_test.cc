// A run acts only on the files it made and still holds: the name it builds
// a change under belongs to its library alone, whatever links lead there; a
// library name that leads nowhere, or to one of the program's own files,
// stops a run before it makes or changes anything; and a picture file that
// is one of the run's temporaries is never taken for a picture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "expected_output.h"
#include "shared_fixtures.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;

// One command in one folder.
struct FolderRun {
  std::string folder;
  Args args;
};

// Starts every run at once and waits for all of them.
std::vector<RunResult> RunAtOnce(const std::vector<FolderRun>& runs) {
  std::vector<RunResult> results(runs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    threads.emplace_back([&runs, &results, i] {
      results[i] = RunVorlak(runs[i].folder, runs[i].args);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return results;
}

// The library of `folder` holds `pictures`, each extracting byte for byte,
// and lists none of `others`.
void ExpectHolds(const std::string& folder,
                 const std::map<std::string, Bytes>& pictures,
                 const std::map<std::string, Bytes>& others) {
  RunResult listing = RunVorlak(folder, {"LIST"});
  EXPECT_EQ(listing.status, 0);
  for (const auto& [name, picture] : pictures) {
    SCOPED_TRACE(name);
    EXPECT_NE(listing.out.find(" " + name + " "), Bytes::npos)
        << "not listed: " << listing.out;
    EXPECT_RUN(RunVorlak(folder, {"EXTRACT", name}),
               kBanner + Lines({"Extracted to " + name + ".OUT"}), 0);
    EXPECT_TRUE(FileHolds(folder + "/" + name + ".OUT", picture));
  }
  for (const auto& [name, picture] : others) {
    EXPECT_EQ(listing.out.find(" " + name + " "), Bytes::npos)
        << "the other library's " << name << " is listed: " << listing.out;
  }
}

// Two libraries whose files lie in one folder, each reached through a link
// from a folder of its own, and changed at once: each change is built
// under a name of its own library's (a.002.tmp, b.002.tmp), so that every
// picture that a run reports stored is in its own library and in no other,
// also while a first run makes the folder's own library.
TEST(OwnFiles, LibrariesLinkedIntoOneFolderKeepTheirOwnPictures) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the links are made through POSIX");
  LibraryDir dir;
  for (const char* folder : {"L", "X", "Y"}) {
    dir.MakeDirectory(folder);
  }
  dir.Write("L/a.002", EmptyLibrary());
  dir.Write("L/b.002", EmptyLibrary());
  ASSERT_EQ(symlink("../L/a.002", dir.Path("X/resource.002").c_str()), 0);
  ASSERT_EQ(symlink("../L/b.002", dir.Path("Y/resource.002").c_str()), 0);
  std::map<std::string, std::map<std::string, Bytes>> stored;
  const int kRounds = 12;
  std::uint32_t seed = 700;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::vector<FolderRun> runs;
    std::vector<Bytes> expected;
    for (const char* folder : {"X", "Y"}) {
      std::string name = std::string(folder) + std::to_string(round);
      Bytes picture = MixedPicture(seed++);
      dir.Write(std::string(folder) + "/" + name + ".PIC", picture);
      stored[folder][name] = picture;
      runs.push_back({dir.Path(folder), {"ADD", name + ".PIC"}});
      expected.push_back(kBanner + Lines({"Adding " + name}));
    }
    // The folder's own library: made by the first of these runs.
    runs.push_back({dir.Path("L"), {"LIST"}});
    expected.push_back(kBanner + ListingText({}, "NAN"));
    std::vector<RunResult> results = RunAtOnce(runs);
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(runs[i].folder + " " + runs[i].args[0]);
      EXPECT_EQ(results[i].status, 0);
      EXPECT_EQ(results[i].out, expected[i]);
    }
  }
  ExpectHolds(dir.Path("X"), stored["X"], stored["Y"]);
  ExpectHolds(dir.Path("Y"), stored["Y"], stored["X"]);
  EXPECT_TRUE(FileHolds(dir.Path("L/resource.002"), EmptyLibrary()));
  EXPECT_EQ(ListDirectory(dir.Path("L")),
            (std::vector<std::string>{"a.002", "b.002", "resource.002"}));
}

// A library name that is a symbolic link leading nowhere (its target moved,
// deleted or on a disk that is not there) stops every run at once with
// error 3, "path not found", and nothing is made: no library under the
// link's target, no resource.tmp. Each run is given ten seconds before it
// is killed, so that one that turns for ever fails the case.
TEST(OwnFiles, ALibraryLinkThatLeadsNowhereStopsEveryRunWith3) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the links are made through POSIX");
  VorlakBinary limited = BinaryUnderTest();
  limited.prefix.insert(limited.prefix.begin(),
                        {"timeout", "-s", "KILL", "10"});
  for (const char* target : {"gone.002", "../gone/resource.002"}) {
    SCOPED_TRACE(target);
    LibraryDir dir;
    dir.Write("SPIDER.DAT", MixedPicture(1));
    ASSERT_EQ(symlink(target, dir.Path("resource.002").c_str()), 0);
    const FileTree before = dir.Tree();
    for (const Args& args :
         {Args{"LIST"}, Args{"ADD", "SPIDER.DAT"}, Args{"DEL", "SPIDER"},
          Args{"EXTRACT", "spider"}, Args{"SHOW"}, Args{}}) {
      SCOPED_TRACE(args.empty() ? "no command" : args[0]);
      EXPECT_RUN(RunVorlak(limited, dir.dir().path(), args), ErrorLine(3), 3);
      EXPECT_EQ(dir.Tree(), before);
    }
  }
}

// A library whose file is one of the program's own (resource.bak, a
// temporary name: resource.tmp or any name ending ".tmp") would be erased,
// emptied or renamed under the library by a change: a change stops with 5
// before anything changes, and reading it goes on.
TEST(OwnFiles, ALibraryThatIsOneOfTheProgramsOwnFilesIsNeverChanged) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the links are made through POSIX");
  const Bytes library = TwoEntries().Build();
  for (const char* target : {"resource.tmp", "resource.bak", "lib.TMP"}) {
    SCOPED_TRACE(target);
    LibraryDir dir;
    dir.Write(target, library);
    dir.Write("WOLF.DAT", MixedPicture(2));
    dir.Write("SPIDER.DAT", MixedPicture(3));
    ASSERT_EQ(symlink(target, dir.Path("resource.002").c_str()), 0);
    const FileTree before = dir.Tree();
    for (const Args& args : {Args{"ADD", "WOLF.DAT"}, Args{"ADD", "SPIDER.DAT"},
                             Args{"DEL", "SPIDER"}}) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      EXPECT_RUN(dir.Run(args), ErrorLine(5), 5);
      EXPECT_EQ(dir.Tree(), before);
    }
    EXPECT_RUN(dir.Run({"LIST"}),
               kBanner + ListingText(ListedEntries(TwoEntries()), "0.52"), 0);
  }
}

// A picture file that is one of the run's temporaries (resource.tmp, which
// a change empties before the picture is read) is no picture: ADD refuses
// it as not found, whether it would replace an entry or add one, and
// nothing changes, the file included.
TEST(OwnFiles, APictureThatIsTheRunsTemporaryIsNotFound) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the link is made through POSIX");
  struct Case {
    const char* what;
    const char* argument;  // what ADD is given
    const char* shown;     // and the name its message shows
    bool stored;           // RESOURCE is in the library already
  };
  const Case kCases[] = {
      {"resource.tmp, its entry stored", "resource.tmp", "RESOURCE.TMP", true},
      {"resource.tmp, a new entry", "resource.tmp", "RESOURCE.TMP", false},
      {"a link to resource.tmp", "pic.dat", "PIC.DAT", true},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryBuilder builder = TwoEntries();
    if (row.stored) {
      builder.AddPicture("RESOURCE", SingleValuePicture(6));
    }
    LibraryDir dir(builder.Build());
    dir.Write("resource.tmp", MixedPicture(5));
    if (std::string(row.argument) == "pic.dat") {
      ASSERT_EQ(symlink("resource.tmp", dir.Path("pic.dat").c_str()), 0);
    }
    const FileTree before = dir.Tree();
    EXPECT_RUN(dir.Run({"ADD", row.argument}),
               kBanner +
                   Lines({"File " + std::string(row.shown) + " not found."}) +
                   "\a\a",
               0);
    EXPECT_EQ(dir.Tree(), before);
  }
}

}  // namespace
}  // namespace vorlak
