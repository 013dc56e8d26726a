// Runs the Linux vorlak and the Windows vorlak.exe (under Wine) on the same
// inputs, step by step, and requires the same result from both: the same
// standard output bytes and exit status after every step, and the same
// files, byte for byte, in the working directory at the end.
//
// The Linux binary is the one this build made; VORLAK_EXE (the vorlak.exe)
// and VORLAK_EXE_PREFIX (the command that runs it, e.g. "wine") name the
// other, as for the end-to-end suite. tests/wine/CMakeLists.txt sets both.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/library_dir.h"
#include "testing/vorlak_runner.h"

namespace vorlak {
namespace {

// A library whose slots 1 and 2 name entries X and Y whose packed data
// would lie past the end of the file.
Bytes LibraryWithEntryPastTheEnd() {
  LibraryEntry x;
  x.name = "X";
  x.Start = static_cast<std::int32_t>(kEmptyLibrarySize);
  x.Clen = 100;
  x.Rlen = static_cast<std::uint16_t>(kPictureBytes);
  LibraryEntry y = x;
  y.name = "Y";
  return LibraryBuilder().Set(1, x).Set(2, y).Build();
}

struct Step {
  std::vector<std::string> args;
  int status;  // the exit status both must give
};

struct Scenario {
  const char* what;
  std::vector<std::pair<std::string, Bytes>> files;  // placed before step 1
  std::vector<Step> steps;
  // Files that both must hold at the end with these contents, so that two
  // binaries failing in the same way cannot pass.
  std::vector<std::pair<std::string, Bytes>> expected;
};

std::vector<Scenario> Scenarios() {
  const std::string long_name = std::string(75, 'p') + ".dat";  // 79
  return {
      {"two pictures added, one deleted, the other extracted",
       {{"a.dat", MixedPicture(1)}, {"b.dat", MixedPicture(2)}},
       {{{"ADD", "a.dat"}, 0},
        {{"ADD", "b.dat"}, 0},
        {{"LIST"}, 0},
        {{"DEL", "a"}, 0},
        {{"EXTRACT", "b"}, 0},
        {{"LIST"}, 0}},
       {{"B.OUT", MixedPicture(2)}}},
      {"a replaced picture, names in small letters and with a backslash",
       {{"Pics/Spider.Dat", MixedPicture(3)}, {"spider.dat", MixedPicture(4)}},
       {{{"add", "pics\\spider.dat"}, 0},
        {{"Add", "spider.dat"}, 0},
        {{"list"}, 0},
        {{"extract", "spider"}, 0}},
       {{"SPIDER.OUT", MixedPicture(4)}}},
      {"refusals that end the run normally",
       {{"short.dat", Bytes(kPictureBytes - 1, 'x')},
        {"long.dat", Bytes(kPictureBytes + 65536, 'x')},
        {"pics/", ""}},
       {{{"ADD", "missing.dat"}, 0},
        {{"ADD", "short.dat"}, 0},
        {{"ADD", "long.dat"}, 0},
        {{"ADD", "pics"}, 0},
        {{"ADD"}, 0},
        {{"DEL", "nothing"}, 0},
        {{"EXTRACT", "nothing"}, 0},
        {{"SHOW", "spider"}, 0},
        {{"slideshow"}, 0},
        {{"TOBMP"}, 0},
        {{"LIS"}, 0},
        {{}, 0}},
       {{"resource.002", EmptyLibrary()}}},
      {"the empty name: stored from .dat, extracted to .OUT",
       {{".dat", MixedPicture(5)}},
       {{{"ADD", ".dat"}, 0}, {{"EXTRACT"}, 0}, {{"DEL", ".DAT"}, 0}},
       {{".OUT", MixedPicture(5)}}},
      {"a library on disk as RESOURCE.002",
       {{"RESOURCE.002", EmptyLibrary()}, {"a.dat", MixedPicture(6)}},
       {{{"ADD", "a.dat"}, 0}, {{"LIST"}, 0}},
       {}},
      {"names cut to 79 characters",
       {{long_name, MixedPicture(7)}},
       {{{"ADD", long_name + "IGNORED"}, 0},
        {{"EXTRACT", "PPPPPPPP"}, 0},
        {{"ADD", std::string(300, 'q')}, 0}},
       {{"PPPPPPPP.OUT", MixedPicture(7)}}},
      {"a library shorter than its index",
       {{"resource.002", Bytes(kEmptyLibrarySize - 1, 'Z')}},
       {{{"LIST"}, 100}},
       {{"resource.002", Bytes(kEmptyLibrarySize - 1, 'Z')}}},
      {"a directory named resource.002",
       {{"resource.002/", ""}},
       {{{"LIST"}, 5}},
       {}},
      {"an entry whose data lie past the end of the library",
       {{"resource.002", LibraryWithEntryPastTheEnd()}},
       {{{"EXTRACT", "X"}, 100}, {{"DEL", "Y"}, 100}},
       {{"resource.002", LibraryWithEntryPastTheEnd()}}},
      {"a directory named resource.bak stops a removal",
       {{"a.dat", MixedPicture(8)}, {"resource.bak/", ""}},
       {{{"ADD", "a.dat"}, 0}, {{"DEL", "A"}, 5}, {{"LIST"}, 0}},
       {}},
      {"a directory in the way of the extracted file",
       {{"a.dat", MixedPicture(9)}, {"A.OUT/", ""}},
       {{{"ADD", "a.dat"}, 0}, {{"EXTRACT", "a"}, 5}},
       {}},
  };
}

TEST(SameOutput, LinuxAndWindowsBuildsAgreeOnEveryStep) {
  const VorlakBinary on_linux = BuiltBinary();
  const VorlakBinary on_windows = BinaryUnderTest();
  ASSERT_TRUE(RunningWindowsBinary())
      << "VORLAK_EXE does not name a vorlak.exe: " << on_windows.path;

  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.what);
    const LibraryDir linux_dir;
    const LibraryDir windows_dir;
    for (const LibraryDir* dir : {&linux_dir, &windows_dir}) {
      for (const auto& [name, contents] : scenario.files) {
        dir->Place(name, contents);
      }
    }
    for (const Step& step : scenario.steps) {
      std::string shown;
      for (const std::string& arg : step.args) {
        shown += " " + arg;
      }
      SCOPED_TRACE("vorlak" + shown);
      const RunResult linux_run =
          RunVorlak(on_linux, linux_dir.dir().path(), step.args);
      const RunResult windows_run =
          RunVorlak(on_windows, windows_dir.dir().path(), step.args);
      EXPECT_EQ(linux_run.status, step.status);
      EXPECT_EQ(windows_run.status, step.status);
      EXPECT_FALSE(linux_run.out.empty());
      EXPECT_EQ(windows_run.out, linux_run.out);
      EXPECT_EQ(linux_run.err, "");
      EXPECT_EQ(windows_run.err, "");
    }
    const std::map<std::string, Bytes> linux_files = linux_dir.Tree();
    const std::map<std::string, Bytes> windows_files = windows_dir.Tree();
    EXPECT_EQ(linux_files.size(), windows_files.size());
    for (const auto& [name, contents] : linux_files) {
      SCOPED_TRACE("file " + name);
      auto other = windows_files.find(name);
      if (other == windows_files.end()) {
        ADD_FAILURE() << "missing from the Windows run";
        continue;
      }
      EXPECT_TRUE(SameBytes(other->second, contents));
    }
    for (const auto& [name, contents] : windows_files) {
      EXPECT_TRUE(linux_files.count(name) != 0)
          << name << " only in the Windows run";
    }
    for (const auto& [name, contents] : scenario.expected) {
      SCOPED_TRACE("expected file " + name);
      auto found = linux_files.find(name);
      ASSERT_TRUE(found != linux_files.end());
      EXPECT_TRUE(SameBytes(found->second, contents));
    }
    EXPECT_TRUE(linux_files.count("resource.002") != 0 ||
                linux_files.count("RESOURCE.002") != 0 ||
                linux_files.count("resource.002/") != 0);
  }
}

}  // namespace
}  // namespace vorlak
