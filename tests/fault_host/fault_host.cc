// The fault host, for tests: linked in place of src/host/host.cc, every host
// routine forwards to the operating system's own (host/native.h) unless the
// armed plan makes this call fail, and a run of the program happens inside
// the caller's process (fault_control.h).
//
// Handles: the program gets handles of this host's own, numbered on and
// never used twice in a process, each standing for one real handle. A handle
// left behind by an earlier run (a dead stop leaves the program's variables
// as they were) is then refused with error 6 instead of reaching a file that
// a later run opened under the same real number.
//
// Forwarding a new host routine: add it to VORLAK_FAULT_HOST_CALLS
// (fault_control.h), and write its
// body as one call that hands the real routine over in a lambda: Forward
// for a routine on names, ForwardOnFile for one on an open file,
// TransferOnFile for one that moves bytes, Open for one that opens a file.
// For example:
//   std::uint16_t HostFlushFile(HostFile file) {
//     return ForwardOnFile(Call::kFlushFile, file, [&](HostFile real_file) {
//       return NativeFlushFile(real_file);
//     });
//   }
// A routine that cannot fail, or whose failure is an answer, forwards
// directly or records itself through Forward as HostStdoutIsCharDevice does.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "fault_host/fault_control.h"
#include "host/host.h"
#include "host/native.h"

namespace vorlak {

namespace fault {

namespace {

enum CallKind { kMovesBytes, kNamesAFile, kOther };

struct CallInfo {
  const char* name;
  CallKind kind;
};

// VORLAK_FAULT_HOST_CALLS as a table, in the order of Call.
constexpr CallInfo kCallInfo[] = {
#define VORLAK_FAULT_CALL_INFO(name, kind) {"Host" #name, kind},
    VORLAK_FAULT_HOST_CALLS(VORLAK_FAULT_CALL_INFO)
#undef VORLAK_FAULT_CALL_INFO
};

const CallInfo& InfoOf(Call call) {
  return kCallInfo[static_cast<std::size_t>(call)];
}

}  // namespace

const char* CallName(Call call) { return InfoOf(call).name; }

bool MovesBytes(Call call) { return InfoOf(call).kind == kMovesBytes; }

bool NamesAFile(Call call) { return InfoOf(call).kind == kNamesAFile; }

namespace {

// The error number of a handle that is not open.
constexpr std::uint16_t kNotOpen = 6;

struct OpenHandle {
  HostFile handle;  // the program's
  HostFile real;
  std::string name;
  bool lock = false;  // a lock (HostLockFile)
};

struct RunState {
  bool running = false;
  Plan plan;
  Outcome outcome;
  std::vector<void*> blocks;          // taken during the run and not given back
  std::map<Call, int> calls_of_kind;  // for the persistent faults
  // The disk is modelled for a power cut (disk_model.h).
  bool modelling = false;
};

RunState State;
DiskModel Disk;
std::vector<OpenHandle> OpenHandles;
HostFile NextHandle = 0x10000;
std::jmp_buf Escape;

enum : int { kExitJump = 1, kDeadStopJump = 2, kPowerCutJump = 3 };

OpenHandle* FindHandle(HostFile handle) {
  for (OpenHandle& open : OpenHandles) {
    if (open.handle == handle) {
      return &open;
    }
  }
  return nullptr;
}

// What the armed plan does to the call that has just begun.
enum class Act { kForward, kFail, kShorten };

// Records the call and counts it; carries out a dead stop or a power cut
// planned for it. `*error` gets the error number of a failing call. Outside
// a run nothing is counted and every call goes through. The record goes
// straight into the outcome, so that no frame holds a string when the stop
// jumps back.
Act Begin(Call call, const char* name, const char* to, HostFile handle,
          std::uint64_t size, std::size_t* index, std::uint16_t* error) {
  *index = static_cast<std::size_t>(-1);
  *error = 0;
  if (!State.running) {
    return Act::kForward;
  }
  std::vector<CallRecord>& calls = State.outcome.calls;
  calls.push_back(CallRecord{call, "", "", handle, size, 0, false});
  *index = calls.size() - 1;
  CallRecord& record = calls.back();
  if (to != nullptr) {
    record.to = to;
  }
  if (name != nullptr) {
    record.name = name;
  } else if (const OpenHandle* open = FindHandle(handle)) {
    record.name = open->name;
  }
  const Plan& plan = State.plan;
  int nth = ++State.calls_of_kind[call];
  bool planned = plan.fault != Fault::kNone &&
                 plan.fault != Fault::kRefuseMemory &&
                 static_cast<std::size_t>(plan.at) == calls.size() &&
                 (plan.fault != Fault::kShortTransfer || MovesBytes(call));
  if (planned) {
    record.faulted = true;
    State.outcome.hit = true;
    if (plan.fault == Fault::kDeadStop) {
      std::longjmp(Escape, kDeadStopJump);
    }
    if (plan.fault == Fault::kPowerCut) {
      std::longjmp(Escape, kPowerCutJump);
    }
    *error = plan.error;
    return plan.fault == Fault::kError ? Act::kFail : Act::kShorten;
  }
  for (const Persistent& persistent : plan.persistent) {
    if (persistent.call == call && nth >= persistent.from) {
      record.faulted = true;
      ++State.outcome.persistent_hits;
      *error = nth == persistent.from || persistent.later_error == 0
                   ? persistent.error
                   : persistent.later_error;
      return Act::kFail;
    }
  }
  return Act::kForward;
}

std::uint16_t Finish(std::size_t index, std::uint16_t result) {
  if (index != static_cast<std::size_t>(-1)) {
    State.outcome.calls[index].result = result;
  }
  return result;
}

// A call that moves no bytes: `real_call()` carries it out on the real host.
// `name` and `to` are the file names it takes, `handle` its file; nullptr
// and kNoFile where it takes none.
template <typename RealCall>
std::uint16_t Forward(Call call, const char* name, const char* to,
                      HostFile handle, RealCall real_call) {
  std::size_t index;
  std::uint16_t error;
  if (Begin(call, name, to, handle, 0, &index, &error) == Act::kFail) {
    return Finish(index, error);
  }
  return Finish(index, real_call());
}

// A call that moves up to `size` bytes: `real_call(n)` moves up to n.
template <typename RealCall>
std::uint16_t Transfer(Call call, HostFile handle, std::uint32_t size,
                       std::uint32_t* done, RealCall real_call) {
  std::size_t index;
  std::uint16_t error;
  Act act = Begin(call, nullptr, nullptr, handle, size, &index, &error);
  if (act == Act::kFail) {
    *done = 0;
    return Finish(index, error);
  }
  return Finish(index, real_call(act == Act::kShorten ? size / 2 : size));
}

// A call that opens `name`: `real_call(&real_handle)` opens it on the real
// host; the program gets a handle of this host for it.
template <typename RealCall>
std::uint16_t Open(Call call, const char* name, HostFile* file,
                   RealCall real_call) {
  *file = kNoFile;
  std::size_t index;
  std::uint16_t fail;
  if (Begin(call, name, nullptr, kNoFile, 0, &index, &fail) == Act::kFail) {
    return Finish(index, fail);
  }
  HostFile real_handle = kNoFile;
  std::uint16_t error = real_call(&real_handle);
  if (error == 0) {
    *file = NextHandle++;
    OpenHandles.push_back(OpenHandle{*file, real_handle, name});
    if (index != static_cast<std::size_t>(-1)) {
      State.outcome.calls[index].file = *file;
    }
  }
  return Finish(index, error);
}

// The real handle behind `handle`, or kNoFile for one that is not open.
HostFile RealFile(HostFile handle) {
  const OpenHandle* open = FindHandle(handle);
  return open != nullptr ? open->real : kNoFile;
}

// Forward for a call on an open file: `real_call(real_handle)`.
template <typename RealCall>
std::uint16_t ForwardOnFile(Call call, HostFile handle, RealCall real_call) {
  return Forward(call, nullptr, nullptr, handle, [&]() -> std::uint16_t {
    HostFile real_handle = RealFile(handle);
    return real_handle == kNoFile ? kNotOpen : real_call(real_handle);
  });
}

// Transfer for a call on an open file: `real_call(real_handle, n)`.
template <typename RealCall>
std::uint16_t TransferOnFile(Call call, HostFile handle, std::uint32_t size,
                             std::uint32_t* done, RealCall real_call) {
  *done = 0;
  return Transfer(
      call, handle, size, done, [&](std::uint32_t n) -> std::uint16_t {
        HostFile real_handle = RealFile(handle);
        return real_handle == kNoFile ? kNotOpen : real_call(real_handle, n);
      });
}

// Forgets the program's handle; the real one is closed by the caller.
void DropHandle(HostFile handle) {
  for (std::size_t i = 0; i < OpenHandles.size(); ++i) {
    if (OpenHandles[i].handle == handle) {
      OpenHandles.erase(OpenHandles.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// Gives back what the run left: its open files and its memory blocks.
void Reclaim() {
  for (const OpenHandle& open : OpenHandles) {
    if (open.lock) {
      NativeUnlockFile(open.real);
    } else {
      NativeCloseFile(open.real);
    }
  }
  OpenHandles.clear();
  for (void* block : State.blocks) {
    NativeReleaseMemory(block);
  }
  State.blocks.clear();
}

}  // namespace

Outcome Run(const Plan& plan, void (*body)(void* context), void* context) {
  State.running = true;
  State.plan = plan;
  State.outcome = Outcome();
  State.calls_of_kind.clear();
  // As a new process would: the host forgets what it knew of folders.
  NativePrepareProcess();
  State.modelling = plan.fault == Fault::kPowerCut;
  if (State.modelling) {
    Disk.Start(plan.flush_commits_names);
  }
  // Only the state above is touched between here and the jump back, so no
  // local variable needs to survive it.
  switch (setjmp(Escape)) {
    case 0:
      body(context);
      State.outcome.end = End::kReturned;
      break;
    case kExitJump:
      State.outcome.end = End::kExit;
      break;
    case kPowerCutJump:
      State.outcome.end = End::kPowerCut;
      break;
    default:
      State.outcome.end = End::kDeadStop;
      break;
  }
  State.running = false;
  Reclaim();
  if (State.modelling) {
    State.outcome.power_cut = Disk.Freeze();
    State.modelling = false;
  }
  Outcome outcome = State.outcome;
  State.outcome = Outcome();
  return outcome;
}

int ErrorLineNumber(const std::string& output) {
  constexpr std::size_t kLength = kErrorLineLength;
  if (output.size() < kLength) {
    return -1;
  }
  const std::string line = output.substr(output.size() - kLength);
  int number = 0;
  bool digits = false;
  for (std::size_t i = 14; i < 19; ++i) {
    if (line[i] >= '0' && line[i] <= '9') {
      number = number * 10 + (line[i] - '0');
      digits = true;
    } else if (line[i] != ' ' || digits) {
      return -1;
    }
  }
  if (!digits || number > 65535) {
    return -1;
  }
  char expected[kErrorLineLength];
  FormatErrorLine(static_cast<std::uint16_t>(number), expected);
  return line == std::string(expected, kLength) ? number : -1;
}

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

}  // namespace fault

using fault::Call;
using fault::Disk;
using fault::Forward;
using fault::ForwardOnFile;
using fault::Open;
using fault::State;
using fault::Transfer;
using fault::TransferOnFile;

void HostPrepareProcess() { NativePrepareProcess(); }

std::size_t HostGetArgumentText(int argc, char** argv, char* text,
                                std::size_t capacity) {
  return NativeGetArgumentText(argc, argv, text, capacity);
}

namespace {

// The disk model hears of every call that succeeded, during a power-cut run.
bool Modelling(std::uint16_t error) { return State.modelling && error == 0; }

// Before a call that may change names. Nothing of the call's own frame
// may need a destructor: a power cut or a dead stop jumps out of it.
void NoteNamesBefore() {
  if (State.modelling) {
    Disk.NoteNamesBefore();
  }
}

}  // namespace

std::uint16_t HostOpenFile(const char* name, HostFile* file) {
  std::uint16_t error = Open(
      Call::kOpenFile, name, file,
      [&](HostFile* real_file) { return NativeOpenFile(name, real_file); });
  if (Modelling(error)) {
    Disk.AfterOpen(*file, name);
  }
  return error;
}

std::uint16_t HostCreateReplacing(const char* name, HostFile* file) {
  NoteNamesBefore();
  std::uint16_t error =
      Open(Call::kCreateReplacing, name, file, [&](HostFile* real_file) {
        return NativeCreateReplacing(name, real_file);
      });
  if (Modelling(error)) {
    Disk.AfterCreate(*file, name);
  }
  return error;
}

std::uint16_t HostCreateExact(const char* name, HostFile* file) {
  NoteNamesBefore();
  std::uint16_t error = Open(
      Call::kCreateExact, name, file,
      [&](HostFile* real_file) { return NativeCreateExact(name, real_file); });
  if (Modelling(error)) {
    Disk.AfterCreate(*file, name);
  }
  return error;
}

std::uint16_t HostCopyPermissions(HostFile like, HostFile file) {
  return ForwardOnFile(Call::kCopyPermissions, file, [&](HostFile real_file) {
    HostFile real_like = fault::RealFile(like);
    return real_like == kNoFile ? fault::kNotOpen
                                : NativeCopyPermissions(real_like, real_file);
  });
}

std::uint16_t HostReadBlock(HostFile file, void* data, std::uint32_t size,
                            std::uint32_t* done) {
  std::uint16_t error =
      TransferOnFile(Call::kReadBlock, file, size, done,
                     [&](HostFile real_file, std::uint32_t n) {
                       return NativeReadBlock(real_file, data, n, done);
                     });
  if (State.modelling) {
    Disk.AfterRead(file, *done);
  }
  return error;
}

std::uint16_t HostWriteBlock(HostFile file, const void* data,
                             std::uint32_t size, std::uint32_t* done) {
  std::uint16_t error =
      TransferOnFile(Call::kWriteBlock, file, size, done,
                     [&](HostFile real_file, std::uint32_t n) {
                       return NativeWriteBlock(real_file, data, n, done);
                     });
  if (State.modelling) {
    Disk.AfterWrite(file, data, *done);
  }
  return error;
}

std::uint16_t HostSeekFile(HostFile file, std::uint64_t offset) {
  std::uint16_t error = ForwardOnFile(
      Call::kSeekFile, file,
      [&](HostFile real_file) { return NativeSeekFile(real_file, offset); });
  if (Modelling(error)) {
    Disk.AfterSeek(file, offset);
  }
  return error;
}

std::uint16_t HostFileSize(HostFile file, std::uint64_t* size) {
  *size = 0;
  return ForwardOnFile(Call::kFileSize, file, [&](HostFile real_file) {
    return NativeFileSize(real_file, size);
  });
}

// A close that fails still lets the handle go, as the real hosts do.
std::uint16_t HostCloseFile(HostFile file) {
  std::uint16_t error =
      ForwardOnFile(Call::kCloseFile, file, [&](HostFile real_file) {
        fault::DropHandle(file);
        return NativeCloseFile(real_file);
      });
  if (State.modelling) {
    Disk.AfterClose(file);
  }
  return error;
}

std::uint16_t HostEraseFile(const char* name) {
  NoteNamesBefore();
  std::uint16_t error = Forward(Call::kEraseFile, name, nullptr, kNoFile,
                                [&] { return NativeEraseFile(name); });
  if (Modelling(error)) {
    Disk.AfterErase();
  }
  return error;
}

std::uint16_t HostEraseExact(const char* name) {
  NoteNamesBefore();
  std::uint16_t error = Forward(Call::kEraseExact, name, nullptr, kNoFile,
                                [&] { return NativeEraseExact(name); });
  if (Modelling(error)) {
    Disk.AfterErase();
  }
  return error;
}

// A copy is one transfer into `to`; a short one copies half of what was
// asked for.
std::uint16_t HostCopyBytes(HostFile from, HostFile to, std::uint64_t size,
                            std::uint64_t* done) {
  *done = 0;
  std::size_t index;
  std::uint16_t error;
  fault::Act act = fault::Begin(Call::kCopyBytes, nullptr, nullptr, to, size,
                                &index, &error);
  if (act == fault::Act::kFail) {
    return fault::Finish(index, error);
  }
  HostFile real_from = fault::RealFile(from);
  HostFile real_to = fault::RealFile(to);
  std::uint16_t result =
      real_from == kNoFile || real_to == kNoFile
          ? fault::kNotOpen
          : NativeCopyBytes(real_from, real_to,
                            act == fault::Act::kShorten ? size / 2 : size,
                            done);
  if (State.modelling) {
    Disk.AfterCopy(from, to, *done);
  }
  return fault::Finish(index, result);
}

std::uint16_t HostFindName(const char* name, char* spelled,
                           std::size_t capacity, HostNameKind* kind) {
  *kind = HostNameKind::kNothing;
  return Forward(Call::kFindName, name, nullptr, kNoFile,
                 [&] { return NativeFindName(name, spelled, capacity, kind); });
}

// A question that cannot fail; not counted.
std::size_t HostFinalName(const char* name, char* final, std::size_t capacity) {
  return NativeFinalName(name, final, capacity);
}

namespace {

// A rename, a replace or a second name: one change of names, from `from`
// to `to`, which the disk model notes as such.
std::uint16_t ChangeName(Call call, const char* from, const char* to,
                         std::uint16_t (*native)(const char*, const char*)) {
  NoteNamesBefore();
  std::uint16_t error =
      Forward(call, from, to, kNoFile, [&] { return native(from, to); });
  if (Modelling(error)) {
    Disk.AfterRename(from, to);
  }
  return error;
}

}  // namespace

std::uint16_t HostRenameFile(const char* from, const char* to) {
  return ChangeName(Call::kRenameFile, from, to, NativeRenameFile);
}

std::uint16_t HostReplaceFile(const char* from, const char* to) {
  return ChangeName(Call::kReplaceFile, from, to, NativeReplaceFile);
}

std::uint16_t HostLinkFile(const char* from, const char* to) {
  return ChangeName(Call::kLinkFile, from, to, NativeLinkFile);
}

std::uint16_t HostFlushFile(HostFile file) {
  std::uint16_t error = ForwardOnFile(
      Call::kFlushFile, file,
      [&](HostFile real_file) { return NativeFlushFile(real_file); });
  if (Modelling(error)) {
    Disk.AfterFlush(file);
  }
  return error;
}

// The model is of the current folder: a flush of another folder (where a
// link led a change) leaves its names pending.
std::uint16_t HostFlushFolder(const char* name) {
  std::uint16_t error = Forward(Call::kFlushFolder, nullptr, nullptr, kNoFile,
                                [&] { return NativeFlushFolder(name); });
  if (Modelling(error) && std::strpbrk(name, "/\\") == nullptr) {
    Disk.AfterFlushFolder();
  }
  return error;
}

std::uint16_t HostNamesFile(const char* name, HostFile file) {
  return Forward(Call::kNamesFile, name, nullptr, file, [&]() -> std::uint16_t {
    HostFile real_file = fault::RealFile(file);
    return real_file == kNoFile ? fault::kNotOpen
                                : NativeNamesFile(name, real_file);
  });
}

// The lock is held like an open file, so that a run that ends without
// letting go of it (a dead stop) does not keep the next run waiting.
std::uint16_t HostLockFile(const char* name, const char* unless,
                           std::uint32_t wait_ms, HostFile* lock) {
  const bool create = unless != nullptr;
  if (create) {
    NoteNamesBefore();
  }
  std::uint16_t error =
      Open(Call::kLockFile, name, lock, [&](HostFile* real_lock) {
        return NativeLockFile(name, unless, wait_ms, real_lock);
      });
  if (error == 0) {
    fault::FindHandle(*lock)->lock = true;
  }
  if (create && State.modelling) {
    // A file made for the lock is a new name of the folder.
    Disk.AfterMake(name);
  }
  return error;
}

std::uint16_t HostUnlockFile(HostFile lock) {
  return ForwardOnFile(Call::kUnlockFile, lock, [&](HostFile real_lock) {
    fault::DropHandle(lock);
    return NativeUnlockFile(real_lock);
  });
}

std::uint16_t HostWriteStderr(const void* data, std::uint32_t size,
                              std::uint32_t* done) {
  return Transfer(
      Call::kWriteStderr, kNoFile, size, done,
      [&](std::uint32_t n) { return NativeWriteStderr(data, n, done); });
}

std::uint16_t HostWriteStdout(const void* data, std::uint32_t size,
                              std::uint32_t* done) {
  if (!State.running) {
    return NativeWriteStdout(data, size, done);
  }
  return Transfer(Call::kWriteStdout, kNoFile, size, done,
                  [&](std::uint32_t n) -> std::uint16_t {
                    State.outcome.output.append(static_cast<const char*>(data),
                                                n);
                    *done = n;
                    return 0;
                  });
}

bool HostStdoutIsCharDevice() {
  if (!State.running) {
    return NativeStdoutIsCharDevice();
  }
  // Standard output is captured, as a file would take it; a failing query
  // answers "no" as well.
  Forward(Call::kStdoutIsCharDevice, nullptr, nullptr, kNoFile,
          []() -> std::uint16_t { return 0; });
  return false;
}

void* HostTakeMemory(std::size_t size) {
  if (!State.running) {
    return NativeTakeMemory(size);
  }
  int request = ++State.outcome.memory_requests;
  if (State.plan.fault == fault::Fault::kRefuseMemory &&
      State.plan.at == request) {
    State.outcome.hit = true;
    return nullptr;
  }
  void* block = NativeTakeMemory(size);
  if (block != nullptr) {
    State.blocks.push_back(block);
  }
  return block;
}

void HostReleaseMemory(void* block) {
  std::vector<void*>& blocks = State.blocks;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] == block) {
      blocks[i] = blocks.back();
      blocks.pop_back();
      break;
    }
  }
  NativeReleaseMemory(block);
}

[[noreturn]] void HostExit(int status) {
  if (!State.running) {
    NativeExit(status);
  }
  State.outcome.status = status;
  const fault::Plan& plan = State.plan;
  if (plan.fault == fault::Fault::kPowerCut &&
      static_cast<std::size_t>(plan.at) == State.outcome.calls.size() + 1) {
    State.outcome.hit = true;
    std::longjmp(fault::Escape, fault::kPowerCutJump);
  }
  std::longjmp(fault::Escape, fault::kExitJump);
}

}  // namespace vorlak
