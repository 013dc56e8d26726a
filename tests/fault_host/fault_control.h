// The fault host's controls, for tests only. The fault host (fault_host.cc)
// stands in front of the operating system's host routines (host/native.h):
// every call goes through to it unchanged, unless a test has planned a fault
// for that call. It also runs a whole run of the program inside the calling
// process: the process exit returns to the caller, and what the run left open
// or held is given back afterwards, as the end of a process would give it back.
#ifndef VORLAK_TESTS_FAULT_HOST_FAULT_CONTROL_H_
#define VORLAK_TESTS_FAULT_HOST_FAULT_CONTROL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_host/disk_model.h"
#include "host/host.h"

namespace vorlak {
namespace fault {

// Every host routine that a run calls and a fault can hit, in one list:
// its name after "Host", and its kind: whether it moves bytes and reports
// how many (a short transfer can hit it), whether it takes a file name, or
// neither. Call, CallName, MovesBytes and NamesAFile are made from it; a
// new host routine is one more line here (and its forwarder in
// fault_host.cc). Memory requests are counted apart
// (Fault::kRefuseMemory).
#define VORLAK_FAULT_HOST_CALLS(X) \
  X(OpenFile, kNamesAFile)         \
  X(CreateReplacing, kNamesAFile)  \
  X(CreateExact, kNamesAFile)      \
  X(CopyPermissions, kOther)       \
  X(ReadBlock, kMovesBytes)        \
  X(WriteBlock, kMovesBytes)       \
  X(SeekFile, kOther)              \
  X(FileSize, kOther)              \
  X(CloseFile, kOther)             \
  X(EraseFile, kNamesAFile)        \
  X(EraseExact, kNamesAFile)       \
  X(CopyBytes, kMovesBytes)        \
  X(RenameFile, kNamesAFile)       \
  X(ReplaceFile, kNamesAFile)      \
  X(LinkFile, kNamesAFile)         \
  X(NamesFile, kNamesAFile)        \
  X(FindName, kNamesAFile)         \
  X(FlushFile, kOther)             \
  X(FlushFolder, kOther)           \
  X(LockFile, kOther)              \
  X(UnlockFile, kOther)            \
  X(WriteStdout, kMovesBytes)      \
  X(WriteStderr, kMovesBytes)      \
  X(StdoutIsCharDevice, kOther)

// The host calls, one sequence for all of them: kOpenFile and so on.
enum class Call {
#define VORLAK_FAULT_CALL_ENUM(name, kind) k##name,
  VORLAK_FAULT_HOST_CALLS(VORLAK_FAULT_CALL_ENUM)
#undef VORLAK_FAULT_CALL_ENUM
};

// "HostOpenFile" and so on.
const char* CallName(Call call);

// True for the calls that move bytes and report how many: those a short
// transfer can hit.
bool MovesBytes(Call call);

// True for the calls that take a file name.
bool NamesAFile(Call call);

// One call of a run, as the program made it.
struct CallRecord {
  Call call;
  // The file the call names (for a rename, the old name), or the name the
  // handle was opened under; empty for standard output.
  std::string name;
  // The new name of a rename or replace.
  std::string to;
  // The handle the call works on or opened; kNoFile where none.
  HostFile file = kNoFile;
  // The byte count asked for by a transfer.
  std::uint64_t size = 0;
  // What the call returned: 0 or an error number (0 for the console query,
  // which answers no during a run).
  std::uint16_t result = 0;
  // The planned fault hit this call.
  bool faulted = false;
};

enum class Fault {
  kNone,
  // The call does nothing and returns Plan::error.
  kError,
  // A read or write moves half of the bytes asked for (rounded down) and
  // reports that count with no error.
  kShortTransfer,
  // The run ends at this call, before it happens: no recovery, no flush of
  // buffered output, no error line. What a kill leaves.
  kDeadStop,
  // The memory request answers nullptr.
  kRefuseMemory,
  // The power fails at this call, before it happens: the run ends as in a
  // dead stop, and the disk keeps one of the durable states of
  // Outcome::power_cut (disk_model.h), which the test chooses and applies.
  // At the call after the run's last one (Outcome::calls.size() + 1), the
  // power fails once the run has ended through HostExit.
  kPowerCut,
};

// A disk that goes on failing: from the `from`th call of kind `call` on
// (1 for the first), every call of that kind fails, the first with `error`
// and every later one with `later_error` (0: `error` too), whatever else
// the plan does. Two numbers tell whether a run reports the failure that
// stopped it or one of its clean-up.
struct Persistent {
  Call call;
  int from = 1;
  std::uint16_t error = 0;
  std::uint16_t later_error = 0;
};

struct Plan {
  Fault fault = Fault::kNone;
  // Which call of the run the fault hits, 1 for the first; for
  // kRefuseMemory, which memory request.
  int at = 0;
  // The error number of a kError fault.
  std::uint16_t error = 0;
  std::vector<Persistent> persistent = {};
  // For kPowerCut: a flush of a file makes every earlier change of a name
  // durable too, as the journal of ext4 commits in order; otherwise only a
  // flush of the folder does.
  bool flush_commits_names = true;
};

enum class End {
  kExit,      // the program ended the process (HostExit)
  kDeadStop,  // the planned dead stop ended it
  kPowerCut,  // the planned power cut ended it (or came after its exit)
  kReturned,  // the body returned without ending the process
};

struct Outcome {
  End end = End::kReturned;
  // The process exit status, for End::kExit.
  int status = -1;
  // Every byte the run wrote to standard output.
  std::string output;
  // Every counted call of the run, in order.
  std::vector<CallRecord> calls;
  // How many memory requests the run made.
  int memory_requests = 0;
  // The planned fault took effect.
  bool hit = false;
  // How many calls the persistent faults failed.
  int persistent_hits = 0;
  // For End::kPowerCut: what was pending on the disk when the power failed.
  // The real files are still as the run left them until the test applies
  // one of its states.
  std::optional<PowerCut> power_cut;
};

// One run of the program: calls `body(context)`, which must end the way a
// program ends (through HostExit, as the fatal stop and the normal end do),
// with `plan` armed. During the run standard output goes into
// Outcome::output, never to the real one, and the console query answers
// "not a console", as for a file. Afterwards every file the run left open is
// closed and every memory block it still held is released; handles and
// blocks of the run must not be used again.
//
// REQUIRES: no run in progress; the body holds nothing that needs a
// destructor across a host call (the exit jumps straight back here).
Outcome Run(const Plan& plan, void (*body)(void* context), void* context);

// The error number of the run-time error line that ends `output`, exactly
// as the program formats it (promise 1's line), or -1 where the output does
// not end so.
int ErrorLineNumber(const std::string& output);

// True when `a` and `b` are one name to a file system that ignores ASCII
// case, as the program's own names are compared.
bool SameLetters(std::string_view a, std::string_view b);

}  // namespace fault
}  // namespace vorlak

#endif  // VORLAK_TESTS_FAULT_HOST_FAULT_CONTROL_H_
