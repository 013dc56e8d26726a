// The library's name, resource.002, found in any case. On a POSIX file
// system a folder may hold it in several spellings: without the exact one,
// the first spelling in byte order is the library, for every command,
// whatever order the folder lists them in. Every change keeps the
// library's name as the folder spells it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expected_output.h"
#include "shared_fixtures.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Files = std::vector<std::string>;
using Args = std::vector<std::string>;

// The spellings of resource.002 in `dir` in the order the folder lists them
// (readdir, unsorted).
Files SpellingsInListingOrder(const std::string& dir) {
  Files names;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) {
    ADD_FAILURE() << "opendir " << dir << ": " << std::strerror(errno);
    return names;
  }
  while (const dirent* entry = readdir(folder)) {
    if (strcasecmp(entry->d_name, "resource.002") == 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(folder);
  return names;
}

// resource.002 with letter k of "resource" upper-cased where bit k of
// `upper` is set: 0 is the exact spelling and 255 RESOURCE.002, the first
// of them all in byte order.
std::string Spelling(unsigned upper) {
  std::string name = "resource.002";
  for (unsigned k = 0; k < 8; ++k) {
    if ((upper & (1u << k)) != 0) {
      name[k] = static_cast<char>(name[k] - 'a' + 'A');
    }
  }
  return name;
}

// A library of its own for each spelling: one picture named after it.
LibraryBuilder LibraryOf(unsigned upper) {
  char name[8];
  std::snprintf(name, sizeof name, "S%03u", upper);
  LibraryBuilder builder;
  builder.AddPicture(name,
                     SingleValuePicture(static_cast<std::uint8_t>(upper)));
  return builder;
}

// True when `name` is in `order` with a name before it and one after it.
bool ListedInBetween(const Files& order, const std::string& name) {
  auto at = std::find(order.begin(), order.end(), name);
  return at != order.end() && at != order.begin() && at + 1 != order.end();
}

std::string Joined(const Files& names) {
  std::string text;
  for (const std::string& name : names) {
    text += (text.empty() ? "" : " ") + name;
  }
  return text;
}

// Windows ignores case itself; on POSIX the host resolves the name.
TEST(LibraryName, AnUpperCaseLibraryOnDiskIsUsed) {
  const Bytes library = OneSpider().Build();
  LibraryDir dir;
  dir.Write("RESOURCE.002", library);
  EXPECT_RUN(dir.Run({"LIST"}),
             kBanner + ListingText(ListedEntries(OneSpider()), "0.02"), 0);
  EXPECT_TRUE(FileHolds(dir.Path("RESOURCE.002"), library));
  EXPECT_EQ(dir.Files(), Files{"RESOURCE.002"});

  // An ADD appends to that same file; no second library appears.
  dir.Write("CASTLE.DAT", SingleValuePicture(3));
  EXPECT_RUN(dir.Run({"ADD", "castle.dat"}), kBanner + Lines({"Adding CASTLE"}),
             0);
  LibraryBuilder after = OneSpider();
  after.AddPicture("CASTLE", SingleValuePicture(3));
  EXPECT_TRUE(FileHolds(dir.Path("RESOURCE.002"), after.Build()));
  EXPECT_EQ(dir.Files(), (Files{"CASTLE.DAT", "RESOURCE.002"}));
}

// A rebuilt library keeps the name the old one had, spelled as it was:
// every change is published under the library's own name.
TEST(LibraryName, AnUpperCaseLibraryKeepsItsNameThroughARebuild) {
  LibraryBuilder after;
  after.AddPicture("CASTLE", SingleValuePicture(2));
  LibraryDir dir;
  dir.Write("RESOURCE.002", TwoEntries().Build());
  EXPECT_RUN(dir.Run({"DEL", "spider"}), kBanner + Lines({"SPIDER deleted."}),
             0);
  EXPECT_EQ(dir.Files(), (Files{"RESOURCE.002", "resource.bak"}));
  EXPECT_TRUE(FileHolds(dir.Path("RESOURCE.002"), after.Build()));
  EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), TwoEntries().Build()));
}

TEST(LibraryName, OfTwoSpellingsWithoutTheExactOneTheFirstInByteOrderIsUsed) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("a Windows folder holds one spelling");
  // 'E' (69) comes before 'e' (101): RESOURCE.002 before Resource.002.
  LibraryBuilder first;
  first.AddPicture("FIRST", SingleValuePicture(1));
  LibraryBuilder second;
  second.AddPicture("SECOND", SingleValuePicture(2));
  struct Case {
    const char* what;
    bool first_written_first;
  };
  const Case kCases[] = {
      {"RESOURCE.002 written first", true},
      {"Resource.002 written first", false},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    if (row.first_written_first) {
      dir.Write("RESOURCE.002", first.Build());
      dir.Write("Resource.002", second.Build());
    } else {
      dir.Write("Resource.002", second.Build());
      dir.Write("RESOURCE.002", first.Build());
    }
    EXPECT_RUN(dir.Run({"LIST"}),
               kBanner + ListingText(ListedEntries(first), "0.02"), 0);
    dir.Write("CASTLE.DAT", SingleValuePicture(3));
    EXPECT_RUN(dir.Run({"ADD", "castle.dat"}),
               kBanner + Lines({"Adding CASTLE"}), 0);
    LibraryBuilder after = first;
    after.AddPicture("CASTLE", SingleValuePicture(3));
    EXPECT_TRUE(FileHolds(dir.Path("RESOURCE.002"), after.Build()));
    EXPECT_TRUE(FileHolds(dir.Path("Resource.002"), second.Build()));
    EXPECT_EQ(dir.Files(),
              (Files{"CASTLE.DAT", "RESOURCE.002", "Resource.002"}));
  }
}

// Nor does the order in which the folder lists them decide. The first
// spelling in byte order must be listed neither first nor last, or a host
// that took the first or the last match in listing order would pass. That
// order is the file system's: ext4 lists by a hash seeded per file system,
// tmpfs in the order of creation. So the case writes RESOURCE.002 among
// other spellings, adds more until its folder lists RESOURCE.002 in
// between, and checks that it does.
TEST(LibraryName, OfManySpellingsTheFirstInByteOrderIsUsedWhereverListed) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("a Windows folder holds one spelling");
  constexpr unsigned kFirst = 255;
  constexpr std::size_t kAtLeast = 8;
  LibraryDir dir;
  dir.Write("CASTLE.DAT", SingleValuePicture(3));
  std::vector<unsigned> written;
  const auto write = [&](unsigned upper) {
    dir.Write(Spelling(upper), LibraryOf(upper).Build());
    written.push_back(upper);
  };
  for (unsigned upper = 1; upper <= 3; ++upper) {
    write(upper);
  }
  write(kFirst);
  for (unsigned upper = 4;
       upper < kFirst &&
       (written.size() < kAtLeast ||
        !ListedInBetween(SpellingsInListingOrder(dir.dir().path()),
                         Spelling(kFirst)));
       ++upper) {
    write(upper);
  }
  const Files order = SpellingsInListingOrder(dir.dir().path());
  ASSERT_TRUE(ListedInBetween(order, Spelling(kFirst)))
      << "the folder lists " << Spelling(kFirst) << " first or last among "
      << order.size() << " spellings, so this case cannot tell the byte "
      << "order from the listing order: " << Joined(order);

  EXPECT_RUN(dir.Run({"LIST"}),
             kBanner + ListingText(ListedEntries(LibraryOf(kFirst)), "0.02"),
             0);
  EXPECT_RUN(dir.Run({"ADD", "castle.dat"}), kBanner + Lines({"Adding CASTLE"}),
             0);
  LibraryBuilder after = LibraryOf(kFirst);
  after.AddPicture("CASTLE", SingleValuePicture(3));
  EXPECT_TRUE(FileHolds(dir.Path(Spelling(kFirst)), after.Build()));
  Files names = {"CASTLE.DAT"};
  for (unsigned upper : written) {
    names.push_back(Spelling(upper));
    if (upper != kFirst) {
      EXPECT_TRUE(
          FileHolds(dir.Path(Spelling(upper)), LibraryOf(upper).Build()))
          << Spelling(upper);
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(dir.Files(), names);
}

// A library reached through a symbolic link (a work folder whose
// resource.002 points into the game's folder, or at another name beside
// it) stays one library: every change is built beside the file the link
// points to and renamed over it, so the link stays a link and the library
// it points to holds the changes; resource.bak is made where it always is,
// beside the link.
TEST(LibraryName, ALibraryReachedThroughALinkStaysOneLibrary) {
  struct Case {
    const char* what;
    const char* target;  // the link's text, seen from the work folder
    const char* real;    // the library's file, from the test's folder
  };
  const Case kCases[] = {
      {"a link into another folder", "../game/resource.002",
       "game/resource.002"},
      {"a link to a name beside it", "library.real", "work/library.real"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    dir.MakeDirectory("game");
    dir.MakeDirectory("work");
    dir.Write(row.real, TwoEntries().Build());
    dir.Write("work/WOLF.DAT", SingleValuePicture(4));
    const std::string work = dir.Path("work");
    const std::string link = dir.Path("work/resource.002");
    ASSERT_EQ(symlink(row.target, link.c_str()), 0);

    EXPECT_RUN(RunVorlak(work, {"ADD", "WOLF.DAT"}),
               kBanner + Lines({"Adding WOLF"}), 0);
    EXPECT_RUN(RunVorlak(work, {"DEL", "SPIDER"}),
               kBanner + Lines({"SPIDER deleted."}), 0);
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
    LibraryBuilder before = TwoEntries();
    before.AddPicture("WOLF", SingleValuePicture(4));
    LibraryBuilder after;
    after.AddPicture("CASTLE", SingleValuePicture(2))
        .AddPicture("WOLF", SingleValuePicture(4));
    EXPECT_TRUE(FileHolds(dir.Path(row.real), after.Build()));
    EXPECT_TRUE(FileHolds(dir.Path("work/resource.bak"), before.Build()));
    EXPECT_FALSE(dir.Exists("work/resource.tmp"));
    EXPECT_FALSE(dir.Exists("game/resource.tmp"));
    // And through the link, every command sees that library.
    EXPECT_RUN(RunVorlak(work, {"LIST"}),
               kBanner + ListingText(ListedEntries(after), "0.02"), 0);
  }
}

// A change through a link is written beside the file it points to, by that
// file's full name; where that name is longer than the file system is
// handed (79 characters), the change stops with 32974 before anything is
// changed, while the commands that only read go on.
TEST(LibraryName, AChangeThroughALinkToAVeryLongNameStopsWith32974) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the link is made and read through POSIX");
  LibraryDir dir;
  const std::string deep = "game/" + std::string(80, 'g');
  dir.MakeDirectory("work");
  dir.Place(deep + "/resource.002", TwoEntries().Build());
  dir.Write("work/WOLF.DAT", SingleValuePicture(4));
  const std::string work = dir.Path("work");
  ASSERT_EQ(symlink(dir.Path(deep + "/resource.002").c_str(),
                    dir.Path("work/resource.002").c_str()),
            0);
  const FileTree before = dir.Tree();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ADD", "WOLF.DAT"},
        std::vector<std::string>{"DEL", "SPIDER"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_RUN(RunVorlak(work, args), ErrorLine(32974), 206);
    EXPECT_EQ(dir.Tree(), before);
  }
  EXPECT_RUN(RunVorlak(work, {"LIST"}),
             kBanner + ListingText(ListedEntries(TwoEntries()), "0.52"), 0);
}

// A change through a link into another folder is built there, but the
// backup copy (where links are refused) is made under the current folder's
// resource.tmp: a full copy that a killed run left there is taken over by
// the next change of that library, an appending ADD included, while a
// user's file of another spelling stays.
TEST(LibraryName, AChangeThroughALinkTakesOverTheCurrentFoldersLeftover) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the link is made through POSIX");
  for (const Args& args : {Args{"ADD", "WOLF.DAT"}, Args{"DEL", "SPIDER"}}) {
    SCOPED_TRACE(args[0]);
    LibraryDir dir;
    dir.MakeDirectory("work");
    dir.Place("game/resource.002", TwoEntries().Build());
    dir.Write("work/WOLF.DAT", SingleValuePicture(4));
    dir.Write("work/resource.tmp", TwoEntries().Build());
    dir.Write("work/Resource.TMP", "the user's own");
    ASSERT_EQ(
        symlink("../game/resource.002", dir.Path("work/resource.002").c_str()),
        0);
    RunResult result = RunVorlak(dir.Path("work"), args);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_FALSE(dir.Exists("work/resource.tmp"));
    EXPECT_TRUE(FileHolds(dir.Path("work/Resource.TMP"), "the user's own"));
    EXPECT_FALSE(dir.Exists("game/resource.tmp"));
  }
}

// The name a change through a link is built under, the target's folder and
// the temporary's name, is handed on in full up to 79 characters: a target
// folder whose path, with its '/', is 67 characters long leaves room for
// "resource.tmp" and works; one of 68 stops with 32974, nothing changed.
TEST(LibraryName, AChangeThroughALinkWorksUpTo79CharactersOfItsTemporary) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the link is made and read through POSIX");
  for (std::size_t folder_length : {std::size_t{67}, std::size_t{68}}) {
    SCOPED_TRACE(folder_length);
    LibraryDir dir;
    char* real = realpath(dir.dir().path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string base = std::string(real) + "/";
    std::free(real);
    if (base.size() + 2 > folder_length) {
      GTEST_SKIP() << "the temporary folder's path is too long: " << base;
    }
    // A folder below the test's own, named so that its path with its '/'
    // has `folder_length` characters.
    const std::string game(folder_length - base.size() - 1, 'g');
    dir.MakeDirectory("work");
    dir.Place(game + "/resource.002", TwoEntries().Build());
    dir.Write("work/WOLF.DAT", SingleValuePicture(4));
    ASSERT_EQ(symlink((base + game + "/resource.002").c_str(),
                      dir.Path("work/resource.002").c_str()),
              0);
    ASSERT_EQ((base + game + "/").size(), folder_length);
    const FileTree before = dir.Tree();
    RunResult result = RunVorlak(dir.Path("work"), {"ADD", "WOLF.DAT"});
    if (folder_length + sizeof "resource.tmp" - 1 <= 79) {
      EXPECT_EQ(result.out, kBanner + Lines({"Adding WOLF"}));
      EXPECT_EQ(result.status, 0);
    } else {
      EXPECT_EQ(result.out, ErrorLine(32974));
      EXPECT_EQ(result.status, 206);
      EXPECT_EQ(dir.Tree(), before);
    }
    EXPECT_FALSE(dir.Exists(game + "/resource.tmp"));
  }
}

// A link to another name in the current folder is changed there by that
// name alone, however long the folder's own path: in a folder whose
// absolute path is 70 characters, DEL through resource.002 -> lib.dat
// works, and the link stays.
TEST(LibraryName, ALinkBesideItWorksInAFolderOfALongPath) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("the link is made through POSIX");
  LibraryDir dir;
  char* real = realpath(dir.dir().path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string base = std::string(real) + "/";
  std::free(real);
  if (base.size() >= 70) {
    GTEST_SKIP() << "the temporary folder's path is too long: " << base;
  }
  const std::string work(70 - base.size(), 'w');
  dir.MakeDirectory(work);
  ASSERT_EQ((base + work).size(), 70u);
  dir.Write(work + "/lib.dat", TwoEntries().Build());
  ASSERT_EQ(symlink("lib.dat", dir.Path(work + "/resource.002").c_str()), 0);
  EXPECT_RUN(RunVorlak(dir.Path(work), {"DEL", "SPIDER"}),
             kBanner + Lines({"SPIDER deleted."}), 0);
  struct stat info;
  ASSERT_EQ(lstat(dir.Path(work + "/resource.002").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  LibraryBuilder after;
  after.AddPicture("CASTLE", SingleValuePicture(2));
  EXPECT_TRUE(FileHolds(dir.Path(work + "/lib.dat"), after.Build()));
  EXPECT_FALSE(dir.Exists(work + "/lib.dat.tmp"));
}

}  // namespace
}  // namespace vorlak
