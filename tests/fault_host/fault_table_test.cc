// Every host call of a command, failed in turn inside the process on the
// fault host: for each scenario (files, a command line, what a failed run
// must leave) a clean run counts the host calls and memory requests, then
// one run per call and way to fail checks the two promises of a failing run:
//   1. it ends standard output with the run-time error line and a non-zero
//      status that the line's number gives, after a prefix of what a clean
//      run prints;
//   2. no picture is lost: the library holds what it held, byte for byte
//      (no command writes into it); a library that the run creates is
//      absent or complete.
// A few failures end the run normally by design (see Absorbs); those must
// leave exactly what the clean run leaves (the refused picture: nothing
// changed). A failure after the change has taken effect (the rename that
// publishes a new library) still stops the run, since the disk may not
// hold the change; it must leave exactly the clean run's files (see
// PublishedAt). A failed run never leaves resource.tmp: the fatal stop
// drops it.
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
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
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
using fault::Fault;
using fault::Outcome;
using fault::Plan;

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
                       call == Call::kReadBlock ? 100 : 101});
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

// The fault host absorbs exactly the host rows of the one table: each role
// it gives a call is there, and each host row names a role it gives.
TEST(AbsorbedByDesign, TheHostRolesAreTheTablesHostRows) {
  std::set<std::string> known;
  for (Absorbs absorbs :
       {Absorbs::kConsoleQuery, Absorbs::kPictureOpen, Absorbs::kExistsProbe,
        Absorbs::kUnlock, Absorbs::kLeftoverDrop, Absorbs::kLinkRefused}) {
    known.insert(RoleOf(absorbs));
  }
  std::set<std::string> listed;
  for (const AbsorbedRow& row : HostRowsOfAbsorbedTable()) {
    EXPECT_TRUE(listed.insert(row.role).second) << row.role << " twice";
    EXPECT_FALSE(row.reason.empty()) << row.role;
  }
  EXPECT_EQ(listed, known);
}

// True for a call that changes one of the program's own files: the
// library, its backup, or the new file under the temporary name.
bool ChangesOwnFile(const CallRecord& call) {
  const bool own = SameLetters(call.name, kLibrary) ||
                   SameLetters(call.name, kBackup) ||
                   SameLetters(call.name, kTemporaryName);
  switch (call.call) {
    case Call::kCreateExact:
    case Call::kCopyPermissions:
    case Call::kWriteBlock:
    case Call::kEraseFile:
    case Call::kEraseExact:
    case Call::kRenameFile:
    case Call::kReplaceFile:
    case Call::kLinkFile:
      return own;
    default:
      return false;
  }
}

// In a clean run of every scenario, the lock is held from before the
// library is first read (its index) until after the last change of the
// program's files: no other run can come between the index read and what
// the run does with it. And when the lock goes, the run holds the library
// open no more.
class LockTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LockTable, TheIndexReadAndEveryChangeAreMadeUnderTheLock) {
  const Scenario& scenario = Scenarios()[GetParam()];
  RunResult clean = RunScenario(scenario, Plan());
  ASSERT_EQ(clean.outcome.status, 0) << clean.outcome.output;
  bool held = false;
  bool index_read = false;
  // The handles of the library that the run has open.
  std::set<HostFile> open;
  for (std::size_t i = 0; i < clean.outcome.calls.size(); ++i) {
    const CallRecord& call = clean.outcome.calls[i];
    SCOPED_TRACE(DescribeCall(clean.outcome, static_cast<int>(i + 1)));
    if (call.call == Call::kOpenFile && call.result == 0 &&
        SameLetters(call.name, kLibrary)) {
      open.insert(call.file);
    } else if (call.call == Call::kCloseFile) {
      open.erase(call.file);
    }
    if (call.call == Call::kLockFile) {
      held = call.result == 0;
    } else if (call.call == Call::kUnlockFile) {
      held = false;
      // Another run may rename a new library over it now, which Windows
      // refuses while a handle of it is open.
      EXPECT_TRUE(open.empty()) << "the lock goes while the library is open";
    } else if (call.call == Call::kReadBlock &&
               SameLetters(call.name, kLibrary) && !index_read) {
      index_read = true;
      EXPECT_TRUE(held) << "the index is read without the lock";
    } else if (ChangesOwnFile(call)) {
      EXPECT_TRUE(held) << "a change is made without the lock";
    }
  }
  EXPECT_TRUE(index_read);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, LockTable,
                         ::testing::ValuesIn(ScenarioNumbers()),
                         ScenarioTestName);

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

  const std::size_t published = PublishedAt(clean.outcome.calls);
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
      CheckDeadStop(scenario, run.before, clean.after, run.after, false,
                    problems);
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
      } else {
        CheckLibraryKept(scenario.kept, run.before, run.after, problems,
                         &clean.after);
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
      scenario.name.c_str(), WayName(way), clean.outcome.calls.size(),
      clean.outcome.memory_requests, plans.size(), fatal, fatal_after_change,
      absorbed, dead);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FaultTable,
    ::testing::Combine(::testing::ValuesIn(ScenarioNumbers()),
                       ::testing::Values(Way::kError, Way::kShortTransfer,
                                         Way::kDeadStop, Way::kRefuseMemory)),
    [](const ::testing::TestParamInfo<FaultTable::ParamType>& param_info) {
      return Scenarios()[std::get<0>(param_info.param)].name + "_" +
             WayName(std::get<1>(param_info.param));
    });

}  // namespace
}  // namespace fault_test
}  // namespace vorlak
