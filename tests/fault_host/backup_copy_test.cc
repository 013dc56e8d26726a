// Where the file system has no hard links, resource.bak is a copy of the
// library, made by the program: the copy keeps the library's permission
// bits, owner and group, as a second name of the file would.
#include <gtest/gtest.h>

#include <string>

#include "fault_host/fault_control.h"
#include "fault_host/scenarios.h"
#include "testing/file_bytes.h"
#include "testing/library_builder.h"
#include "testing/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorlak {
namespace fault_test {
namespace {

using fault::Call;
using fault::End;
using fault::Outcome;
using fault::Persistent;
using fault::Plan;

TEST(BackupCopy, KeepsTheModeOwnerAndGroupOfTheLibrary) {
#ifdef _WIN32
  GTEST_SKIP() << "mode bits and owners are POSIX's";
#else
  const bool root = geteuid() == 0;
  for (mode_t mode : {mode_t{0660}, mode_t{0640}, mode_t{0604}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    TempDir dir;
    ScopedCurrentDir inside(dir.path());
    const Bytes a = "first picture";
    const Bytes b = "second picture";
    LibraryBuilder builder;
    builder.Add("A", PackedLiterals(a), static_cast<std::uint16_t>(a.size()),
                ByteSum(a));
    builder.Add("B", PackedLiterals(b), static_cast<std::uint16_t>(b.size()),
                ByteSum(b));
    const Bytes library = builder.Build();
    WriteFileBytes(kLibrary, library);
    ASSERT_EQ(chmod(kLibrary, mode), 0);
    if (root) {
      ASSERT_EQ(chown(kLibrary, 65534, 65534), 0);
    }
    Plan plan;
    plan.persistent = {Persistent{Call::kLinkFile, 1, 5}};
    Outcome outcome = RunHere(" DEL A", plan);
    ASSERT_EQ(outcome.end, End::kExit);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(ReadFileBytes(kBackup), library);
    for (const char* name : {kBackup, kLibrary}) {
      SCOPED_TRACE(name);
      struct stat info;
      ASSERT_EQ(stat(name, &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);
      if (root) {
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
      }
    }
  }
#endif
}

}  // namespace
}  // namespace fault_test
}  // namespace vorlak
