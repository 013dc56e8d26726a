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
// The table runs each scenario with names made durable by a flush of any
// file (the journal of ext4 commits in order) and with names made durable
// only by a flush of the folder; each of these under the disk's three sector
// models (disk_model.h): 512-byte sectors written whole or not at all (the
// rows named ..._Journal and ..._FolderFlushOnly), and the garbage model of
// SQLite's crash test, whose sectors may come back as random bytes, with
// 512- and 4096-byte sectors (..._Garbage512, ..._Garbage4096).
//
// A planted run that writes one record of the live library in place, inside
// one sector, shows that the table sees what only the garbage model finds:
// it keeps every state of the whole-sector model and loses some under both
// garbage models.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fault_host/fault_control.h"
#include "fault_host/scenarios.h"
#include "host/host.h"
#include "testing/file_bytes.h"
#include "testing/library_builder.h"
#include "testing/pictures.h"
#include "testing/temp_dir.h"

namespace vorlak {
namespace fault {

// For GoogleTest's messages.
void PrintTo(SectorModel model, std::ostream* out) {
  *out << SectorModelName(model);
}

}  // namespace fault

namespace fault_test {
namespace {

using fault::DurableState;
using fault::End;
using fault::Fault;
using fault::Outcome;
using fault::Plan;
using fault::PowerCut;
using fault::SectorModel;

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

// What the cuts of one scenario left, state by state.
struct Tally {
  int last = 0;  // the cut after the run's end
  int tried = 0;
  int before = 0;
  int after = 0;
  int lost = 0;
  int followed = 0;
  // One line for each problem of a lost state.
  std::vector<std::string> problems;
};

// One run of `scenario`, with `plan`, in the current folder.
using Runner = Outcome (*)(const Scenario& scenario, const Plan& plan);

Outcome RunArguments(const Scenario& scenario, const Plan& plan) {
  return RunHere(scenario.arguments, plan);
}

// The power fails at every call of the clean run of `scenario` and after
// its end; each cut is tried in the typical states of `model`.
void CutEverywhere(const Scenario& scenario, Runner runner,
                   std::uint64_t seed_base, bool journal, SectorModel model,
                   Tally& tally) {
  RunResult clean;
  {
    TempDir dir;
    ScopedCurrentDir inside(dir.path());
    WriteTree(".", scenario.files);
    clean.before = DirectoryTree(".");
    Plan plan;
    plan.persistent = scenario.always;
    clean.outcome = runner(scenario, plan);
    clean.after = DirectoryTree(".");
  }
  ASSERT_EQ(clean.outcome.end, End::kExit);
  ASSERT_EQ(clean.outcome.status, 0) << clean.outcome.output;
  const Bytes* library_before = Find(clean.before, kLibrary);
  const int last = static_cast<int>(clean.outcome.calls.size()) + 1;
  tally.last = last;

  std::set<std::string> seen;
  for (int at = 1; at <= last; ++at) {
    const std::string where = DescribeCall(clean.outcome, at);
    TempDir dir;
    ScopedCurrentDir inside(dir.path());
    WriteTree(".", scenario.files);
    Plan plan{Fault::kPowerCut, at, 0};
    plan.flush_commits_names = journal;
    plan.persistent = scenario.always;
    Outcome outcome = runner(scenario, plan);
    ASSERT_EQ(outcome.end, End::kPowerCut) << where;
    ASSERT_TRUE(outcome.power_cut.has_value()) << where;
    const PowerCut& cut = *outcome.power_cut;
    const Files left = DirectoryTree(".");
    const std::vector<DurableState> states = cut.TypicalStates(
        static_cast<std::uint64_t>(at) * 7919 + seed_base + journal, 4, model);
    for (std::size_t i = 0; i < states.size(); ++i) {
      const DurableState& state = states[i];
      Files files = FolderIn(cut, state, left);
      if (i == 0) {
        // The model rewinds the real folder to the same files.
        cut.Apply(state, ".");
        EXPECT_EQ(DirectoryTree("."), files) << where;
      }
      ++tally.tried;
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
        ++tally.followed;
        CheckFollowingRuns(files, problems);
      }
      if (!problems.empty()) {
        ++tally.lost;
        for (const std::string& problem : problems) {
          tally.problems.push_back("power cut at " + where + ", " + state.what +
                                   ": " + problem);
        }
      } else if (same_as_before) {
        ++tally.before;
      } else {
        ++tally.after;
      }
    }
  }
}

void PrintTally(const std::string& name, bool journal, SectorModel model,
                const Tally& tally) {
  std::printf(
      "%s, names durable by %s, %s: %d cut points, %d states tried: %d kept "
      "the library before, %d the library after, %d lost; %d distinct "
      "folders followed by a DEL and an ADD\n",
      name.c_str(),
      journal ? "any flush (ext4's journal)" : "a folder flush only",
      model == SectorModel::kWholeSectors ? "whole 512-byte sectors"
      : model == SectorModel::kGarbage512 ? "garbage in 512-byte sectors"
                                          : "garbage in 4096-byte sectors",
      tally.last, tally.tried, tally.before, tally.after, tally.lost,
      tally.followed);
}

// The models in the tables' names: none for the whole-sector model, whose
// rows kept their names from before the garbage model.
std::string ModelSuffix(SectorModel model) {
  return model == SectorModel::kWholeSectors
             ? ""
             : std::string("_") + fault::SectorModelName(model);
}

const auto kModels =
    ::testing::Values(SectorModel::kWholeSectors, SectorModel::kGarbage512,
                      SectorModel::kGarbage4096);

class PowerCutTable : public ::testing::TestWithParam<
                          std::tuple<std::size_t, bool, SectorModel>> {};

TEST_P(PowerCutTable, EveryCutLeavesTheLibraryBeforeOrAfter) {
  const std::size_t number = std::get<0>(GetParam());
  const Scenario& scenario = Scenarios()[number];
  const bool journal = std::get<1>(GetParam());
  const SectorModel model = std::get<2>(GetParam());

  Tally tally;
  CutEverywhere(scenario, RunArguments, number * 2, journal, model, tally);
  for (const std::string& problem : tally.problems) {
    ADD_FAILURE() << problem;
  }
  if (!::testing::Test::HasFatalFailure()) {
    PrintTally(scenario.name, journal, model, tally);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PowerCutTable,
    ::testing::Combine(::testing::ValuesIn(ScenarioNumbers()),
                       ::testing::Bool(), kModels),
    [](const ::testing::TestParamInfo<PowerCutTable::ParamType>& param_info) {
      return Scenarios()[std::get<0>(param_info.param)].name +
             (std::get<1>(param_info.param) ? "_Journal" : "_FolderFlushOnly") +
             ModelSuffix(std::get<2>(param_info.param));
    });

// ---------------------------------------------------------------------------
// The garbage model itself, on a model fed by hand.

// A cut of one pending write of `data` at `offset` into a file "f" that
// held `old` at its last flush.
PowerCut CutOfOneWrite(const Bytes& old, std::uint64_t offset,
                       const Bytes& data) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  WriteFileBytes("f", old);
  fault::DiskModel disk;
  disk.Start(true);
  const HostFile handle = 7;
  disk.AfterOpen(handle, "f");
  disk.AfterSeek(handle, offset);
  disk.AfterWrite(handle, data.data(), static_cast<std::uint32_t>(data.size()));
  return disk.Freeze();
}

// The file "f" in the state whose only pending write holds `sectors`.
Bytes FileWith(const PowerCut& cut, SectorModel model,
               std::vector<fault::Sector> sectors, std::uint64_t seed = 1) {
  DurableState state{"by hand", 0, {std::move(sectors)}, model, seed};
  return cut.FilesIn(state).at("f");
}

TEST(GarbageModel, AGarbledSectorIsRandomOverTheWholeSector) {
  using fault::Sector;
  // One record written in place into the middle of sector 0.
  const Bytes old = RandomBytes(2850, 5);
  const Bytes record = RandomBytes(kTestRecordSize, 6);
  const PowerCut cut = CutOfOneWrite(old, 57, record);
  ASSERT_EQ(cut.PendingWrites().size(), 1u);
  Bytes written = old;
  written.replace(57, record.size(), record);
  for (SectorModel model :
       {SectorModel::kWholeSectors, SectorModel::kGarbage512,
        SectorModel::kGarbage4096}) {
    EXPECT_EQ(FileWith(cut, model, {Sector::kOld}), old);
    EXPECT_EQ(FileWith(cut, model, {Sector::kNew}), written);
  }
  // Garbage covers the bytes the write did not change, as far as the
  // sector goes or the file reaches, and changes no length.
  const Bytes garbled512 =
      FileWith(cut, SectorModel::kGarbage512, {Sector::kGarbage});
  ASSERT_EQ(garbled512.size(), old.size());
  EXPECT_NE(garbled512.substr(0, 57), old.substr(0, 57));
  EXPECT_NE(garbled512.substr(76, 512 - 76), old.substr(76, 512 - 76));
  EXPECT_EQ(garbled512.substr(512), old.substr(512));
  const Bytes garbled4096 =
      FileWith(cut, SectorModel::kGarbage4096, {Sector::kGarbage});
  ASSERT_EQ(garbled4096.size(), old.size());
  EXPECT_NE(garbled4096.substr(2000), old.substr(2000));
  // The same state gives the same bytes; another seed others.
  EXPECT_EQ(FileWith(cut, SectorModel::kGarbage512, {Sector::kGarbage}),
            garbled512);
  EXPECT_NE(FileWith(cut, SectorModel::kGarbage512, {Sector::kGarbage}, 2),
            garbled512);
}

TEST(GarbageModel, AGarbledSectorPastTheEndGrowsTheFileAsTheWriteDoes) {
  using fault::Sector;
  // 100 bytes appended to a file of 1000: sectors 1 and 2 of 512 bytes,
  // sector 0 of 4096.
  const Bytes old = RandomBytes(1000, 7);
  const Bytes tail = RandomBytes(100, 8);
  const PowerCut cut = CutOfOneWrite(old, 1000, tail);
  ASSERT_EQ(cut.PendingWrites()[0].Sectors(512), 2u);
  ASSERT_EQ(cut.PendingWrites()[0].Sectors(4096), 1u);
  // Sector 1 garbled: the old bytes 512 to 999 with it, and the file as
  // long as that sector new makes it.
  Bytes first =
      FileWith(cut, SectorModel::kGarbage512, {Sector::kGarbage, Sector::kOld});
  ASSERT_EQ(first.size(), 1024u);
  EXPECT_EQ(first.substr(0, 512), old.substr(0, 512));
  EXPECT_NE(first.substr(512, 488), old.substr(512, 488));
  // Sector 2 garbled alone: to the write's end, not the sector's.
  Bytes second =
      FileWith(cut, SectorModel::kGarbage512, {Sector::kNew, Sector::kGarbage});
  ASSERT_EQ(second.size(), 1100u);
  EXPECT_EQ(second.substr(0, 1024), (old + tail).substr(0, 1024));
  EXPECT_NE(second.substr(1024), tail.substr(24));
  // One sector of 4096 bytes: everything from 0 to the write's end.
  Bytes whole = FileWith(cut, SectorModel::kGarbage4096, {Sector::kGarbage});
  ASSERT_EQ(whole.size(), 1100u);
  EXPECT_NE(whole.substr(0, 1000), old);
}

TEST(GarbageModel, TypicalStatesGarbleEachTouchedSectorOfTheFileOnce) {
  const Bytes old = RandomBytes(1000, 7);
  const PowerCut cut = CutOfOneWrite(old, 1000, RandomBytes(100, 8));
  // Everything kept, everything dropped, both sectors garbled, and each
  // sector garbled alone with the rest kept and with the rest dropped:
  // seven, fewer where two coincide (no mixes asked for).
  std::vector<DurableState> states =
      cut.TypicalStates(3, 0, SectorModel::kGarbage512);
  EXPECT_EQ(states.size(), 7u);
  std::set<std::vector<fault::Sector>> seen;
  for (const DurableState& state : states) {
    EXPECT_TRUE(seen.insert(state.sectors[0]).second) << state.what;
  }
  // One sector of 4096 bytes: kept, dropped, garbled.
  EXPECT_EQ(cut.TypicalStates(3, 0, SectorModel::kGarbage4096).size(), 3u);
}

// ---------------------------------------------------------------------------
// The planted write.

// What the planted run writes into the live library: its appended bytes,
// flushed, and then one record in place, flushed.
struct Plant {
  Bytes tail;
  std::uint64_t tail_at = 0;
  Bytes record;
  std::uint64_t record_at = 0;
};

Plant PlantedWrite;

// The program's appending ADD as it was before issue 22, reduced to one
// record: the packed picture after the library's last byte, a flush, the
// new record in place, a flush. It holds nothing with a destructor across
// a host call (a cut jumps out of it).
void PlantedBody(void*) {
  const Plant& planted = PlantedWrite;
  HostFile file = kNoFile;
  std::uint32_t done = 0;
  bool done_well =
      HostOpenFile(kLibrary, &file) == 0 &&
      HostSeekFile(file, planted.tail_at) == 0 &&
      HostWriteBlock(file, planted.tail.data(),
                     static_cast<std::uint32_t>(planted.tail.size()),
                     &done) == 0 &&
      done == planted.tail.size() && HostFlushFile(file) == 0 &&
      HostSeekFile(file, planted.record_at) == 0 &&
      HostWriteBlock(file, planted.record.data(),
                     static_cast<std::uint32_t>(planted.record.size()),
                     &done) == 0 &&
      done == planted.record.size() && HostFlushFile(file) == 0 &&
      HostCloseFile(file) == 0;
  HostExit(done_well ? 0 : 1);
}

Outcome RunPlanted(const Scenario&, const Plan& plan) {
  return fault::Run(plan, PlantedBody, nullptr);
}

class PlantedInPlaceWrite
    : public ::testing::TestWithParam<std::tuple<bool, SectorModel>> {};

TEST_P(PlantedInPlaceWrite, FailsTheGarbageModelsAlone) {
  const bool journal = std::get<0>(GetParam());
  const SectorModel model = std::get<1>(GetParam());
  // The library after an appending ADD, as the program makes it, gives the
  // bytes of the planted write.
  const Scenario* add_new = nullptr;
  for (const Scenario& scenario : Scenarios()) {
    if (scenario.name == "add_new") {
      add_new = &scenario;
    }
  }
  ASSERT_NE(add_new, nullptr);
  RunResult added = RunScenario(*add_new, Plan());
  ASSERT_EQ(added.outcome.end, End::kExit);
  ASSERT_EQ(added.outcome.status, 0) << added.outcome.output;
  const Bytes& old_library = *Find(added.before, kLibrary);
  const Bytes& new_library = *Find(added.after, kLibrary);
  ASSERT_GT(new_library.size(), old_library.size());
  ASSERT_EQ(new_library.compare(kIndexBytes, old_library.size() - kIndexBytes,
                                old_library, kIndexBytes,
                                old_library.size() - kIndexBytes),
            0);
  std::size_t first = 0;
  while (first < kIndexBytes && new_library[first] == old_library[first]) {
    ++first;
  }
  std::size_t end = kIndexBytes;
  while (end > first && new_library[end - 1] == old_library[end - 1]) {
    --end;
  }
  // One record, inside one sector of every model.
  ASSERT_LT(first, end);
  ASSERT_LE(end - first, kTestRecordSize);
  ASSERT_EQ(first / fault::kSectorSize, (end - 1) / fault::kSectorSize);
  PlantedWrite =
      Plant{new_library.substr(old_library.size()), old_library.size(),
            new_library.substr(first, end - first), first};

  Scenario planted = *add_new;
  planted.name = "planted_record_in_place";
  planted.arguments = "";
  planted.picture = "";
  Tally tally;
  CutEverywhere(planted, RunPlanted, 1000003, journal, model, tally);
  if (model == SectorModel::kWholeSectors) {
    for (const std::string& problem : tally.problems) {
      ADD_FAILURE() << problem;
    }
  }
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  PrintTally(planted.name, journal, model, tally);
  if (model != SectorModel::kWholeSectors) {
    EXPECT_GT(tally.lost, 0)
        << "no state of the garbage model loses a picture of a library "
           "whose index is written in place";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, PlantedInPlaceWrite, ::testing::Combine(::testing::Bool(), kModels),
    [](const ::testing::TestParamInfo<PlantedInPlaceWrite::ParamType>&
           param_info) {
      return std::string(std::get<0>(param_info.param) ? "Journal"
                                                       : "FolderFlushOnly") +
             "_" + fault::SectorModelName(std::get<1>(param_info.param));
    });

}  // namespace

}  // namespace fault_test
}  // namespace vorlak
