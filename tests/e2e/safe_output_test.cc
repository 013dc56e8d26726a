// EXTRACT writes its file in the current folder and nowhere else: every
// '/', '\' and ':' of the stored name becomes '_', and a symbolic link of
// the output's name is replaced, never written through. What an open for
// writing refuses (a read-only file, a directory) still stops the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "expected_output.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Files = std::vector<std::string>;

// Every path under `root`, relative to it and sorted: folders end in "/",
// symbolic links in "@" (their targets are not followed).
void CollectTree(const std::string& root, const std::string& prefix,
                 Files& into) {
  for (const std::string& name : ListDirectory(root + "/" + prefix)) {
    std::string relative = prefix + name;
    struct stat info;
    if (lstat((root + "/" + relative).c_str(), &info) != 0) {
      into.push_back(relative + "?");
    } else if (S_ISLNK(info.st_mode)) {
      into.push_back(relative + "@");
    } else if (S_ISDIR(info.st_mode)) {
      into.push_back(relative + "/");
      CollectTree(root, relative + "/", into);
    } else {
      into.push_back(relative);
    }
  }
}

Files Sorted(Files files) {
  std::sort(files.begin(), files.end());
  return files;
}

Files Tree(const std::string& root) {
  Files tree;
  CollectTree(root, "", tree);
  return Sorted(tree);
}

Bytes OneSpiderLibrary() {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", PatternPicture(5));
  return builder.Build();
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A name of the program's (Latin-1) as the Linux side spells it for the
// binary under test: as it is, or in UTF-8 for a Windows binary, since
// Wine reads the command line and writes file names in UTF-8 there.
std::string Typed(std::string_view latin1) {
  if (!RunningWindowsBinary()) {
    return std::string(latin1);
  }
  std::string utf8;
  for (char c : latin1) {
    unsigned byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

TEST(SafeOutput, EveryStoredNameIsWrittenInTheCurrentFolder) {
  // The library sits two folders down, in a/b, so that a name that climbs
  // out would land in the case's own folder, where the tree shows it.
  struct Case {
    const char* what;
    const char* stored;
    const char* argument;
    const char* written;
  };
  const Case kCases[] = {
      {"an absolute name", "/TMP/PIC", "/tmp/pic", "_TMP_PIC.OUT"},
      {"two folders up with '\\'", "..\\..\\EV", "..\\..\\ev", ".._.._EV.OUT"},
      {"two folders up with '/'", "../../EV", "../../ev", ".._.._EV.OUT"},
      {"one folder up", "..\\EV", "..\\ev", ".._EV.OUT"},
      {"the root of the drive", "\\EV", "\\ev", "_EV.OUT"},
      {"a drive", "C:EV", "c:ev", "C_EV.OUT"},
      {"a drive and its root", "C:\\EV", "c:\\ev", "C__EV.OUT"},
      {"a folder that exists here", "SUB/EV", "sub/ev", "SUB_EV.OUT"},
      {"all three", "A:B\\C/D", "a:b\\c/d", "A_B_C_D.OUT"},
      {"'..' alone is a name like any other", "..", "..", "...OUT"},
      {"a plain name is unchanged", "SPIDER", "spider", "SPIDER.OUT"},
      {"a full stop is kept", "MY.PIC", "my.pic", "MY.PIC.OUT"},
  };
  const Bytes picture = PatternPicture(3);
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryBuilder builder;
    builder.AddPicture(row.stored, picture);
    const Bytes library = builder.Build();
    LibraryDir dir;
    dir.MakeDirectory("a");
    dir.MakeDirectory("a/b");
    dir.MakeDirectory("a/b/SUB");
    dir.Write("a/b/resource.002", library);
    EXPECT_RUN(RunVorlak(dir.Path("a/b"), {"EXTRACT", row.argument}),
               kBanner + Lines({"Extracted to " + std::string(row.written)}),
               0);
    EXPECT_TRUE(
        FileHolds(dir.Path("a/b/" + std::string(row.written)), picture));
    EXPECT_TRUE(FileHolds(dir.Path("a/b/resource.002"), library));
    EXPECT_EQ(Tree(dir.dir().path()),
              Sorted({"a/", "a/b/", "a/b/SUB/",
                      "a/b/" + std::string(row.written), "a/b/resource.002"}));
  }
}

// A name that Windows keeps for a device gets a '_' after it, whatever
// its case and whatever follows a full stop, on every host: the picture is
// written to a file, never to the console, the null device or a port, and
// the output has the same name on both hosts. The superscripts one, two
// and three of Latin-1 (0xB9, 0xB2, 0xB3) are digits of COM and LPT too.
TEST(SafeOutput, ADeviceNameOfWindowsIsWrittenToAFile) {
  struct Case {
    const char* stored;
    const char* written;
  };
  const Case kCases[] = {
      {"NUL", "NUL_.OUT"},         {"CON", "CON_.OUT"},
      {"AUX", "AUX_.OUT"},         {"PRN", "PRN_.OUT"},
      {"COM1", "COM1_.OUT"},       {"LPT9", "LPT9_.OUT"},
      {"COM0", "COM0_.OUT"},       {"CON.TXT", "CON_.TXT.OUT"},
      {"LPT1.X", "LPT1_.X.OUT"},   {"CONX", "CONX.OUT"},
      {"COM10", "COM10.OUT"},      {"LPTA", "LPTA.OUT"},
      {"COM\xB9", "COM\xB9_.OUT"}, {"LPT\xB2", "LPT\xB2_.OUT"},
      {"COM\xB3", "COM\xB3_.OUT"},
  };
  const Bytes picture = PatternPicture(4);
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.stored);
    LibraryBuilder builder;
    builder.AddPicture(row.stored, picture);
    LibraryDir dir(builder.Build());
    EXPECT_RUN(dir.Run({"EXTRACT", Typed(row.stored)}),
               kBanner + Lines({"Extracted to " + std::string(row.written)}),
               0);
    EXPECT_TRUE(FileHolds(dir.Path(Typed(row.written)), picture));
    EXPECT_EQ(dir.Files(), Sorted({Typed(row.written), "resource.002"}));
  }
}

// A FIFO or a device that has the output's name would take the data
// somewhere else than into a file of the folder: EXTRACT refuses it with
// error 5, prints no "Extracted to", and leaves it as it was.
TEST(SafeOutput, AFifoOrADeviceOfTheOutputsNameIsError5) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("FIFOs and device nodes are POSIX's");
  struct Case {
    const char* what;
    mode_t mode;
  };
  const Case kCases[] = {
      {"a FIFO", S_IFIFO | 0666},
      {"a character device (the null device's numbers)", S_IFCHR | 0666},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    const Bytes library = OneSpiderLibrary();
    LibraryDir dir(library);
    dev_t device = S_ISCHR(row.mode) ? makedev(1, 3) : 0;
    if (mknod(dir.Path("SPIDER.OUT").c_str(), row.mode, device) != 0) {
      GTEST_SKIP() << "cannot make " << row.what << " here";
    }
    EXPECT_RUN(dir.Run({"EXTRACT", "spider"}), kBanner + ErrorLine(5), 5);
    struct stat info;
    ASSERT_EQ(lstat(dir.Path("SPIDER.OUT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, row.mode & S_IFMT);
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  }
}

// A FIFO of the output's name is refused before it is opened: an open for
// writing (O_RDWR too) is seen by whatever holds the FIFO open for
// reading, and would wake a program waiting there. On Linux a reader sees
// POLLHUP once a writer has come and gone; after EXTRACT it sees none, and
// no data.
TEST(SafeOutput, AFifoOfTheOutputsNameIsNeverOpened) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("FIFOs are POSIX's");
#ifndef __linux__
  GTEST_SKIP() << "POLLHUP after a writer has gone is what Linux reports";
#else
  const Bytes library = OneSpiderLibrary();
  LibraryDir dir(library);
  const std::string fifo = dir.Path("SPIDER.OUT");
  if (mkfifo(fifo.c_str(), 0666) != 0) {
    GTEST_SKIP() << "cannot make a FIFO here";
  }
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto hung_up = [reader] {
    pollfd watch = {reader, POLLIN, 0};
    return poll(&watch, 1, 0) == 1 && (watch.revents & POLLHUP) != 0;
  };
  ASSERT_FALSE(hung_up()) << "no writer has come yet";
  EXPECT_RUN(dir.Run({"EXTRACT", "spider"}), kBanner + ErrorLine(5), 5);
  EXPECT_FALSE(hung_up()) << "EXTRACT opened the FIFO";
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0) << "EXTRACT wrote into the FIFO";
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  // The control: a writer that comes and goes is seen.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  close(writer);
  EXPECT_TRUE(hung_up()) << "this reader would not have seen an open";
  close(reader);
#endif
}

TEST(SafeOutput, APictureAddedByItsAbsolutePathComesBackHere) {
  // '/' separates nothing for ADD, so the entry name is the first 8
  // characters of the upper-cased absolute path, such as /TMP/VOR.
  LibraryDir dir;
  dir.MakeDirectory("work");
  const std::string path = dir.Path("P");
  std::string name;
  for (char c : path.substr(0, 8)) {
    name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  if (name.size() < 8 || name.find_first_of(".:\\") != std::string::npos) {
    GTEST_SKIP() << "the temporary folder " << path
                 << " does not begin with 8 characters of plain names";
  }
  std::string written = name + ".OUT";
  std::replace(written.begin(), written.end(), '/', '_');
  const Bytes picture = MixedPicture(4);
  dir.Write("P", picture);
  EXPECT_RUN(RunVorlak(dir.Path("work"), {"ADD", path}),
             kBanner + Lines({"Adding " + name}), 0);
  EXPECT_RUN(RunVorlak(dir.Path("work"), {"EXTRACT", name}),
             kBanner + Lines({"Extracted to " + written}), 0);
  EXPECT_TRUE(FileHolds(dir.Path("work/" + written), picture));
  EXPECT_EQ(Tree(dir.dir().path()),
            Sorted({"P", "work/", "work/" + written, "work/resource.002"}));
}

TEST(SafeOutput, ALinkOfTheOutputsNameIsReplacedAndItsTargetKept) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY(
      "symbolic links are reparse points on Windows, which its host does not "
      "replace");
  // The library is in work/; what the links point at is in outside/.
  struct Case {
    const char* what;
    const char* link;    // the name of the link in work/
    const char* target;  // relative to outside/, or "" for outside/ itself
    bool absolute;
  };
  const Case kCases[] = {
      {"a link to a file outside", "SPIDER.OUT", "target", true},
      {"a relative link to a file outside", "SPIDER.OUT", "target", false},
      {"a link to a link to a file", "SPIDER.OUT", "link", true},
      {"a dangling link", "SPIDER.OUT", "missing", true},
      {"a dangling link into a missing folder", "SPIDER.OUT", "gone/missing",
       true},
      {"a link to a folder", "SPIDER.OUT", "", true},
      {"a link spelled in lower case", "spider.out", "target", true},
  };
  const Bytes picture = PatternPicture(5);
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", picture);
  const Bytes library = builder.Build();
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    dir.MakeDirectory("outside");
    dir.Write("outside/target", "old");
    MakeLink(dir.Path("outside/target"), dir.Path("outside/link"));
    dir.MakeDirectory("work");
    dir.Write("work/resource.002", library);
    std::string target = std::string(row.absolute ? dir.dir().path() : "..") +
                         "/outside/" + row.target;
    MakeLink(target, dir.Path("work/" + std::string(row.link)));
    const Files outside_before = Tree(dir.Path("outside"));

    EXPECT_RUN(RunVorlak(dir.Path("work"), {"EXTRACT", "spider"}),
               kBanner + Lines({"Extracted to SPIDER.OUT"}), 0);
    std::string written = dir.Path("work/" + std::string(row.link));
    EXPECT_TRUE(IsRegularFile(written)) << "the link is still there";
    EXPECT_TRUE(FileHolds(written, picture));
    EXPECT_TRUE(FileHolds(dir.Path("outside/target"), "old"));
    EXPECT_EQ(Tree(dir.Path("outside")), outside_before);
    EXPECT_EQ(Tree(dir.Path("work")), Sorted({row.link, "resource.002"}));
  }
}

TEST(SafeOutput, AReadOnlyOutputFileStillStopsWithError5) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(3));
  const Bytes library = builder.Build();
  LibraryDir dir(library);
  dir.Write("SPIDER.OUT", "old");
  RunOptions options;
  if (RunningWindowsBinary()) {
    // Wine shows a file without write permission as read-only, and Windows
    // refuses to replace a read-only file whoever asks.
    dir.MakeReadOnly("SPIDER.OUT");
  } else {
    VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
    options.unprivileged = true;
    dir.MakeReadOnly("SPIDER.OUT");
  }
  EXPECT_RUN(dir.Run({"EXTRACT", "spider"}, options), kBanner + ErrorLine(5),
             5);
  EXPECT_TRUE(FileHolds(dir.Path("SPIDER.OUT"), "old"));
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  EXPECT_EQ(dir.Files(), (Files{"SPIDER.OUT", "resource.002"}));
}

TEST(SafeOutput, AFolderOfTheOutputsNameIsError5) {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(3));
  const Bytes library = builder.Build();
  LibraryDir dir(library);
  dir.MakeDirectory("SPIDER.OUT");
  EXPECT_RUN(dir.Run({"EXTRACT", "spider"}), kBanner + ErrorLine(5), 5);
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library));
  EXPECT_EQ(Tree(dir.dir().path()), (Files{"SPIDER.OUT/", "resource.002"}));
}

TEST(SafeOutput, AsAnUnprivilegedUserALinkIsReplacedWhereTheFolderAllows) {
  struct Case {
    const char* what;
    bool folder_writable;
    Bytes out;
    int status;
  };
  const Case kCases[] = {
      {"a link to a read-only file outside is replaced", true,
       kBanner + Lines({"Extracted to SPIDER.OUT"}), 0},
      {"a link in a folder that takes no new file stays", false,
       kBanner + ErrorLine(5), 5},
  };
  const Bytes picture = SingleValuePicture(7);
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", picture);
  const Bytes library = builder.Build();
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    LibraryDir dir;
    VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    dir.MakeDirectory("outside");
    dir.Write("outside/target", "old");
    dir.MakeDirectory("work");
    dir.Write("work/resource.002", library);
    MakeLink(dir.Path("outside/target"), dir.Path("work/SPIDER.OUT"));
    ASSERT_EQ(chmod(dir.Path("outside").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.Path("outside/target").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.Path("work/resource.002").c_str(), 0666), 0);
    ASSERT_EQ(
        chmod(dir.Path("work").c_str(), row.folder_writable ? 0777 : 0555), 0);

    EXPECT_RUN(RunVorlak(dir.Path("work"), {"EXTRACT", "SPIDER"}, unprivileged),
               row.out, row.status);
    EXPECT_TRUE(FileHolds(dir.Path("outside/target"), "old"));
    EXPECT_TRUE(FileHolds(dir.Path("work/resource.002"), library));
    EXPECT_EQ(IsRegularFile(dir.Path("work/SPIDER.OUT")), row.status == 0);
    if (row.status == 0) {
      EXPECT_TRUE(FileHolds(dir.Path("work/SPIDER.OUT"), picture));
    }
    EXPECT_EQ(Tree(dir.Path("work")),
              (Files{row.status == 0 ? "SPIDER.OUT" : "SPIDER.OUT@",
                     "resource.002"}));
    // The folder is given back so that the temporary directory can go.
    ASSERT_EQ(chmod(dir.Path("work").c_str(), 0777), 0);
  }
}

}  // namespace
}  // namespace vorlak
