// The scenarios of the fault host's tables, and the promises that a run of
// one must keep, checked on the files before and after it. The words used
// here are defined in doc/design.md: a dead stop, a power cut, a failure
// absorbed by design, the two promises of a failing run.
//
// Promise 1: a run that fails ends standard output with the run-time error
// line and a non-zero status that the line's number gives, after a prefix
// of what a clean run prints.
// Promise 2: no picture is lost. After a fatal stop the library holds what
// it held, byte for byte (no command writes into it; a library that the
// run creates is absent or complete). After a dead stop or a power cut,
// resource.002 alone holds exactly the library before the command or the one
// after it (its index byte for byte, every picture byte for byte after
// decoding), resource.bak is absent, the old backup or the library before, and
// resource.tmp is the only file that a clean run does not leave.
#ifndef VORLAK_TESTS_FAULT_HOST_SCENARIOS_H_
#define VORLAK_TESTS_FAULT_HOST_SCENARIOS_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fault_host/fault_control.h"
#include "testing/file_bytes.h"
#include "testing/library_builder.h"

namespace vorlak {
namespace fault_test {

using Files = FileTree;

constexpr std::size_t kIndexBytes = kEmptyLibrarySize;
constexpr char kLibrary[] = "resource.002";
constexpr char kBackup[] = "resource.bak";
// Where a new library or a backup copy is written before it is renamed.
constexpr char kTemporaryName[] = "resource.tmp";
constexpr char kBanner[] = "VORLAK by Verstad.\r\n\r\n";

// What a failed run must leave of the library.
enum class Kept {
  kSame,  // byte for byte what it was
  kNew,   // there was none: absent, or the complete empty library
};

struct Scenario {
  std::string name;
  Files files;
  std::string arguments;  // the argument text, as main hands it on
  Kept kept;
  // ADD's picture as the program names it: a failure to open it is the
  // refusal "File ... not found.", by design.
  std::string picture;
  // Faults that every run of the scenario has, the clean one included: a
  // file system without hard links refuses every link.
  std::vector<fault::Persistent> always = {};
};

// True for a scenario whose command may change the library (ADD or DEL
// with a name).
bool ChangesLibrary(const Scenario& scenario);

// A library of two small entries, A and B, as the program writes them:
// the start of the fault host's cases of whole-library copies.
Bytes TwoSmallEntries();

// The fault driver's scenarios, on host calls instead of system calls, and
// an appending ADD into each slot whose record straddles two sectors.
const std::vector<Scenario>& Scenarios();

// 0 to Scenarios().size() - 1, for the tables' parameters, and the name of
// a case that has the scenario's number as its parameter.
std::vector<std::size_t> ScenarioNumbers();
std::string ScenarioTestName(const ::testing::TestParamInfo<std::size_t>& info);

// True when the names are equal ignoring ASCII case.
using fault::SameLetters;

// The file that the program opens for `name` in the top folder: the exact
// name, else the first equal to it ignoring ASCII case in byte order; ""
// when there is none.
std::string ResolveName(const Files& files, const std::string& name);

// The bytes of that file, or nullptr.
const Bytes* Find(const Files& files, const std::string& name);

struct RunResult {
  Files before;
  fault::Outcome outcome;
  Files after;
};

// One run of the scenario in a fresh folder with `plan` armed (and the
// scenario's own faults added).
RunResult RunScenario(const Scenario& scenario, fault::Plan plan);

// One run of `arguments` in the current folder, with the run-wide state as
// a new process finds it.
fault::Outcome RunHere(const std::string& arguments, const fault::Plan& plan);

// The calls whose failure may end the run normally, by design; why, is
// the reason of the role's row in tests/fault/absorbed_by_design.txt, the
// table that the strace driver reads too.
enum class Absorbs {
  kNo,
  kConsoleQuery,  // stdout-query
  kPictureOpen,   // picture-open
  kExistsProbe,   // exists-probe
  kUnlock,        // lock-close
  kLeftoverDrop,  // leftover-drop
  kLinkRefused,   // backup-link
};

// The role of `absorbs` in the table ("" for kNo).
const char* RoleOf(Absorbs absorbs);

// The table's rows for the fault host: role and reason of each row marked
// `host`. Stops the test program on a row that breaks the table's format.
struct AbsorbedRow {
  std::string role;
  std::string reason;
};
std::vector<AbsorbedRow> HostRowsOfAbsorbedTable();

// The error number of a backup probe that failed: the old backup counted
// as absent, giving the library the name resource.bak finds it taken.
constexpr int kProbeThenTaken = 5;

// What a failure of call `at` (counted from 1) of the clean run may do.
Absorbs AbsorbedBy(const Scenario& scenario,
                   const std::vector<fault::CallRecord>& clean, std::size_t at);

// Promise 1. Returns the error number of the line, or -1.
int CheckErrorLine(const fault::Outcome& outcome,
                   const std::string& clean_output,
                   std::vector<std::string>& problems);

// Every file other than the library and its backup is as it was, but for
// EXTRACT's output (a NAME.OUT), which holds the old bytes or, where
// `clean_after` is given, the clean run's new ones: never a third thing.
void CheckOtherFiles(const Files& before, const Files& after,
                     std::vector<std::string>& problems,
                     const Files* clean_after = nullptr);

// A backup after the run is absent, the old backup, or the library as it
// was before the command.
void CheckBackupKept(const Files& before, const Files& after,
                     const Bytes* library_before,
                     std::vector<std::string>& problems);

// Promise 2 for a fatal stop: the library as `kept` says, the backup
// either the old one or the library as it was, no other file changed.
void CheckLibraryKept(Kept kept, const Files& before, const Files& after,
                      std::vector<std::string>& problems,
                      const Files* clean_after = nullptr);

// True when `file` is the library `reference` as the program reads it:
// the same index byte for byte and every entry decoding to the same
// picture. Bytes behind the data that no entry refers to (an appending ADD
// stopped before its index) do not count.
bool SameLibrary(const Bytes& file, const Bytes& reference);

// Every file the run left that neither the folder before nor the clean run
// has, other than the library and its backup and, where `temporary`, a
// leftover resource.tmp.
void CheckNoOtherNewFiles(const Files& before, const Files& clean_after,
                          const Files& after, bool temporary,
                          std::vector<std::string>& problems);

// Promise 2 for a dead stop or a power cut: resource.002 alone holds
// exactly the library before the command or the one after it (only the one
// after it where `finished`: the run had reported its end), and a new
// library is absent or complete; resource.bak is absent, the old backup or
// the library before; other files are as they were, and resource.tmp may be
// left.
void CheckDeadStop(const Scenario& scenario, const Files& before,
                   const Files& clean_after, const Files& after, bool finished,
                   std::vector<std::string>& problems);

// The clean run's call (counted from 1) with which the command's change
// takes effect: the rename that gives a new library the name resource.002;
// 0 where there is none. A failure of a later call (the flush of the
// folder) stops the run with the change made.
std::size_t PublishedAt(const std::vector<fault::CallRecord>& clean);

// "call 7, HostWriteBlock(resource.tmp)" and the like, for messages.
std::string DescribeCall(const fault::Outcome& clean, int at);

}  // namespace fault_test
}  // namespace vorlak

#endif  // VORLAK_TESTS_FAULT_HOST_SCENARIOS_H_
