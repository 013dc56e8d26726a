// A disk that goes on failing: for each scenario and each kind of host call
// that its clean run makes, every call of that kind fails from its Nth on,
// for every N, the fatal stop's own clean-up included. The run must end
// (status 0 only where the failures are absorbed by design and leave what
// the clean run leaves), its error line must name the first failure that
// stopped it, resource.002 must hold the library before or after the
// command, resource.bak must never be partial, and resource.tmp is the only
// file that may be left over (where the disk cannot erase it). And a file
// system that keeps no locks at all (NoLocksTable), and a lock that fails
// (LockErrorTable).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/fatal.h"
#include "fault_host/fault_control.h"
#include "fault_host/scenarios.h"

namespace vorlak {
namespace fault_test {
namespace {

using fault::Call;
using fault::CallRecord;
using fault::End;
using fault::Outcome;
using fault::Persistent;
using fault::Plan;

// The errors that the failing calls return: the general failure for the
// first, access denied for every later one.
constexpr std::uint16_t kFailure = 31;
constexpr std::uint16_t kLaterFailure = 5;

// The position (from 1) in `clean` of the `nth` call of kind `call`.
std::size_t NthCall(const Outcome& clean, Call call, int nth) {
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    if (clean.calls[i].call == call && --nth == 0) {
      return i + 1;
    }
  }
  return 0;
}

class PersistentFaultTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PersistentFaultTable, ADiskThatGoesOnFailingLosesNothing) {
  const Scenario& scenario = Scenarios()[GetParam()];
  RunResult clean = RunScenario(scenario, Plan());
  ASSERT_EQ(clean.outcome.end, End::kExit);
  ASSERT_EQ(clean.outcome.status, 0) << clean.outcome.output;
  const Bytes* library_after = Find(clean.after, kLibrary);

  std::map<Call, int> kinds;
  for (const CallRecord& call : clean.outcome.calls) {
    ++kinds[call.call];
  }
  int runs = 0;
  int fatal = 0;
  int absorbed = 0;
  for (const auto& [call, count] : kinds) {
    for (int from = 1; from <= count; ++from) {
      SCOPED_TRACE(std::string("every ") + fault::CallName(call) +
                   " fails from the " + std::to_string(from) + ". on");
      Plan plan;
      plan.persistent.push_back(
          Persistent{call, from, kFailure, kLaterFailure});
      // Where the first failure is absorbed by design, a later one stops
      // the run.
      bool first_absorbed =
          AbsorbedBy(scenario, clean.outcome.calls,
                     NthCall(clean.outcome, call, from)) != Absorbs::kNo;
      RunResult run = RunScenario(scenario, plan);
      const Outcome& outcome = run.outcome;
      ++runs;
      ASSERT_EQ(outcome.end, End::kExit) << "the run did not end";
      std::vector<std::string> problems;
      if (outcome.status == 0) {
        ++absorbed;
        bool refused_picture =
            call == Call::kOpenFile &&
            outcome.output ==
                kBanner + ("File " + scenario.picture) + " not found.\r\n\a\a";
        if (run.after != (refused_picture ? run.before : clean.after)) {
          problems.push_back(
              "ended with 0 but left other files than a clean run");
        }
      } else {
        ++fatal;
        if (call == Call::kWriteStdout) {
          // The error line cannot be written either.
          if (clean.outcome.output.compare(0, outcome.output.size(),
                                           outcome.output) != 0) {
            problems.push_back("printed what a clean run does not");
          }
          if (outcome.status != ExitStatusFor(kFailure) &&
              !(first_absorbed &&
                outcome.status == ExitStatusFor(kLaterFailure))) {
            problems.push_back("exit status " + std::to_string(outcome.status));
          }
        } else {
          int number = CheckErrorLine(outcome, clean.outcome.output, problems);
          bool probe_then_taken =
              number == kProbeThenTaken && call == Call::kOpenFile;
          bool first =
              number == kFailure || (first_absorbed && number == kLaterFailure);
          if (number >= 0 && !first && !probe_then_taken) {
            problems.push_back("error " + std::to_string(number) +
                               " is not the failure that stopped the run");
          }
        }
        const Bytes* library = Find(run.after, kLibrary);
        bool after = library != nullptr && library_after != nullptr &&
                     SameLibrary(*library, *library_after);
        if (!after) {
          CheckLibraryKept(scenario.kept, run.before, run.after, problems,
                           &clean.after);
        } else {
          CheckBackupKept(run.before, run.after, Find(run.before, kLibrary),
                          problems);
          CheckOtherFiles(run.before, run.after, problems, &clean.after);
        }
        CheckNoOtherNewFiles(
            run.before, clean.after, run.after,
            call == Call::kEraseFile || call == Call::kNamesFile, problems);
      }
      for (const std::string& problem : problems) {
        ADD_FAILURE() << problem;
      }
    }
  }
  std::printf(
      "%s: %zu kinds of host call, %d persistent faults: %d fatal stops, %d "
      "absorbed by design\n",
      scenario.name.c_str(), kinds.size(), runs, fatal, absorbed);
}

// A file system that keeps no locks (flock fails with ENOLCK, as on NFS
// without a lock service): a run that would change the library (ADD or DEL
// with a name, or any run that would make a missing library) stops with
// error 1 before anything changes, even before the banner; one that changes
// nothing goes on as if locked.
class NoLocksTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(NoLocksTable, NoRunChangesTheLibraryUnlocked) {
  const Scenario& scenario = Scenarios()[GetParam()];
  RunResult clean = RunScenario(scenario, Plan());
  ASSERT_EQ(clean.outcome.status, 0) << clean.outcome.output;
  Plan plan;
  plan.persistent = {Persistent{Call::kLockFile, 1, kHostNoLocks}};
  RunResult run = RunScenario(scenario, plan);
  ASSERT_EQ(run.outcome.end, End::kExit);
  if (ChangesLibrary(scenario) || scenario.kept == Kept::kNew) {
    EXPECT_EQ(run.outcome.status, ExitStatusFor(kHostNoLocks));
    char line[kErrorLineLength];
    FormatErrorLine(kHostNoLocks, line);
    EXPECT_EQ(run.outcome.output, std::string(line, kErrorLineLength));
    EXPECT_EQ(run.after, run.before);
  } else {
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.output, clean.outcome.output);
    EXPECT_EQ(run.after, clean.after);
  }
}

// A lock that fails in another way (an input/output error, an invalid
// argument, a bad handle): no lock is held, and every run stops with that
// error before anything changes, even before the banner, a run that would
// only read the library included.
class LockErrorTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LockErrorTable, NoRunGoesOnWithoutTheLock) {
  const Scenario& scenario = Scenarios()[GetParam()];
  for (std::uint16_t error :
       {std::uint16_t{31}, std::uint16_t{87}, std::uint16_t{6}}) {
    SCOPED_TRACE("every HostLockFile fails with " + std::to_string(error));
    Plan plan;
    plan.persistent = {Persistent{Call::kLockFile, 1, error}};
    RunResult run = RunScenario(scenario, plan);
    ASSERT_EQ(run.outcome.end, End::kExit);
    EXPECT_EQ(run.outcome.status, ExitStatusFor(error));
    char line[kErrorLineLength];
    FormatErrorLine(error, line);
    EXPECT_EQ(run.outcome.output, std::string(line, kErrorLineLength));
    EXPECT_EQ(run.after, run.before);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PersistentFaultTable,
                         ::testing::ValuesIn(ScenarioNumbers()),
                         ScenarioTestName);

INSTANTIATE_TEST_SUITE_P(Scenarios, NoLocksTable,
                         ::testing::ValuesIn(ScenarioNumbers()),
                         ScenarioTestName);

INSTANTIATE_TEST_SUITE_P(Scenarios, LockErrorTable,
                         ::testing::ValuesIn(ScenarioNumbers()),
                         ScenarioTestName);

}  // namespace
}  // namespace fault_test
}  // namespace vorlak
