#include "fault_host/scenarios.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "front/run.h"
#include "library/index.h"
#include "testing/pictures.h"
#include "testing/temp_dir.h"

namespace vorlak {
namespace fault_test {

using fault::Call;
using fault::CallRecord;
using fault::End;
using fault::Fault;
using fault::Outcome;
using fault::Plan;

namespace {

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

}  // namespace

Bytes TwoSmallEntries() {
  const Bytes a = "first picture";
  const Bytes b = "second picture";
  LibraryBuilder builder;
  builder.Add("A", PackedLiterals(a), static_cast<std::uint16_t>(a.size()),
              ByteSum(a));
  builder.Add("B", PackedLiterals(b), static_cast<std::uint16_t>(b.size()),
              ByteSum(b));
  return builder.Build();
}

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
    auto* list = new std::vector<Scenario>{
        {"startup_new", {}, " LIST", Kept::kNew, ""},
        {"list", {{kLibrary, three}}, " LIST", Kept::kSame, ""},
        {"extract", {{kLibrary, three}}, " EXTRACT b", Kept::kSame, ""},
        // EXTRACT's output written aside and renamed over the old one:
        // after any failure or cut, the old bytes or the new.
        {"extract_over_old",
         {{kLibrary, three}, {"B.OUT", "an older B.OUT"}},
         " EXTRACT b",
         Kept::kSame,
         ""},
        {"del_middle", {{kLibrary, three}}, " DEL B", Kept::kSame, ""},
        {"del_with_backup",
         {{kLibrary, three}, {kBackup, old_backup}},
         " DEL b",
         Kept::kSame,
         ""},
        {"add_new",
         {{kLibrary, three}, {"D.PIC", new_picture}},
         " ADD D.PIC",
         Kept::kSame,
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
        // A file system without hard links: resource.bak becomes a copy.
        {"del_copied_backup",
         {{kLibrary, three}, {kBackup, old_backup}},
         " DEL B",
         Kept::kSame,
         "",
         {fault::Persistent{Call::kLinkFile, 1, 5}}},
        // The same with a resource.tmp left by a killed run, which must go
        // before the copy is written under that name.
        {"del_copied_backup_after_a_kill",
         {{kLibrary, three}, {kTemporaryName, three.substr(0, 5000)}},
         " DEL B",
         Kept::kSame,
         "",
         {fault::Persistent{Call::kLinkFile, 1, 5}}},
    };
    // The records of these slots straddle a boundary of 512-byte sectors;
    // an appending ADD fills the slot after the last used one.
    for (int slot : {27, 54, 81, 108, 135}) {
      LibraryBuilder builder;
      for (int i = 1; i < slot; ++i) {
        Bytes raw = RandomBytes(5, static_cast<std::uint64_t>(100 + i));
        builder.Add(i == 1 ? "A" : "E" + std::to_string(i), PackedLiterals(raw),
                    static_cast<std::uint16_t>(raw.size()), ByteSum(raw));
      }
      list->push_back(
          Scenario{"add_new_into_slot_" + std::to_string(slot),
                   {{kLibrary, builder.Build()}, {"D.PIC", new_picture}},
                   " ADD D.PIC",
                   Kept::kSame,
                   "D.PIC"});
    }
    return list;
  }();
  return *scenarios;
}

// ---------------------------------------------------------------------------
// Files.

std::vector<std::size_t> ScenarioNumbers() {
  std::vector<std::size_t> numbers;
  for (std::size_t i = 0; i < Scenarios().size(); ++i) {
    numbers.push_back(i);
  }
  return numbers;
}

std::string ScenarioTestName(
    const ::testing::TestParamInfo<std::size_t>& info) {
  return Scenarios()[info.param].name;
}

// The file that the program opens for `name` in the top folder: the exact
// name, else the first equal to it ignoring ASCII case in byte order; ""
// when there is none.
std::string ResolveName(const Files& files, const std::string& name) {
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
  auto it = files.find(ResolveName(files, name));
  return it == files.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Runs.

namespace {

void RunCommand(void* context) {
  RunCommandLine(*static_cast<const std::string*>(context));
  EndRun();
}

}  // namespace

RunResult RunScenario(const Scenario& scenario, fault::Plan plan) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  RunResult run;
  WriteTree(".", scenario.files);
  run.before = DirectoryTree(".");
  plan.persistent.insert(plan.persistent.end(), scenario.always.begin(),
                         scenario.always.end());
  run.outcome = RunHere(scenario.arguments, plan);
  run.after = DirectoryTree(".");
  return run;
}

fault::Outcome RunHere(const std::string& arguments, const fault::Plan& plan) {
  // The run-wide state as a new process finds it; the fault host has
  // already given back the files and memory of the last run.
  IoStatus = 0;
  SetFatalRecovery(nullptr);
  LibraryFile = kNoFile;
  std::string text = arguments;
  return fault::Run(plan, RunCommand, &text);
}

// What a failure of call `at` (counted from 1) of the clean run may do.
Absorbs AbsorbedBy(const Scenario& scenario,
                   const std::vector<CallRecord>& clean, std::size_t at) {
  const CallRecord& call = clean[at - 1];
  if (call.call == Call::kStdoutIsCharDevice) {
    return Absorbs::kConsoleQuery;
  }
  if (call.call == Call::kUnlockFile) {
    return Absorbs::kUnlock;
  }
  if (call.call == Call::kEraseExact && call.name == kTemporaryName &&
      call.result != 0) {
    return Absorbs::kLeftoverDrop;
  }
  if (call.call == Call::kLinkFile && SameLetters(call.to, kBackup)) {
    return Absorbs::kLinkRefused;
  }
  if (call.call != Call::kOpenFile) {
    return Absorbs::kNo;
  }
  if (!scenario.picture.empty() && call.name == scenario.picture) {
    return Absorbs::kPictureOpen;
  }
  // FileExists closes what it opened before anything else touches it.
  bool probe = call.result != 0;
  for (std::size_t i = at; i < clean.size() && !probe; ++i) {
    if (clean[i].file == call.file) {
      probe = clean[i].call == Call::kCloseFile;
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
  const int number = fault::ErrorLineNumber(out);
  if (number < 0) {
    problems.push_back(
        "standard output ends without the error line: " +
        out.substr(out.size() < kLength ? 0 : out.size() - kLength));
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
                     std::vector<std::string>& problems,
                     const Files* clean_after) {
  // resource.tmp, spelled so, is the program's own: one left by a killed
  // run may go.
  std::set<std::string> own = {ResolveName(before, kLibrary),
                               ResolveName(before, kBackup),
                               ResolveName(after, kLibrary),
                               ResolveName(after, kBackup), kTemporaryName};
  for (const auto& [path, bytes] : before) {
    if (own.count(path) == 0) {
      auto it = after.find(path);
      if (it != after.end() && it->second == bytes) {
        continue;
      }
      const Bytes* clean =
          clean_after == nullptr ? nullptr : Find(*clean_after, path);
      const bool output =
          path.size() > 4 && SameLetters(path.substr(path.size() - 4), ".OUT");
      if (output && it != after.end() && clean != nullptr &&
          it->second == *clean) {
        continue;
      }
      problems.push_back(path + " changed or vanished");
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
                      std::vector<std::string>& problems,
                      const Files* clean_after) {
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
  }
  CheckBackupKept(before, after, library_before, problems);
  CheckOtherFiles(before, after, problems, clean_after);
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
  // The same packed bytes under the same index are the same pictures; the
  // references (the fixtures and the clean run's library) decode whole.
  bool same_data = true;
  for (int slot = 1; slot <= kTestSlotCount && same_data; ++slot) {
    LibraryEntry entry = ReadRecord(file, slot);
    std::uint32_t start = static_cast<std::uint32_t>(entry.Start);
    same_data =
        entry.Clen == 0 ||
        (start <= file.size() && entry.Clen <= file.size() - start &&
         file.compare(start, entry.Clen, reference, start, entry.Clen) == 0);
  }
  if (same_data) {
    return true;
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
        path != ResolveName(after, kLibrary) &&
        path != ResolveName(after, kBackup) &&
        !(temporary && path == kTemporaryName)) {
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
                   const Files& clean_after, const Files& after, bool finished,
                   std::vector<std::string>& problems) {
  const Bytes* library_before = Find(before, kLibrary);
  const Bytes* library_after = Find(after, kLibrary);
  const Bytes* library_clean = Find(clean_after, kLibrary);
  if (finished) {
    // The run reported its end: the change is on the disk.
    if (library_after == nullptr ||
        !SameLibrary(*library_after, *library_clean)) {
      problems.push_back(
          "resource.002 is not the library after the command, which the run "
          "had reported done");
    }
  } else if (scenario.kept == Kept::kNew) {
    if (library_after != nullptr && *library_after != EmptyLibrary()) {
      problems.push_back(
          "the new library is neither absent nor the complete empty library");
    }
  } else if (library_after == nullptr) {
    problems.push_back("resource.002 is gone");
  } else {
    if (!SameLibrary(*library_after, *library_before) &&
        !(library_clean != nullptr &&
          SameLibrary(*library_after, *library_clean))) {
      problems.push_back(
          "resource.002 holds neither the library before the command nor "
          "the one after it");
    }
  }
  if (finished) {
    const Bytes* backup_clean = Find(clean_after, kBackup);
    const Bytes* backup_after = Find(after, kBackup);
    if (backup_clean != nullptr &&
        (backup_after == nullptr || *backup_after != *backup_clean)) {
      problems.push_back(
          "resource.bak is not the library before the command, which the run "
          "had reported done");
    }
  }
  CheckBackupKept(before, after, library_before, problems);
  CheckOtherFiles(before, after, problems, &clean_after);
  CheckNoOtherNewFiles(before, clean_after, after, true, problems);
}

// The clean run's call (counted from 1) with which the command's change
// takes effect: the rename that gives a new library the name resource.002;
// 0 where there is none. A failure of a later call (the flush of the
// folder) stops the run with the change made.
std::size_t PublishedAt(const std::vector<CallRecord>& clean) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const CallRecord& call = clean[i];
    bool renamed =
        (call.call == Call::kRenameFile || call.call == Call::kReplaceFile) &&
        call.name == kTemporaryName && SameLetters(call.to, kLibrary);
    if (renamed) {
      at = i + 1;
    }
  }
  return at;
}

const char* RoleOf(Absorbs absorbs) {
  switch (absorbs) {
    case Absorbs::kNo:
      return "";
    case Absorbs::kConsoleQuery:
      return "stdout-query";
    case Absorbs::kPictureOpen:
      return "picture-open";
    case Absorbs::kExistsProbe:
      return "exists-probe";
    case Absorbs::kUnlock:
      return "lock-close";
    case Absorbs::kLeftoverDrop:
      return "leftover-drop";
    case Absorbs::kLinkRefused:
      return "backup-link";
  }
  return "";
}

std::vector<AbsorbedRow> HostRowsOfAbsorbedTable() {
  static const char kTable[] =
#include "absorbed_by_design.inc"
      ;
  std::vector<AbsorbedRow> rows;
  std::string_view rest(kTable);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::size_t tab1 = line.find('\t');
    std::size_t tab2 =
        tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos ||
        line.find('\t', tab2 + 1) != std::string_view::npos) {
      std::fprintf(stderr, "absorbed_by_design.txt: not three fields: %.*s\n",
                   static_cast<int>(line.size()), line.data());
      std::abort();
    }
    std::string tools(line.substr(tab1 + 1, tab2 - tab1 - 1));
    if (tools != "strace" && tools != "host" && tools != "strace host") {
      std::fprintf(stderr, "absorbed_by_design.txt: no such tools: %s\n",
                   tools.c_str());
      std::abort();
    }
    if (tools != "strace") {
      rows.push_back(AbsorbedRow{std::string(line.substr(0, tab1)),
                                 std::string(line.substr(tab2 + 1))});
    }
  }
  return rows;
}

bool ChangesLibrary(const Scenario& scenario) {
  return scenario.arguments.rfind(" ADD ", 0) == 0 ||
         scenario.arguments.rfind(" DEL ", 0) == 0;
}

std::string DescribeCall(const fault::Outcome& clean, int at) {
  if (at < 1 || static_cast<std::size_t>(at) > clean.calls.size()) {
    return "after call " + std::to_string(clean.calls.size()) +
           ", the run's end";
  }
  const CallRecord& call = clean.calls[static_cast<std::size_t>(at - 1)];
  return "call " + std::to_string(at) + ", " + fault::CallName(call.call) +
         "(" + call.name + (call.to.empty() ? "" : " -> " + call.to) + ")";
}

}  // namespace fault_test
}  // namespace vorlak
