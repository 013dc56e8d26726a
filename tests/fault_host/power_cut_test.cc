// The power fails at every host call of every scenario, and after the
// run's end, on the fault host's disk model: each cut is tried with a small
// fixed set of the durable states that the model allows (disk_model.h), and
// every state must keep promise 2 of a dead stop (scenarios.h): the next run
// finds resource.002 holding the library as it was before the command or
// as it is after it, index and every picture byte for byte; resource.tmp is
// the only file that may be left over; and, after the run's end, the change
// that the run reported is on the disk. Each distinct folder that a cut can
// leave is then given a DEL and an ADD, which must work.
//
// The table runs twice: with names made durable by a flush of any file (the
// journal of ext4 commits in order) and with names made durable only by a
// flush of the folder.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fault_host/fault_control.h"
#include "fault_host/scenarios.h"
#include "testing/file_bytes.h"
#include "testing/library_builder.h"
#include "testing/pictures.h"
#include "testing/temp_dir.h"

namespace vorlak {
namespace fault_test {
namespace {

using fault::DurableState;
using fault::End;
using fault::Fault;
using fault::Outcome;
using fault::Plan;
using fault::PowerCut;

// The folder that `state` leaves: what the cut run left in it, with every
// file the model knows as the state has it.
Files FolderIn(const PowerCut& cut, const DurableState& state,
               const Files& left) {
  Files files = left;
  for (const std::string& name : cut.KnownNames()) {
    files.erase(name);
  }
  for (const auto& [name, bytes] : cut.FilesIn(state)) {
    files[name] = bytes;
  }
  return files;
}

// The pictures of the folder's library, or none without one.
std::map<std::string, Bytes> PicturesOf(const Files& files) {
  const Bytes* library = Find(files, kLibrary);
  return library == nullptr ? std::map<std::string, Bytes>()
                            : ReadPictures(*library).pictures;
}

// After a cut the library still takes a removal and a new picture: in a
// fresh folder holding `files`, DEL A and ADD F.PIC must end normally and
// leave the library's pictures without A and with F.
void CheckFollowingRuns(const Files& files,
                        std::vector<std::string>& problems) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  WriteTree(".", files);
  const Bytes picture = Runs(kPictureBytes, 1, 9, 77);
  WriteFileBytes("F.PIC", picture);
  std::map<std::string, Bytes> expected = PicturesOf(files);
  expected.erase("A");
  expected["F"] = picture;
  for (const char* command : {" DEL A", " ADD F.PIC"}) {
    Outcome outcome = RunHere(command, Plan());
    if (outcome.end != End::kExit || outcome.status != 0) {
      problems.push_back(
          std::string("the following") + command + " ended with status " +
          std::to_string(outcome.status) + ": " + outcome.output);
      return;
    }
  }
  Files after = DirectoryTree(".");
  const Bytes* library = Find(after, kLibrary);
  if (library == nullptr || !ReadPictures(*library).whole ||
      ReadPictures(*library).pictures != expected) {
    problems.push_back(
        "after the following DEL A and ADD F.PIC the library does not hold "
        "the pictures it should");
  }
}

class PowerCutTable
    : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(PowerCutTable, EveryCutLeavesTheLibraryBeforeOrAfter) {
  const std::size_t number = std::get<0>(GetParam());
  const Scenario& scenario = Scenarios()[number];
  const bool journal = std::get<1>(GetParam());

  RunResult clean = RunScenario(scenario, Plan());
  ASSERT_EQ(clean.outcome.end, End::kExit);
  ASSERT_EQ(clean.outcome.status, 0) << clean.outcome.output;
  const Bytes* library_before = Find(clean.before, kLibrary);
  const int last = static_cast<int>(clean.outcome.calls.size()) + 1;

  int tried = 0;
  int before = 0;
  int after = 0;
  int lost = 0;
  int followed = 0;
  std::set<std::string> seen;
  for (int at = 1; at <= last; ++at) {
    const std::string where = DescribeCall(clean.outcome, at);
    TempDir dir;
    ScopedCurrentDir inside(dir.path());
    WriteTree(".", scenario.files);
    Plan plan{Fault::kPowerCut, at, 0};
    plan.flush_commits_names = journal;
    plan.persistent = scenario.always;
    Outcome outcome = RunHere(scenario.arguments, plan);
    ASSERT_EQ(outcome.end, End::kPowerCut) << where;
    ASSERT_TRUE(outcome.power_cut.has_value()) << where;
    const PowerCut& cut = *outcome.power_cut;
    const Files left = DirectoryTree(".");
    const std::vector<DurableState> states = cut.TypicalStates(
        static_cast<std::uint64_t>(at) * 7919 + number * 2 + journal, 4);
    for (std::size_t i = 0; i < states.size(); ++i) {
      const DurableState& state = states[i];
      Files files = FolderIn(cut, state, left);
      if (i == 0) {
        // The model rewinds the real folder to the same files.
        cut.Apply(state, ".");
        EXPECT_EQ(DirectoryTree("."), files) << where;
      }
      ++tried;
      std::vector<std::string> problems;
      CheckDeadStop(scenario, clean.before, clean.after, files, at == last,
                    problems);
      const Bytes* library = Find(files, kLibrary);
      bool same_as_before = library == nullptr
                                ? library_before == nullptr
                                : library_before != nullptr &&
                                      SameLibrary(*library, *library_before);
      // Folders that differ only in bytes that no run reads (a leftover
      // resource.tmp, data behind the library's last entry) get one
      // following DEL and ADD between them.
      std::string key = same_as_before ? "before" : "after";
      for (const auto& [name, bytes] : files) {
        key += '\0' + name;
        if (SameLetters(name, kBackup)) {
          key += '\0' + bytes;
        }
      }
      if (problems.empty() && seen.insert(key).second) {
        ++followed;
        CheckFollowingRuns(files, problems);
      }
      if (!problems.empty()) {
        ++lost;
        for (const std::string& problem : problems) {
          ADD_FAILURE() << "power cut at " << where << ", " << state.what
                        << ": " << problem;
        }
      } else if (same_as_before) {
        ++before;
      } else {
        ++after;
      }
    }
  }

  std::printf(
      "%s, names durable by %s: %d cut points, %d states tried: %d kept the "
      "library before, %d the library after, %d lost; %d distinct folders "
      "followed by a DEL and an ADD\n",
      scenario.name.c_str(),
      journal ? "any flush (ext4's journal)" : "a folder flush only", last,
      tried, before, after, lost, followed);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PowerCutTable,
    ::testing::Combine(::testing::ValuesIn(ScenarioNumbers()),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<PowerCutTable::ParamType>& param_info) {
      return Scenarios()[std::get<0>(param_info.param)].name +
             (std::get<1>(param_info.param) ? "_Journal" : "_FolderFlushOnly");
    });

}  // namespace
}  // namespace fault_test
}  // namespace vorlak
