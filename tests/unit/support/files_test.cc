#include "support/files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/errors.h"
#include "base/fatal.h"
#include "testing/compare_bytes.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace vorlak {
namespace {

constexpr char kMissingLine[] = "Runtime error     2 at 0000:0000.";

// Each case runs in a fresh current directory, since the program's names
// without a directory part refer to it.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest() : here_(dir_.path()) { IoStatus = 0; }

  std::string Path(const std::string& name) const { return dir_.Path(name); }
  void Write(const std::string& name, const std::string& bytes) const {
    WriteFileBytes(Path(name), bytes);
  }
  void MakeDirectory(const std::string& name) const {
    ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0) << name;
  }

  // Runs `erase_name` through EraseFile in a child process whose standard
  // output goes to a file; expects the child to stop with `status` and to
  // have printed exactly `line`.
  void ExpectEraseStops(const std::string& erase_name, int status,
                        const std::string& line) {
    const std::string captured = Path("stdout.txt");
    EXPECT_EXIT(
        {
          int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 1);
          EraseFile(ShortString(erase_name));
        },
        ::testing::ExitedWithCode(status), "");
    EXPECT_TRUE(FileHolds(captured, line));
  }

  TempDir dir_;
  ScopedCurrentDir here_;
};

TEST_F(FilesTest, FileExistsFindsAWritableFileAndLeavesItAlone) {
  Write("SPIDER.DAT", "picture bytes");
  EXPECT_TRUE(FileExists(ShortString("SPIDER.DAT")));
  EXPECT_TRUE(FileHolds(Path("SPIDER.DAT"), "picture bytes"));
  EXPECT_EQ(IoStatus, 0);
}

TEST_F(FilesTest, FileExistsAnswersFalseForWhatCannotBeOpened) {
  MakeDirectory("FOLDER");
  Write("PLAIN", "x");
  struct Case {
    const char* what;
    const char* name;
  };
  const Case kCases[] = {
      {"no such file", "MISSING.DAT"},
      {"empty name", ""},
      {"a directory", "FOLDER"},
      {"a missing directory on the path", "NODIR/FILE"},
      {"a file used as a directory", "PLAIN/FILE"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(FileExists(ShortString(row.name)));
    // The failed open is an answer: nothing may be left for CheckIo.
    EXPECT_EQ(IoStatus, 0);
  }
}

TEST_F(FilesTest, FileExistsLooksOnlyAtTheFirst79Characters) {
  const std::string first79(79, 'N');
  Write(first79, "x");
  EXPECT_TRUE(FileExists(ShortString(first79 + "MORE")));

  const std::string long_name = std::string(80, 'L') + ".DAT";
  Write(long_name, "x");
  EXPECT_FALSE(FileExists(ShortString(long_name)))
      << "a name of 84 characters must be cut to 79 and then not found";
  EXPECT_EQ(IoStatus, 0);
}

TEST_F(FilesTest, FileExistsTakesBackslashAndIgnoresCaseOnThisHost) {
  MakeDirectory("pics");
  Write("pics/spider.dat", "x");
  EXPECT_TRUE(FileExists(ShortString("PICS\\SPIDER.DAT")));
  EXPECT_TRUE(FileExists(ShortString("pics\\spider.dat")));
  EXPECT_TRUE(FileExists(ShortString("Pics/Spider.Dat")));
}

TEST_F(FilesTest, FileExistsTreatsAReadOnlyFileAsMissing) {
  Write("RO.DAT", "kept");
  Write("RW.DAT", "open");
  ASSERT_EQ(chmod(Path("RO.DAT").c_str(), 0444), 0);
  ASSERT_EQ(chmod(Path("RW.DAT").c_str(), 0666), 0);
  if (geteuid() != 0) {
    EXPECT_FALSE(FileExists(ShortString("RO.DAT")));
    EXPECT_TRUE(FileExists(ShortString("RW.DAT")));
    EXPECT_TRUE(FileHolds(Path("RO.DAT"), "kept"));
    return;
  }
  // Root ignores the mode, and this process cannot give root up and go on.
  // A child process can: it drops to uid 65534 and reports by exit status.
  dir_.OpenToEveryone();
  if (!dir_.ReachableByEveryone()) {
    GTEST_SKIP() << "running as root and " << dir_.path()
                 << " cannot be reached by uid 65534; set TMPDIR to a "
                    "directory everyone can enter";
  }
  EXPECT_EXIT(
      {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0) {
          _exit(3);
        }
        // The writable file is the control: it shows that the child can
        // reach the directory, so "false" really comes from the mode.
        if (!FileExists(ShortString("RW.DAT"))) {
          _exit(2);
        }
        _exit(FileExists(ShortString("RO.DAT")) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(FileHolds(Path("RO.DAT"), "kept"));
}

TEST_F(FilesTest, EraseFileDeletesOnlyTheNamedFile) {
  Write("OLD.BAK", "x");
  Write("KEEP.DAT", "y");
  EraseFile(ShortString("OLD.BAK"));
  EXPECT_EQ(IoStatus, 0);
  EXPECT_FALSE(PathExists(Path("OLD.BAK")));
  EXPECT_TRUE(FileHolds(Path("KEEP.DAT"), "y"));
}

TEST_F(FilesTest, EraseFileCutsTheNameAndTranslatesItForThisHost) {
  const std::string first79(79, 'E');
  Write(first79, "x");
  EraseFile(ShortString(first79 + ".BAK"));
  EXPECT_FALSE(PathExists(Path(first79)));

  MakeDirectory("sub");
  Write("sub/old.bak", "x");
  EraseFile(ShortString("SUB\\OLD.BAK"));
  EXPECT_FALSE(PathExists(Path("sub/old.bak")));
}

TEST_F(FilesTest, EraseFileOfAMissingFileStopsWithError2) {
  ExpectEraseStops("MISSING.BAK", 2, kMissingLine);
}

TEST_F(FilesTest, EraseFileStopsWithTheMappedError) {
  MakeDirectory("FOLDER");
  struct Case {
    const char* what;
    const char* name;
    int status;
    const char* line;
  };
  const Case kCases[] = {
      {"a missing directory on the path", "NODIR\\OLD.BAK", 3,
       "Runtime error     3 at 0000:0000."},
      {"a directory", "FOLDER", 5, "Runtime error     5 at 0000:0000."},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    ExpectEraseStops(row.name, row.status, row.line);
  }
  EXPECT_TRUE(PathExists(Path("FOLDER")));
}

TEST_F(FilesTest, LinkFileGivesASecondNameAndNeverReplaces) {
  Write("resource.002", "the library");
  LinkFile(ShortString("resource.002"), ShortString("resource.bak"));
  EXPECT_EQ(IoStatus, 0);
  EXPECT_TRUE(FileHolds(Path("resource.bak"), "the library"));
  struct stat a, b;
  ASSERT_EQ(stat(Path("resource.002").c_str(), &a), 0);
  ASSERT_EQ(stat(Path("resource.bak").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino) << "one file under two names";

  Write("other", "another file");
  LinkFile(ShortString("other"), ShortString("resource.bak"));
  EXPECT_EQ(IoStatus, kErrorFileExists);
  IoStatus = 0;
  EXPECT_TRUE(FileHolds(Path("resource.bak"), "the library"));
}

TEST_F(FilesTest, ReplaceFileLeavesTheNameAsSpelled) {
  // The old file exists only as RESOURCE.002; afterwards the new one is
  // resource.002 and there is no second library.
  Write("RESOURCE.002", "old");
  Write("resource.tmp", "new");
  ReplaceFile(ShortString("resource.tmp"), ShortString("resource.002"));
  EXPECT_EQ(IoStatus, 0);
  EXPECT_EQ(ListDirectory(dir_.path()),
            std::vector<std::string>{"resource.002"});
  EXPECT_TRUE(FileHolds(Path("resource.002"), "new"));

  Write("resource.tmp", "newer");
  ReplaceFile(ShortString("resource.tmp"), ShortString("resource.002"));
  EXPECT_EQ(IoStatus, 0);
  EXPECT_TRUE(FileHolds(Path("resource.002"), "newer"));
}

TEST_F(FilesTest, RenameFileTakesOnlyAMissingName) {
  // A free name: the file moves, and keeps that name alone.
  Write("resource.tmp", "new");
  RenameFile(ShortString("resource.tmp"), ShortString("resource.002"));
  EXPECT_EQ(IoStatus, 0);
  EXPECT_EQ(ListDirectory(dir_.path()),
            std::vector<std::string>{"resource.002"});
  EXPECT_TRUE(FileHolds(Path("resource.002"), "new"));
  struct stat moved;
  ASSERT_EQ(stat(Path("resource.002").c_str(), &moved), 0);
  EXPECT_EQ(moved.st_nlink, 1u) << "the file has a second name";
  ASSERT_EQ(unlink(Path("resource.002").c_str()), 0);

  // A name that anything has, in any spelling: 80, and both as they were.
  // Each case in a folder of its own, which the host has not listed yet.
  struct Case {
    const char* folder;
    const char* taken;  // the name that is there, made by `make`
    void (*make)(const std::string& path);
  };
  const Case kCases[] = {
      {"file", "resource.002",
       [](const std::string& path) { WriteFileBytes(path, "old"); }},
      {"spelled_otherwise", "RESOURCE.002",
       [](const std::string& path) { WriteFileBytes(path, "old"); }},
      {"link_to_nothing", "resource.002",
       [](const std::string& path) {
         ASSERT_EQ(symlink("missing", path.c_str()), 0);
       }},
      {"directory", "resource.002",
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
       }},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.folder);
    const std::string folder = row.folder + std::string("/");
    MakeDirectory(row.folder);
    Write(folder + "resource.tmp", "new");
    row.make(Path(folder + row.taken));
    const FileTree before = DirectoryTree(Path(row.folder));
    RenameFile(ShortString(row.folder + std::string("\\resource.tmp")),
               ShortString(row.folder + std::string("\\resource.002")));
    EXPECT_EQ(IoStatus, kErrorFileExists);
    IoStatus = 0;
    EXPECT_EQ(DirectoryTree(Path(row.folder)), before);
    struct stat taken;
    ASSERT_EQ(lstat(Path(folder + row.taken).c_str(), &taken), 0);
    struct stat kept;
    ASSERT_EQ(stat(Path(folder + "resource.tmp").c_str(), &kept), 0);
    EXPECT_NE(taken.st_ino, kept.st_ino) << "the name was taken over";
    EXPECT_EQ(kept.st_nlink, 1u) << "the file has a second name";
  }
}

TEST_F(FilesTest, FlushFileAndFlushFolderSucceedOnAFile) {
  HostFile file = kNoFile;
  CreateExact(file, ShortString("resource.tmp"));
  WriteBlock(file, "bytes", 5);
  FlushFile(file);
  CloseFile(file);
  FlushFolder(ShortString("resource.tmp"));
  EXPECT_EQ(IoStatus, 0);
  FlushFile(kNoFile);
  EXPECT_EQ(IoStatus, kErrorFileNotOpen);
  IoStatus = 0;
}

// Whether another holder could take the lock of the file `path` right now.
bool FileLockIsFree(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) {
    close(fd);
  }
  return free;
}

TEST_F(FilesTest, LockFileHoldsTheFileUntilUnlockFile) {
  Write("resource.002", "the library");
  StartLocking();
  EXPECT_TRUE(FileLockIsFree(Path("resource.002")));
  LockFile(ShortString("resource.002"));
  EXPECT_EQ(IoStatus, 0);
  EXPECT_TRUE(HoldsLock());
  EXPECT_FALSE(FileLockIsFree(Path("resource.002")));
  // The library opened for the command does not let the lock go when it is
  // closed: the lock is its own.
  HostFile file = kNoFile;
  OpenFile(file, ShortString("resource.002"));
  CloseFile(file);
  EXPECT_FALSE(FileLockIsFree(Path("resource.002")));
  UnlockFile();
  EXPECT_FALSE(HoldsLock());
  EXPECT_TRUE(FileLockIsFree(Path("resource.002")));
  UnlockFile();  // nothing held: nothing happens
  EXPECT_EQ(ListDirectory(dir_.path()),
            std::vector<std::string>{"resource.002"})
      << "the lock leaves no file";
  EXPECT_EQ(IoStatus, 0);
}

TEST_F(FilesTest, LockFileOfAMissingFileIsError2UnlessMadeForIt) {
  StartLocking();
  LockFile(ShortString("resource.002"));
  EXPECT_EQ(IoStatus, kErrorFileNotFound);
  EXPECT_FALSE(HoldsLock());
  IoStatus = 0;
  LockNewLibrary(ShortString("resource.tmp"), ShortString("resource.002"));
  EXPECT_EQ(IoStatus, 0);
  EXPECT_TRUE(HoldsLock());
  EXPECT_TRUE(FileHolds(Path("resource.tmp"), ""));
  EXPECT_FALSE(FileLockIsFree(Path("resource.tmp")));
  UnlockFile();
  // An empty file of that name is locked as it is; a leftover with bytes
  // is made anew, empty (some file systems cannot empty a file), and the
  // lock is the new file's.
  struct stat before, after;
  ASSERT_EQ(stat(Path("resource.tmp").c_str(), &before), 0);
  LockNewLibrary(ShortString("resource.tmp"), ShortString("resource.002"));
  EXPECT_EQ(IoStatus, 0);
  ASSERT_EQ(stat(Path("resource.tmp").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an empty file was made anew";
  UnlockFile();
  Write("resource.tmp", "a leftover");
  LockNewLibrary(ShortString("resource.tmp"), ShortString("resource.002"));
  EXPECT_EQ(IoStatus, 0);
  EXPECT_TRUE(FileHolds(Path("resource.tmp"), ""));
  EXPECT_FALSE(FileLockIsFree(Path("resource.tmp")));
  UnlockFile();
}

// A leftover under the temporary name that is another file's name too (a
// kill between the link and the unlink of a rename onto a missing name
// leaves one) is never emptied: the new library's lock and CreateExact
// make the name anew, and the other name keeps its file.
TEST_F(FilesTest, ATemporaryNameThatIsASecondNameIsMadeAnew) {
  Write("resource.bak", "the backup");
  const std::string backup = Path("resource.bak");
  const std::string temporary = Path("resource.tmp");
  auto same_file = [&] {
    struct stat a, b;
    return stat(backup.c_str(), &a) == 0 && stat(temporary.c_str(), &b) == 0 &&
           a.st_ino == b.st_ino;
  };
  ASSERT_EQ(link(backup.c_str(), temporary.c_str()), 0);
  StartLocking();
  LockNewLibrary(ShortString("resource.tmp"), ShortString("resource.002"));
  EXPECT_EQ(IoStatus, 0);
  EXPECT_TRUE(HoldsLock());
  EXPECT_FALSE(same_file()) << "the lock was taken through the backup";
  EXPECT_FALSE(FileLockIsFree(temporary));
  EXPECT_TRUE(FileLockIsFree(backup));
  UnlockFile();

  ASSERT_EQ(unlink(temporary.c_str()), 0);
  ASSERT_EQ(link(backup.c_str(), temporary.c_str()), 0);
  HostFile file = kNoFile;
  CreateExact(file, ShortString("resource.tmp"));
  EXPECT_EQ(IoStatus, 0);
  WriteBlock(file, "new", 3);
  CloseFile(file);
  EXPECT_EQ(IoStatus, 0);
  EXPECT_FALSE(same_file());
  EXPECT_TRUE(FileHolds(backup, "the backup"));
  EXPECT_TRUE(FileHolds(temporary, "new"));
}

// Something that is not a regular file under the library's name is refused
// before anything could block on it: 5, or 80 where the file was to be made.
TEST_F(FilesTest, LockFileRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(mkfifo(Path("resource.002").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(Path("resource.tmp").c_str(), 0777), 0);
  StartLocking();
  LockFile(ShortString("resource.002"));
  EXPECT_EQ(IoStatus, 5);
  IoStatus = 0;
  LockNewLibrary(ShortString("resource.tmp"), ShortString("resource.002"));
  EXPECT_EQ(IoStatus, kErrorFileExists);
  IoStatus = 0;
  EXPECT_FALSE(HoldsLock());
}

}  // namespace
}  // namespace vorlak
