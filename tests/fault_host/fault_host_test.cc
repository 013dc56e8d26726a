// Every host call of a command, failed in turn inside the process on the
// fault host: for each scenario (files, a command line, what a failed run
// must leave) a clean run counts the host calls and memory requests, then
// one run per call and way to fail checks the two promises of a failing run:
//   1. it ends standard output with the run-time error line and a non-zero
//      status that the line's number gives, after a prefix of what a clean
//      run prints;
//   2. no picture is lost: the library holds what it held (byte for byte;
//      for ADD of a new name, its old bytes followed by an unreferenced
//      tail; a library that the run creates is absent or complete).
// A few failures end the run normally by design (see Absorbs); those must
// leave exactly what the clean run leaves (the refused picture: nothing
// changed). A failure after the change has taken effect (the rename that
// publishes a new library, the index written in place by an appending ADD)
// still stops the run, since the disk may not hold the change; it must
// leave exactly the clean run's files (see PublishedAt). A short write of
// the final save of an appending ADD leaves its index partly new; there
// promise 2 reads that every picture still loads (see IsTornSave). A
// failed run never leaves resource.tmp: the fatal stop drops it.
//
// A dead stop (a kill at that call) makes no error line; there promise 2
// reads: resource.002 alone holds exactly the library before the command
// or the one after it (its index byte for byte, every picture byte for
// byte after decoding), a new library is absent or complete, resource.bak
// is absent, the old backup or the library before, and the only file that
// a clean run does not leave is resource.tmp, which the next run that
// writes the library removes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "fault_host/fault_control.h"
#include "front/run.h"
#include "library/index.h"
#include "testing/file_bytes.h"
#include "testing/library_builder.h"
#include "testing/pictures.h"
#include "testing/temp_dir.h"

namespace vorlak {
namespace {

using fault::Call;
using fault::CallRecord;
using fault::End;
using fault::Fault;
using fault::Outcome;
using fault::Plan;

using Bytes = std::string;
using Files = FileTree;

constexpr std::size_t kIndexBytes = kEmptyLibrarySize;
constexpr char kLibrary[] = "resource.002";
constexpr char kBackup[] = "resource.bak";
// Where a new library or a backup copy is written before it is renamed.
constexpr char kTemporary[] = "resource.tmp";
constexpr char kBanner[] = "VORLAK by Verstad.\r\n\r\n";

// ---------------------------------------------------------------------------
// Fixtures, made by the test kit byte by byte rather than by the program.

Bytes NoisePicture(std::uint64_t seed) {
  return RandomBytes(kPictureBytes, seed);
}

// Runs of 1 to 40 equal bytes.
Bytes RunsPicture(std::uint64_t seed) {
  return Runs(kPictureBytes, 1, 40, seed);
}

// A library whose slots 1 to n hold `entries` back to back from the end of
// the index, each packed as literal blocks of up to 127 bytes.
Bytes MakeLibrary(const std::vector<std::pair<std::string, Bytes>>& entries) {
  LibraryBuilder builder;
  for (const auto& [name, raw] : entries) {
    builder.Add(name, PackedLiterals(raw),
                static_cast<std::uint16_t>(raw.size()), ByteSum(raw));
  }
  return builder.Build();
}

// True when `stored` holds `picture` under `name`.
bool Holds(const StoredPictures& stored, const std::string& name,
           const Bytes& picture) {
  auto it = stored.pictures.find(name);
  return it != stored.pictures.end() && it->second == picture;
}

// ---------------------------------------------------------------------------
// The scenarios: the fault driver's, on the host calls instead of the
// system calls.

// What a failed run must leave of the library.
enum class Kept {
  kSame,    // byte for byte what it was
  kAppend,  // its old bytes, maybe followed by more (an unreferenced tail)
  kNew,     // there was none: absent, or the complete empty library
};

struct Scenario {
  const char* name;
  Files files;
  std::string arguments;  // the argument text, as main hands it on
  Kept kept;
  // ADD's picture as the program names it: a failure to open it is the
  // refusal "File ... not found.", by design.
  std::string picture;
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario>* scenarios = [] {
    const Bytes a = NoisePicture(1);
    const Bytes b = RunsPicture(2);
    // Longer than the 32768-byte work buffer: the rebuild copies it in
    // pieces.
    Bytes c;
    for (int i = 0; i < 4; ++i) {
      c += NoisePicture(3);
    }
    c.resize(40000);
    const Bytes three = MakeLibrary({{"A", a}, {"B", b}, {"C", c}});
    const Bytes old_backup = MakeLibrary({{"A", a}, {"X", NoisePicture(9)}});
    const Bytes new_picture = RunsPicture(4);
    return new std::vector<Scenario>{
        {"startup_new", {}, " LIST", Kept::kNew, ""},
        {"list", {{kLibrary, three}}, " LIST", Kept::kSame, ""},
        {"extract", {{kLibrary, three}}, " EXTRACT b", Kept::kSame, ""},
        {"del_middle", {{kLibrary, three}}, " DEL B", Kept::kSame, ""},
        {"del_with_backup",
         {{kLibrary, three}, {kBackup, old_backup}},
         " DEL b",
         Kept::kSame,
         ""},
        {"add_new",
         {{kLibrary, three}, {"D.PIC", new_picture}},
         " ADD D.PIC",
         Kept::kAppend,
         "D.PIC"},
        {"add_replace",
         {{kLibrary, three}, {"B.PIC", new_picture}},
         " ADD B.PIC",
         Kept::kSame,
         "B.PIC"},
        // Names that exist only in another case: on POSIX every name goes
        // through the host's matching of the directory's entries.
        {"list_folded", {{"RESOURCE.002", three}}, " LIST", Kept::kSame, ""},
        {"add_replace_folded",
         {{"Resource.002", three}, {"Pics/b.pic", new_picture}},
         " ADD pics\\B.PIC",
         Kept::kSame,
         "PICS\\B.PIC"},
    };
  }();
  return *scenarios;
}

// ---------------------------------------------------------------------------
// Files.

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) {
      return false;
    }
  }
  return true;
}

// The file that the program opens for `name` in the top folder: the exact
// name, else the first equal to it ignoring ASCII case in byte order; ""
// when there is none.
std::string Resolve(const Files& files, const std::string& name) {
  if (files.count(name) != 0) {
    return name;
  }
  for (const auto& entry : files) {
    if (entry.first.find('/') == std::string::npos &&
        SameLetters(entry.first, name)) {
      return entry.first;
    }
  }
  return "";
}

const Bytes* Find(const Files& files, const std::string& name) {
  auto it = files.find(Resolve(files, name));
  return it == files.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Runs.

struct RunResult {
  Files before;
  Outcome outcome;
  Files after;
};

void RunCommand(void* context) {
  RunCommandLine(*static_cast<const std::string*>(context));
  EndRun();
}

// One run of the scenario in a fresh folder with `plan` armed.
RunResult RunScenario(const Scenario& scenario, const Plan& plan) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  RunResult run;
  WriteTree(".", scenario.files);
  run.before = DirectoryTree(".");
  // The run-wide state as a new process finds it; the fault host has
  // already given back the files and memory of the last run.
  IoStatus = 0;
  SetFatalRecovery(nullptr);
  LibraryFile = kNoFile;
  std::string arguments = scenario.arguments;
  run.outcome = fault::Run(plan, RunCommand, &arguments);
  run.after = DirectoryTree(".");
  return run;
}

// ---------------------------------------------------------------------------
// The promises.

// The calls whose failure may end the run normally, by design.
enum class Absorbs {
  kNo,
  // A failed console query means "not a console": block buffering, as for
  // the file that takes the output anyway.
  kConsoleQuery,
  // ADD reports a picture that it cannot open as not found and ends
  // normally, having changed nothing.
  kPictureOpen,
  // FileExists answers any failure of its open with "absent": for a
  // missing file that is the answer anyway; for an existing library the
  // empty one made under resource.tmp is refused the name ("exists"),
  // dropped, and the run opens the library; for an old backup the link
  // then finds the name taken and stops with 5 (see kProbeThenTaken),
  // before anything is touched.
  kExistsProbe,
  // A folder that cannot be locked (any failure but "busy") is used
  // without the lock, as where the file system refuses locks.
  kLockRefused,
  // Letting go of the lock: its result is not used, and the end of the
  // process lets go of it anyway.
  kUnlock,
  // Removing a resource.tmp that a killed run may have left is quiet, and
  // there was none (one that stayed would make the exclusive create that
  // follows refuse with 80).
  kLeftoverDrop,
  // A refused hard link (other than "exists") is taken as a file system
  // without hard links: resource.bak becomes a copy, the same bytes.
  kLinkRefused,
};

// The error number of a backup probe that failed: the old backup counted
// as absent, giving the library the name resource.bak finds it taken.
constexpr int kProbeThenTaken = 5;

// What a failure of call `at` (counted from 1) of the clean run may do.
Absorbs AbsorbedBy(const Scenario& scenario,
                   const std::vector<CallRecord>& clean, std::size_t at) {
  const CallRecord& call = clean[at - 1];
  if (call.call == Call::kStdoutIsCharDevice) {
    return Absorbs::kConsoleQuery;
  }
  if (call.call == Call::kLockFolder) {
    return Absorbs::kLockRefused;
  }
  if (call.call == Call::kUnlockFolder) {
    return Absorbs::kUnlock;
  }
  if (call.call == Call::kErase && call.name == kTemporary &&
      call.result != 0) {
    return Absorbs::kLeftoverDrop;
  }
  if (call.call == Call::kLink && SameLetters(call.to, kBackup)) {
    return Absorbs::kLinkRefused;
  }
  if (call.call != Call::kOpen) {
    return Absorbs::kNo;
  }
  if (!scenario.picture.empty() && call.name == scenario.picture) {
    return Absorbs::kPictureOpen;
  }
  // FileExists closes what it opened before anything else touches it.
  bool probe = call.result != 0;
  for (std::size_t i = at; i < clean.size() && !probe; ++i) {
    if (clean[i].file == call.file) {
      probe = clean[i].call == Call::kClose;
      break;
    }
  }
  return probe ? Absorbs::kExistsProbe : Absorbs::kNo;
}

// Promise 1. Returns the error number of the line, or -1.
int CheckErrorLine(const Outcome& outcome, const std::string& clean_output,
                   std::vector<std::string>& problems) {
  const std::string& out = outcome.output;
  constexpr std::size_t kLength = kErrorLineLength;
  if (out.size() < kLength) {
    problems.push_back("standard output ends without the error line: " + out);
    return -1;
  }
  std::string line = out.substr(out.size() - kLength);
  int number = 0;
  bool digits = false;
  for (std::size_t i = 14; i < 19; ++i) {
    if (line[i] >= '0' && line[i] <= '9') {
      number = number * 10 + (line[i] - '0');
      digits = true;
    } else if (line[i] != ' ' || digits) {
      digits = false;
      break;
    }
  }
  char expected[kErrorLineLength];
  FormatErrorLine(static_cast<std::uint16_t>(number), expected);
  if (!digits || number > 65535 || line != std::string(expected, kLength)) {
    problems.push_back("standard output ends without the error line: " + line);
    return -1;
  }
  if (outcome.status != ExitStatusFor(static_cast<std::uint16_t>(number))) {
    problems.push_back("exit status " + std::to_string(outcome.status) +
                       " for error " + std::to_string(number));
  }
  std::string before = out.substr(0, out.size() - kLength);
  if (clean_output.compare(0, before.size(), before) != 0) {
    problems.push_back(
        "the text before the error line is not what a clean "
        "run prints: " +
        before);
  }
  return number;
}

// Every file other than the library and its backup is as it was.
void CheckOtherFiles(const Files& before, const Files& after,
                     std::vector<std::string>& problems) {
  std::set<std::string> own = {
      Resolve(before, kLibrary), Resolve(before, kBackup),
      Resolve(after, kLibrary), Resolve(after, kBackup)};
  for (const auto& [path, bytes] : before) {
    if (own.count(path) == 0) {
      auto it = after.find(path);
      if (it == after.end() || it->second != bytes) {
        problems.push_back(path + " changed or vanished");
      }
    }
  }
}

// A backup after the run is absent, the old backup, or the library as it
// was before the command.
void CheckBackupKept(const Files& before, const Files& after,
                     const Bytes* library_before,
                     std::vector<std::string>& problems) {
  const Bytes* backup_before = Find(before, kBackup);
  const Bytes* backup_after = Find(after, kBackup);
  if (backup_after != nullptr &&
      !(backup_before != nullptr && *backup_after == *backup_before) &&
      !(library_before != nullptr && *backup_after == *library_before)) {
    problems.push_back(
        "resource.bak is neither the old backup nor the library as it was");
  }
}

// Promise 2 for a fatal stop, and for a dead stop where it already holds:
// the library as the scenario's Kept says, the backup either the old one or
// the library as it was, no other file changed.
void CheckLibraryKept(Kept kept, const Files& before, const Files& after,
                      std::vector<std::string>& problems) {
  const Bytes* library_before = Find(before, kLibrary);
  const Bytes* library_after = Find(after, kLibrary);
  if (kept == Kept::kNew) {
    if (library_after != nullptr && *library_after != EmptyLibrary()) {
      problems.push_back(
          "the new library is neither absent nor the complete empty library");
    }
  } else if (library_after == nullptr) {
    problems.push_back("the library is gone");
  } else if (kept == Kept::kSame && *library_after != *library_before) {
    problems.push_back("the library changed (" +
                       std::to_string(library_after->size()) + " bytes, was " +
                       std::to_string(library_before->size()) + ")");
  } else if (kept == Kept::kAppend &&
             library_after->compare(0, library_before->size(),
                                    *library_before) != 0) {
    problems.push_back("the library lost its old bytes");
  }
  CheckBackupKept(before, after, library_before, problems);
  CheckOtherFiles(before, after, problems);
}

// True for the final save of an ADD that appends, cut short: the index is
// written in place, so a short write leaves it partly new, and the entry
// being added may then be there whole, torn or not at all. The fault driver
// cannot make that write (its short write moves no byte; a file-size limit
// stops the appended data first). No picture is lost all the same: promise
// 2 for it reads that every picture of before still loads and the data
// behind the index are kept.
bool IsTornSave(const Scenario& scenario, const Plan& plan,
                const CallRecord& call) {
  return scenario.kept == Kept::kAppend &&
         plan.fault == Fault::kShortTransfer && call.call == Call::kWrite &&
         call.size == kIndexBytes && SameLetters(call.name, kLibrary);
}

void CheckTornSave(const Files& before, const Files& after,
                   std::vector<std::string>& problems) {
  const Bytes& library_before = *Find(before, kLibrary);
  const Bytes* library_after = Find(after, kLibrary);
  if (library_after == nullptr ||
      library_after->size() < library_before.size() ||
      library_after->compare(kIndexBytes, library_before.size() - kIndexBytes,
                             library_before, kIndexBytes,
                             library_before.size() - kIndexBytes) != 0) {
    problems.push_back("the library lost its data");
    return;
  }
  StoredPictures after_pictures = ReadPictures(*library_after);
  for (const auto& [name, picture] : ReadPictures(library_before).pictures) {
    if (!Holds(after_pictures, name, picture)) {
      problems.push_back("picture " + name + " is lost");
    }
  }
  CheckOtherFiles(before, after, problems);
}

// True when `file` is the library `reference` as the program reads it:
// the same index byte for byte and every entry decoding to the same
// picture. Bytes behind the data that no entry refers to (an appending ADD
// stopped before its index) do not count.
bool SameLibrary(const Bytes& file, const Bytes& reference) {
  if (file.size() < kIndexBytes ||
      file.compare(0, kIndexBytes, reference, 0, kIndexBytes) != 0) {
    return false;
  }
  StoredPictures stored = ReadPictures(file);
  return stored.whole && stored.pictures == ReadPictures(reference).pictures;
}

// Every file the run left that neither the folder before nor the clean run
// has, other than the library and its backup and, where `temporary`, a
// leftover resource.tmp.
void CheckNoOtherNewFiles(const Files& before, const Files& clean_after,
                          const Files& after, bool temporary,
                          std::vector<std::string>& problems) {
  for (const auto& entry : after) {
    const std::string& path = entry.first;
    if (before.count(path) == 0 && clean_after.count(path) == 0 &&
        path != Resolve(after, kLibrary) && path != Resolve(after, kBackup) &&
        !(temporary && path == kTemporary)) {
      problems.push_back("left a file a clean run does not: " + path);
    }
  }
}

// Promise 2 for a dead stop: resource.002 alone holds exactly the library
// before the command or the one after it, and a new library is absent or
// complete; resource.bak is absent (an old one is deleted before the
// library gets that name), the old backup or the library before; other
// files are as they were, and resource.tmp may be left.
void CheckDeadStop(const Scenario& scenario, const Files& before,
                   const Files& clean_after, const Files& after,
                   std::vector<std::string>& problems) {
  const Bytes* library_before = Find(before, kLibrary);
  const Bytes* library_after = Find(after, kLibrary);
  if (scenario.kept == Kept::kNew) {
    if (library_after != nullptr && *library_after != EmptyLibrary()) {
      problems.push_back(
          "the new library is neither absent nor the complete empty library");
    }
  } else if (library_after == nullptr) {
    problems.push_back("resource.002 is gone");
  } else {
    const Bytes* library_clean = Find(clean_after, kLibrary);
    if (!SameLibrary(*library_after, *library_before) &&
        !(library_clean != nullptr &&
          SameLibrary(*library_after, *library_clean))) {
      problems.push_back(
          "resource.002 holds neither the library before the command nor "
          "the one after it");
    }
  }
  CheckBackupKept(before, after, library_before, problems);
  CheckOtherFiles(before, after, problems);
  CheckNoOtherNewFiles(before, clean_after, after, true, problems);
}

// The clean run's call (counted from 1) with which the command's change
// takes effect: the rename that gives a new library the name resource.002,
// or the index written in place by an appending ADD; 0 where there is
// none. A failure of a later call (the flush of the folder or of the
// library) stops the run with the change made.
std::size_t PublishedAt(const Scenario& scenario,
                        const std::vector<CallRecord>& clean) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const CallRecord& call = clean[i];
    bool renamed =
        (call.call == Call::kRename || call.call == Call::kReplace) &&
        call.name == kTemporary && SameLetters(call.to, kLibrary);
    bool index_in_place =
        scenario.kept == Kept::kAppend && call.call == Call::kWrite &&
        call.size == kIndexBytes && SameLetters(call.name, kLibrary);
    if (renamed || index_in_place) {
      at = i + 1;
    }
  }
  return at;
}

// ---------------------------------------------------------------------------
// The table.

enum class Way { kError, kShortTransfer, kDeadStop, kRefuseMemory };

const char* WayName(Way way) {
  switch (way) {
    case Way::kError:
      return "Error";
    case Way::kShortTransfer:
      return "ShortTransfer";
    case Way::kDeadStop:
      return "DeadStop";
    case Way::kRefuseMemory:
      return "RefuseMemory";
  }
  return "?";
}

// For the names of the cases that GoogleTest prints.
void PrintTo(Way way, std::ostream* out) { *out << WayName(way); }

// The faults of one way for a clean run's calls and memory requests, each
// with the error number a fatal stop must show.
std::vector<std::pair<Plan, int>> PlansFor(Way way, const Outcome& clean) {
  std::vector<std::pair<Plan, int>> plans;
  const std::vector<CallRecord>& calls = clean.calls;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    int at = static_cast<int>(i + 1);
    Call call = calls[i].call;
    if (way == Way::kError) {
      // 31 is the general failure of a read, write or open; 5, access
      // denied, is what a name operation meets most.
      plans.push_back({Plan{Fault::kError, at, 31}, 31});
      if (fault::NamesAFile(call)) {
        plans.push_back({Plan{Fault::kError, at, 5}, 5});
      }
    } else if (way == Way::kShortTransfer && fault::MovesBytes(call)) {
      plans.push_back({Plan{Fault::kShortTransfer, at, 0},
                       call == Call::kRead ? 100 : 101});
    } else if (way == Way::kDeadStop) {
      plans.push_back({Plan{Fault::kDeadStop, at, 0}, 0});
    }
  }
  if (way == Way::kRefuseMemory) {
    for (int at = 1; at <= clean.memory_requests; ++at) {
      plans.push_back({Plan{Fault::kRefuseMemory, at, 0}, 203});
    }
  }
  return plans;
}

std::string Describe(const Plan& plan, const Outcome& clean) {
  if (plan.fault == Fault::kRefuseMemory) {
    return "memory request " + std::to_string(plan.at) + " refused";
  }
  const CallRecord& call = clean.calls[static_cast<std::size_t>(plan.at - 1)];
  std::string text = "call " + std::to_string(plan.at) + ", " +
                     fault::CallName(call.call) + "(" + call.name +
                     (call.to.empty() ? "" : " -> " + call.to) + ")";
  if (plan.fault == Fault::kError) {
    text += " fails with " + std::to_string(plan.error);
  } else if (plan.fault == Fault::kShortTransfer) {
    text += " moves half of " + std::to_string(call.size) + " bytes";
  } else {
    text += ": the run stops dead";
  }
  return text;
}

class FaultTable
    : public ::testing::TestWithParam<std::tuple<std::size_t, Way>> {};

TEST_P(FaultTable, EveryCallFailedInTurnKeepsBothPromises) {
  const Scenario& scenario = Scenarios()[std::get<0>(GetParam())];
  const Way way = std::get<1>(GetParam());

  RunResult clean = RunScenario(scenario, Plan());
  ASSERT_EQ(clean.outcome.end, End::kExit);
  ASSERT_EQ(clean.outcome.status, 0) << clean.outcome.output;
  ASSERT_FALSE(clean.outcome.calls.empty());
  ASSERT_GE(clean.outcome.memory_requests, 1);
  const Bytes refusal =
      kBanner + ("File " + scenario.picture) + " not found.\r\n\a\a";

  const std::size_t published = PublishedAt(scenario, clean.outcome.calls);
  int fatal = 0;
  int fatal_after_change = 0;
  int absorbed = 0;
  int dead = 0;
  std::vector<std::pair<Plan, int>> plans = PlansFor(way, clean.outcome);
  for (const auto& [plan, expected] : plans) {
    SCOPED_TRACE(Describe(plan, clean.outcome));
    RunResult run = RunScenario(scenario, plan);
    const Outcome& outcome = run.outcome;
    std::vector<std::string> problems;

    // The fault hit the call it was aimed at: every run makes the clean
    // run's calls up to the fault.
    ASSERT_TRUE(outcome.hit) << "the run made fewer calls than the clean one";
    if (plan.fault != Fault::kRefuseMemory) {
      std::size_t index = static_cast<std::size_t>(plan.at - 1);
      ASSERT_LT(index, outcome.calls.size());
      EXPECT_EQ(outcome.calls[index].call, clean.outcome.calls[index].call);
      EXPECT_EQ(outcome.calls[index].name, clean.outcome.calls[index].name);
    }

    const Absorbs absorbs = plan.fault == Fault::kRefuseMemory
                                ? Absorbs::kNo
                                : AbsorbedBy(scenario, clean.outcome.calls,
                                             static_cast<std::size_t>(plan.at));
    if (plan.fault == Fault::kDeadStop) {
      ASSERT_EQ(outcome.end, End::kDeadStop);
      ++dead;
      if (clean.outcome.output.compare(0, outcome.output.size(),
                                       outcome.output) != 0) {
        problems.push_back("printed what a clean run does not: " +
                           outcome.output);
      }
      CheckDeadStop(scenario, run.before, clean.after, run.after, problems);
    } else if (outcome.end == End::kExit && outcome.status == 0) {
      if (absorbs == Absorbs::kNo) {
        problems.push_back("the failure was swallowed: status 0");
      } else {
        ++absorbed;
        bool picture = absorbs == Absorbs::kPictureOpen;
        const Bytes& out = picture ? refusal : clean.outcome.output;
        const Files& files = picture ? run.before : clean.after;
        if (outcome.output != out) {
          problems.push_back("ended with 0 but printed " + outcome.output);
        }
        if (run.after != files) {
          problems.push_back("ended with 0 but left other files than expected");
        }
      }
    } else {
      ASSERT_EQ(outcome.end, End::kExit);
      ++fatal;
      int number = CheckErrorLine(outcome, clean.outcome.output, problems);
      bool probe_then_taken =
          number == kProbeThenTaken && absorbs == Absorbs::kExistsProbe;
      if (number >= 0 && number != expected && !probe_then_taken) {
        problems.push_back("error " + std::to_string(number) + ", expected " +
                           std::to_string(expected));
      }
      std::size_t at = plan.fault == Fault::kRefuseMemory
                           ? 0
                           : static_cast<std::size_t>(plan.at);
      if (published != 0 && at > published) {
        ++fatal_after_change;
        if (run.after != clean.after) {
          problems.push_back(
              "a failure after the change took effect left other files than "
              "the clean run");
        }
      } else if (at != 0 &&
                 IsTornSave(scenario, plan, clean.outcome.calls[at - 1])) {
        CheckTornSave(run.before, run.after, problems);
      } else {
        CheckLibraryKept(scenario.kept, run.before, run.after, problems);
      }
      CheckNoOtherNewFiles(run.before, clean.after, run.after, false, problems);
    }
    for (const std::string& problem : problems) {
      ADD_FAILURE() << problem;
    }
  }
  std::printf(
      "%s, %s: %zu host calls, %d memory requests; %zu faults: %d "
      "fatal stops (%d after the change took effect), %d absorbed by "
      "design, %d dead stops\n",
      scenario.name, WayName(way), clean.outcome.calls.size(),
      clean.outcome.memory_requests, plans.size(), fatal, fatal_after_change,
      absorbed, dead);
}

std::vector<std::size_t> ScenarioNumbers() {
  std::vector<std::size_t> numbers;
  for (std::size_t i = 0; i < Scenarios().size(); ++i) {
    numbers.push_back(i);
  }
  return numbers;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FaultTable,
    ::testing::Combine(::testing::ValuesIn(ScenarioNumbers()),
                       ::testing::Values(Way::kError, Way::kShortTransfer,
                                         Way::kDeadStop, Way::kRefuseMemory)),
    [](const ::testing::TestParamInfo<FaultTable::ParamType>& param_info) {
      return std::string(Scenarios()[std::get<0>(param_info.param)].name) +
             "_" + WayName(std::get<1>(param_info.param));
    });

}  // namespace
}  // namespace vorlak
