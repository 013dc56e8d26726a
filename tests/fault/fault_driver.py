#!/usr/bin/env python3
"""Fails every file operation of a vorlak run in turn, with strace, and
checks after each failed run that the run said so and kept the library.

For a scenario (a directory, a command line and what the library must
look like afterwards) the driver:

1. Runs the binary once under `strace -f -o LOG` with no fault: the clean
   run. Its standard output and the files it leaves are the reference.
2. Picks the program's own file operations out of that trace (see
   `program_calls`): calls made after main has started, on names relative
   to the working directory or on descriptors opened that way, and on
   standard output. The dynamic loader's opens and reads come before main
   and use absolute paths; either rule keeps them out.
3. For each such call (of the calls on an open descriptor, only the first
   of each system call and channel: see DESCRIPTOR_CALLS), the Nth call of
   its system call in the trace, and each fault that suits it, runs the
   binary again with
   `strace -e inject=SYSCALL:error=ERRNO:when=N` (or `retval=0` for a short
   read or write) and checks in the new trace that exactly that call was
   hit. strace counts calls per system call and per process from the
   execve on, loader calls included. The program is single-threaded and
   makes the same calls in every run, so its k-th call of a system call
   after main has started is the same call in every run; what can change
   is the number of calls before main (a sanitizer runtime reads
   /proc/self/maps in pieces that depend on the address layout). So the
   target is that k-th call, N is counted in the clean trace, and a run
   whose fault landed elsewhere is repeated with N counted again in its
   own trace.
4. Checks the failed run (vorlak_kit: promise 1 and promise 2), or, when
   the run ended with status 0, that the fault was absorbed by design (the
   call's role has a row in the table absorbed_by_design.txt, see ROLES)
   and left exactly the clean run's output and files.

A partial write cannot be injected truthfully: `retval=K` tells the
program that K bytes went out when none did, and the retry then writes
the rest in the wrong place. Real partial writes come from a file-size
limit instead (RLIMIT_FSIZE, SIGXFSZ ignored): the kernel stores the
bytes below the limit and refuses the retry with EFBIG, as a disk that
fills up in the middle of a write would.

A failed run never leaves the temporary file resource.tmp: the fatal
stop removes it, and a run that left it counts as having left a file that
the clean run does not.

With --kill the driver ends the run with SIGKILL on entry to each counted
call instead (`strace -e inject=SYSCALL:signal=SIGKILL:when=N`), on a small
and on a full library, and checks what the next runs see (see "Kill
mode" below). It prints one line per scenario and library: kill points,
how many left the library before the command, after it, and lost.

Exit status 0 when every scenario kept both promises; 1 otherwise, also
when strace is missing or the kernel refuses to trace.
"""

import argparse
import concurrent.futures
import os
import shutil
import sys
import tempfile
import threading

# The helpers live beside this script; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vorlak_kit as vk  # noqa: E402

# ---------------------------------------------------------------------------
# Scenarios.

# THREE holds a C longer than the work buffer: the rebuild copies it in
# pieces.
THREE, NEW_PICTURE = vk.THREE, vk.NEW_PICTURE
OLD_BACKUP = vk.library([(b"A", vk.PIC_A), (b"X", vk.picture(9))])

# kind: what promise 2 asks of the library (vorlak_kit.check_library_kept).
# picture: the argument of ADD, whose failed open is a refusal by design.
SCENARIOS = {
    "startup-new": dict(
        files={}, args=["LIST"], kind="new"),
    "list": dict(
        files={vk.LIBRARY: THREE}, args=["LIST"], kind="same"),
    "extract": dict(
        files={vk.LIBRARY: THREE}, args=["EXTRACT", "b"], kind="same"),
    "del-middle": dict(
        files={vk.LIBRARY: THREE}, args=["DEL", "B"], kind="same"),
    "del-with-backup": dict(
        files={vk.LIBRARY: THREE, vk.BACKUP: OLD_BACKUP}, args=["DEL", "b"],
        kind="same"),
    "add-new": dict(
        files={vk.LIBRARY: THREE, "D.PIC": NEW_PICTURE}, args=["ADD", "D.PIC"],
        kind="same", picture="D.PIC"),
    "add-replace": dict(
        files={vk.LIBRARY: THREE, "B.PIC": NEW_PICTURE},
        args=["ADD", "B.PIC"], kind="same", picture="B.PIC"),
    # Names that exist only in another case: every open goes through the
    # directory listing, whose failures must not turn into a new, empty
    # library beside the real one.
    "list-folded": dict(
        files={"RESOURCE.002": THREE}, args=["LIST"], kind="same"),
    # A file system without hard links: resource.bak becomes a copy.
    "del-copied-backup": dict(
        files={vk.LIBRARY: THREE, vk.BACKUP: OLD_BACKUP}, args=["DEL", "B"],
        kind="same", always="link:error=EPERM"),
    "add-replace-folded": dict(
        files={"Resource.002": THREE, "Pics/b.pic": NEW_PICTURE},
        args=["ADD", "pics\\B.PIC"], kind="same", picture="PICS\\B.PIC"),
}

# ---------------------------------------------------------------------------
# Traces.

RENAMES = ("rename", "renameat", "renameat2")

FILE_SYSCALLS = {
    "open", "openat", "creat", "read", "pread64", "write", "pwrite64",
    "lseek", "fstat", "stat", "lstat", "newfstatat", "statx", "close",
    "unlink", "unlinkat", "rename", "renameat", "renameat2", "getdents64",
    "ftruncate", "fsync", "fdatasync", "link", "linkat", "flock",
    "copy_file_range",
}

# The roles that program_calls (and run_scenario, for the picture of ADD)
# give the calls. A failure of a call in an absorbing role may end the run
# with status 0; those roles, with the reason for each, are the strace rows
# of the table absorbed_by_design.txt, and main checks that the two agree.
# A failure in any other role must stop the run.
ABSORBING_ROLES = {
    "stdout-query", "picture-open", "exists-probe", "name-probe",
    "unlistable-folder",
    "listing-close", "lock-check", "lock-close", "folder-open",
    "folder-close", "leftover-drop", "backup-link",
}
STOPPING_ROLES = {
    "operation",     # the calls that do the command's work
    "listing",       # the reading of a directory to resolve a name
    "probe-close",   # the close after an exists-probe's open
    "lock",          # the open, status query and flock of the lock's file
    "folder-flush",  # a flush after the change took effect (DONE_ROLES)
}
ROLES = ABSORBING_ROLES | STOPPING_ROLES


def check_roles(calls):
    """Raises RuntimeError if a call has a role that ROLES lacks: a new
    role must be sorted into absorbing or stopping (and, if absorbing,
    given a row in the table)."""
    unknown = sorted({c.role for c in calls} - ROLES)
    if unknown:
        raise RuntimeError("roles given but not in ROLES: %s" %
                           " ".join(unknown))


def table_problem(table):
    """What is wrong with the strace rows of the table, or None."""
    listed = set(table)
    problems = []
    if ABSORBING_ROLES - listed:
        problems.append("the driver gives roles that the table lacks: %s" %
                        " ".join(sorted(ABSORBING_ROLES - listed)))
    if listed - ABSORBING_ROLES:
        problems.append("the table lists strace roles that the driver never "
                        "gives: %s" % " ".join(sorted(listed -
                                                      ABSORBING_ROLES)))
    return "; ".join(problems) or None


def next_opens_for_lock(calls, i, path):
    """Whether the next file call after calls[i] opens `path` for the lock
    (without blocking, not as a directory)."""
    for c in calls[i + 1:]:
        if c.name in FILE_SYSCALLS:
            return (c.name == "openat" and c.path() == path and
                    "O_NONBLOCK" in c.args[2] and
                    "O_DIRECTORY" not in c.args[2])
    return False


def program_calls(calls):
    """The clean run's file operations that belong to the program, each
    with a role that says what a failure of it means (one of ROLES) and,
    for the calls that resolve a name, `resolves` and `resolves_for`. Every
    call after main's start gets `k`: its number among the calls of its
    system call since then."""
    start = vk.main_start(calls)
    if start is None:
        raise RuntimeError("no SIGPIPE set-up in the trace: cannot tell "
                           "where main begins")
    for call in calls[start + 1:]:
        # A role may be given ahead, to a call that comes later.
        call.role = "operation"
        # For the calls that resolve a name: the path of the operation
        # they resolve it for.
        call.resolves = call.resolves_for = None
    # descriptor -> 'stdout', 'dir', 'file', 'lock' or 'folder'
    owned = {1: "stdout"}
    lock_checked = False
    # The last rename gave a file the library's name.
    published = False
    picked = []
    since_main = {}
    for i in range(start + 1, len(calls)):
        call = calls[i]
        since_main[call.name] = since_main.get(call.name, 0) + 1
        call.k = since_main[call.name]
        if call.name not in FILE_SYSCALLS:
            continue
        path, fd = call.path(), call.fd()
        ours = (path is not None and not path.startswith("/")) or (
            fd in owned)
        if not ours:
            continue
        picked.append(call)
        if fd == 1 and call.name == "newfstatat":
            call.role = "stdout-query"
        elif fd is not None and owned.get(fd) == "dir":
            call.role = "listing-close" if call.name == "close" else "listing"
        elif (call.name == "newfstatat" and len(call.args) > 3 and
              "AT_SYMLINK_NOFOLLOW" in call.args[-1]):
            call.role = "name-probe"
        if call.name == "openat":
            flags = call.args[2]
            if "O_DIRECTORY" in flags:
                call.role = "listing"
            elif call.result.startswith("-"):
                call.role = "exists-probe"
            elif "O_CREAT" not in flags:
                # FileExists closes what it opened before anything else.
                later = [c for c in calls[i + 1:]
                         if c.name in FILE_SYSCALLS and c.fd() ==
                         int(call.result)]
                if later and later[0].name == "close":
                    call.role = "exists-probe"
                    later[0].role = "probe-close"
        # The folder opened for its flush (not for a listing: opendir asks
        # for O_DIRECTORY and O_NONBLOCK), and the file opened for the
        # lock: the calls on its descriptor, up to its close, include a
        # flock.
        flags = call.args[2] if call.name == "openat" else ""
        if (call.name == "openat" and not call.result.startswith("-") and
                ("O_DIRECTORY" not in flags or
                 (path == "." and "O_NONBLOCK" not in flags))):
            later = []
            for c in calls[i + 1:]:
                if c.name in FILE_SYSCALLS and c.fd() == int(call.result):
                    later.append(c)
                    if c.name == "close":
                        break
            uses = {c.name for c in later}
            if path == "." and later and later[0].name == "fsync":
                call.role = "folder-open"
                owned[int(call.result)] = "folder"
                continue
            if "flock" in uses:
                call.role = "lock"
                owned[int(call.result)] = "lock"
                continue
        # Once the lock is held, the name is asked whether it still refers
        # to the file locked; before the lock's open, whether it names a
        # regular file (the status query after the open asks again).
        if call.name == "newfstatat" and path is not None and (
                lock_checked or
                ("AT_SYMLINK_NOFOLLOW" not in call.args[-1] and
                 next_opens_for_lock(calls, i, path))):
            call.role = "lock-check"
            lock_checked = False
            continue
        if fd is not None and owned.get(fd) in ("lock", "folder"):
            kind = owned[fd]
            if call.name == "close":
                call.role = kind + "-close"
                del owned[fd]
            elif kind == "lock" and call.name == "flock" and (
                    "LOCK_UN" in call.args[1]):
                call.role = "lock-close"
            elif kind == "lock":
                call.role = "lock"
                lock_checked = call.name == "flock"
            elif published:
                call.role = "folder-flush"
            # else: the flush after the rename that made resource.bak, which
            # precedes the change of the library.
            continue
        if call.name in RENAMES and not call.failed:
            published = (call.new_path() or "").lower() == vk.LIBRARY
        if (call.name in ("link", "linkat") and
                (call.new_path() or "").lower() == vk.BACKUP):
            call.role = "backup-link"
        if (call.name in ("unlink", "unlinkat") and
                path == vk.TEMPORARY and call.failed):
            call.role = "leftover-drop"
        if call.name == "openat" and not call.result.startswith("-"):
            kind = "dir" if "O_DIRECTORY" in call.args[2] else "file"
            owned[int(call.result)] = kind
            if "O_CREAT" in call.args[2] and (path or "").lower() == \
                    vk.TEMPORARY:
                # The status query of the file just made: where it fails,
                # the run cannot tell the file for its own, and leaves it.
                later = [c for c in calls[i + 1:] if c.name in
                         FILE_SYSCALLS and c.fd() == int(call.result)]
                if later and later[0].name == "newfstatat":
                    later[0].leaves_temporary = True
        elif call.name == "close" and fd in owned and fd != 1:
            del owned[fd]
    # Each name reaches the system after the calls that resolve it: tests
    # whether it exists as spelled, and a listing of its directory.
    pending = []
    for call in picked:
        if call.role in ("name-probe", "listing", "listing-close"):
            pending.append(call)
        elif call.path() is not None:
            for probe in pending:
                probe.resolves = call.path()
                probe.resolves_for = "%s %s" % (call.name, call.path())
                if call.role == "exists-probe" and probe.role == "listing":
                    probe.role = "exists-probe"
                # A name that fails to resolve fails its operation, whose
                # failure these two roles absorb.
                if call.role in ("leftover-drop", "backup-link"):
                    probe.role = call.role
            pending = []
    check_roles(picked)
    return picked


# ---------------------------------------------------------------------------
# Faults.

def faults_for(call):
    """(label, strace inject action, expected error number) for a call."""
    faults = [("EIO", "error=EIO", 31)]
    if call.name in ("write", "pwrite64", "copy_file_range"):
        faults.append(("ENOSPC", "error=ENOSPC", 101))
        faults.append(("short", "retval=0", 101))
    if call.name == "read":
        faults.append(("short", "retval=0", 100))
    if call.name == "pread64":
        # Only a copy reads with pread (the portable path of the POSIX
        # host): a copy cut short is the short write it makes, 101.
        faults.append(("short", "retval=0", 101))
    if call.name in ("openat", "open", "creat", "unlink", "unlinkat",
                     "rename", "renameat", "renameat2", "link", "linkat"):
        faults.append(("EACCES", "error=EACCES", 5))
    return faults


# Calls on an open descriptor that stand for one host call each, passed on
# by the POSIX host as they are. What the program does when any one of them
# fails is the in-process table test's part (tests/fault_host: every host
# call of every scenario failed in turn, short transfers included); here
# only the real error mapping is proven for them: each fault once per system
# call and channel (standard output or a file) in a scenario, at its first
# call.
DESCRIPTOR_CALLS = {"read", "pread64", "write", "pwrite64", "lseek", "close",
                    "fsync", "fdatasync", "ftruncate", "copy_file_range"}


def representatives(cases):
    """The cases to run, and how many were left to the table test."""
    seen, kept = set(), []
    for case in cases:
        call = case.call
        if (call.role == "operation" and call.name in DESCRIPTOR_CALLS and
                call.path() is None):
            key = (call.name, call.fd() == 1, case.label)
            if key in seen:
                continue
            seen.add(key)
        kept.append(case)
    return kept, len(cases) - len(kept)


# Fatal stops after the change has taken effect: a failed flush of the
# folder after the rename that publishes the new library. The run reports
# the failure, since the disk may not hold the change; the library is the
# complete one the clean run leaves.
DONE_ROLES = {"folder-flush"}

# Fatal stops with a number other than the injected fault's, by design.
OTHER_NUMBER = {
    ("exists-probe", 5): "the backup probe counted the old backup as "
                         "absent; giving the library the name resource.bak "
                         "then finds the name taken (5), before anything "
                         "is touched",
}


class Case:
    def __init__(self, call, label, action, expected):
        self.call, self.label, self.action, self.expected = (
            call, label, action, expected)
        self.problems = []
        self.outcome = None  # 'fatal N' or an absorbing role
        self.note = None
        self.repeats = 0  # runs repeated because N had moved


def strace_command(strace, log, vorlak, scenario, inject=None):
    """The command line of a run of `scenario` under strace, with the
    injection `inject` if any. The scenario's `always` is an injection
    that every run of it gets, the clean one included (such as a file
    system without hard links)."""
    args, always = scenario["args"], scenario.get("always")
    command = [strace, "-f", "-o", log]
    if always:
        command += ["-e", "inject=" + always]
    if inject:
        command += ["-e", "inject=" + inject]
    return command + ["--", vorlak] + args


def prepare(root, scenario):
    os.makedirs(root)
    vk.write_tree(root, scenario["files"])


def clean_run(title, scenario, base, strace, vorlak):
    """The set-up of both drivers: checks that strace may trace, then runs
    `scenario` with no fault under strace in base/clean/work, with the trace
    in base/clean/trace. Returns (folder, trace, standard output), or None
    after saying what failed under `title`."""
    problem = vk.check_tracing(strace, vorlak, base)
    if problem:
        print("%s: FAILED: %s" % (title, problem))
        return None
    folder = os.path.join(base, "clean", "work")
    prepare(folder, scenario)
    log = os.path.join(base, "clean", "trace")
    status, out, err = vk.run(
        strace_command(strace, log, vorlak, scenario), folder)
    if status != 0 or err:
        print("%s: FAILED: the clean run ended with %s, stderr %r" %
              (title, status, err[:300]))
        return None
    return folder, log, out


def landed(trace, call, always=None):
    """Whether the fault of this run hit `call` and nothing else, and
    otherwise the N that names `call` in this run (None if unknown)."""
    hit = [c for c in trace if c.injected and c.name != always]
    start = vk.main_start(trace)
    if start is None:
        return False, None, hit
    before = sum(1 for c in trace[:start] if c.name == call.name)
    after = [c for c in trace[start + 1:] if c.name == call.name]
    target = after[call.k - 1] if len(after) >= call.k else None
    ok = (len(hit) == 1 and hit[0] is target and
          target.signature() == call.signature())
    return ok, before + call.k, hit


def run_case(case, base, index, scenario, clean, strace, vorlak,
             absorbed):
    area = os.path.join(base, "case%04d" % index)
    call = case.call
    n = call.n
    for attempt in range(5):
        case.repeats = attempt
        shutil.rmtree(area, ignore_errors=True)
        work = os.path.join(area, "work")
        prepare(work, scenario)
        before = vk.snapshot(work)
        log = os.path.join(area, "trace")
        inject = "%s:%s:when=%d" % (call.name, case.action, n)
        status, out, err = vk.run(
            strace_command(strace, log, vorlak, scenario, inject), work)
        ok, n_here, hit = landed(vk.parse_trace(log), call,
                                 scenario.get("always", "").split(":")[0])
        if ok:
            break
        n = n_here or n
    if not ok:
        case.problems.append(
            "the fault did not land on its call in 5 runs: hit %s" %
            ([str(c) for c in hit] or "nothing"))
    else:
        judge(case, scenario, clean, before, vk.snapshot(work), status, out,
              err, absorbed)
    if not case.problems:
        shutil.rmtree(area)
    return case


def judge(case, scenario, clean, before, after, status, out, err,
          absorbed):
    """Checks one failed run; `absorbed` maps the absorbing roles to their
    reasons."""
    call = case.call
    if status == 0:
        role = call.role
        refusal = vk.BANNER + (b"File %s not found.\r\n\a\a" %
                               scenario.get("picture", "").encode())
        if role == "picture-open" or (
                getattr(call, "picture_resolution", False) and
                out == refusal):
            role, expected_out, expected_files = (
                "picture-open", refusal, before)
        else:
            expected_out, expected_files = clean["out"], clean["files"]
        if role == "listing" and case.label == "EACCES":
            # A permission refused: the folder is taken for one that may
            # be entered but not listed.
            role = "unlistable-folder"
        if role not in absorbed:
            case.problems.append("the failure was swallowed: status 0")
            return
        if out != expected_out:
            case.problems.append("ended with 0 but printed %r" % out[-120:])
        if after != expected_files:
            case.problems.append(
                "ended with 0 but left other files than expected")
        if err:
            case.problems.append("standard error: %r" % err[:300])
        case.outcome = role
        return
    number, problems = vk.check_fatal_end(status, out, err, clean["out"])
    case.problems += problems
    if call.role in DONE_ROLES:
        if after != clean["files"]:
            case.problems.append("a failed flush after the change: the "
                                 "files are not the clean run's")
    else:
        case.problems += vk.check_library_kept(scenario["kind"], before,
                                               after)
    new_files = set(after) - set(before) - set(clean["files"])
    new_files -= {vk.resolve(after, vk.LIBRARY), vk.resolve(after, vk.BACKUP)}
    if (call.role == "lock" or getattr(call, "leaves_temporary", False)) \
            and after.get(vk.TEMPORARY) == b"":
        # A run that could not take the lock of a new library leaves the
        # empty file it made for it: another run may hold that file
        # already. So does one that could not ask the file it has just
        # made what it is: it cannot tell it for its own.
        new_files.discard(vk.TEMPORARY)
    if new_files:
        case.problems.append("left files a clean run does not: %s" %
                             sorted(new_files))
    if number is None:
        return
    case.outcome = "fatal %d" % number
    if number != case.expected:
        why = OTHER_NUMBER.get((call.role, number))
        if why is None:
            case.problems.append("error %d, expected %d" %
                                 (number, case.expected))
        else:
            case.note = why


def fsize_limits(clean_calls):
    """File-size limits that cut the clean run's writes to files: at each
    write's first byte, one byte in, in its middle and at its last byte,
    from the file positions that the trace shows."""
    position, limits = {}, set()
    for call in clean_calls:
        fd = call.fd()
        if call.result.startswith("-"):
            continue
        if call.name == "openat":
            position[int(call.result)] = 0
        elif call.name == "lseek" and fd is not None:
            position[fd] = int(call.result)
        elif call.name == "read" and fd is not None:
            position[fd] = position.get(fd, 0) + int(call.result)
        elif call.name == "write" and fd not in (None, 1):
            at, size = position.get(fd, 0), int(call.result)
            limits.update({at, at + 1, at + size // 2, at + size - 1})
            position[fd] = at + size
    return sorted(limits)


# Starts the binary with a file-size limit and SIGXFSZ ignored, so that a
# write across the limit stores what fits and its retry fails with EFBIG.
# A separate process, because the driver's threads rule out preexec_fn.
LIMITED_START = """
import os, resource, signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
limit = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
os.execv(sys.argv[2], sys.argv[2:])
"""


def run_fsize_case(limit, base, scenario, clean, vorlak):
    area = os.path.join(base, "fsize%08d" % limit)
    work = os.path.join(area, "work")
    prepare(work, scenario)
    before = vk.snapshot(work)
    status, out, err = vk.run(
        [sys.executable, "-c", LIMITED_START, str(limit), vorlak] +
        scenario["args"], work)
    after = vk.snapshot(work)
    case = Case(None, "fsize", None, 31)
    case.limit = limit
    if status == 0:
        # A limit above every size the run reaches changes nothing.
        if out != clean["out"] or after != clean["files"] or err:
            case.problems.append("ended with 0 but not as a clean run")
        case.outcome = "not reached"
    else:
        number, problems = vk.check_fatal_end(status, out, err, clean["out"])
        case.problems += problems
        case.problems += vk.check_library_kept(scenario["kind"], before,
                                               after)
        if number is not None:
            case.outcome = "fatal %d" % number
            if number != 31:
                case.problems.append("error %d, expected 31 (EFBIG)" % number)
    if not case.problems:
        shutil.rmtree(area)
    return case


# ---------------------------------------------------------------------------
# Kill mode: the run is killed (SIGKILL, which nothing can catch) on entry
# to each of its counted calls in turn, as a crash, an out-of-memory kill or
# a closed terminal would end it. What the next runs see must then be
# exactly the library before the command or the one after it, byte for
# byte, and the next DEL and ADD must work.
#
# A state is what LIST prints and what EXTRACT writes for every entry. The
# reference states come from the untouched folder and from the clean run's
# folder. LIST and EXTRACT read nothing but the library, so the state of a
# library whose bytes have been seen before is known without running them
# again (the program is deterministic); the follow-up DEL and ADD run after
# every kill.
#
# Protocol: a kill may leave resource.tmp (a new library that never took
# the name resource.002). It must not change what any later run does, and
# the next run that writes the library removes it. A fatal stop (the other
# modes) never leaves it.

FULL = vk.full_library()
KILL_RENAMES = {"B": "P075", "b": "p075", "B.PIC": "P075.PIC",
                "Pics/b.pic": "Pics/p075.pic", "pics\\B.PIC": "pics\\P075.PIC",
                "PICS\\B.PIC": "PICS\\P075.PIC"}
FOLLOW_PICTURE = vk.picture(77, "runs")


def kill_variants(name):
    """(label, scenario) pairs: the scenario on the small library and on a
    full one (150 entries); a new library only once."""
    small = SCENARIOS[name]
    if name == "startup-new":
        return [("new", small)]
    files = {}
    for path, content in small["files"].items():
        files[KILL_RENAMES.get(path, path)] = FULL if content is THREE else \
            content
    full = dict(small, files=files,
                args=[KILL_RENAMES.get(a, a) for a in small["args"]])
    if "picture" in small:
        full["picture"] = KILL_RENAMES.get(small["picture"], small["picture"])
    return [("small", small), ("full", full)]


def index_names(library):
    """The distinct names of the used slots, in slot order (none for a
    file shorter than the index, which no run can load)."""
    names = []
    for rec in vk.records(library):
        name = rec.name[:min(rec.length, 8)]
        if rec.clen and name and name not in names:
            names.append(name)
    return names


class StateCache:
    """LIST and EXTRACT of every entry, per library content."""

    def __init__(self, vorlak, base):
        self.vorlak, self.base = vorlak, base
        self.known, self.lock, self.count = {}, threading.Lock(), 0

    def state(self, folder):
        files = vk.snapshot(folder)
        name = vk.resolve(files, vk.LIBRARY)
        key = files.get(name)
        with self.lock:
            if key in self.known:
                return self.known[key]
            self.count += 1
            area = os.path.join(self.base, "state%05d" % self.count)
        shutil.copytree(folder, area)
        status, out, err = vk.run([self.vorlak, "LIST"], area)
        result = [(b"LIST", status, out, err)]
        after = vk.snapshot(area)
        library = after.get(vk.resolve(after, vk.LIBRARY)) or b""
        for entry in index_names(library):
            status, out, err = vk.run([self.vorlak, b"EXTRACT", entry], area)
            made = vk.snapshot(area).get(entry.decode("latin-1") + ".OUT")
            result.append((entry, status, out, err, made))
        shutil.rmtree(area)
        result = tuple(result)
        with self.lock:
            self.known[key] = result
        return result


def follow_up(folder, state, vorlak):
    """DEL of the first listed entry (or of a name that is not there), then
    ADD of a new picture. Returns (outcome, files) where outcome is the
    two runs' statuses and output."""
    names = [row[0] for row in state[1:]]
    victim = names[0] if names else b"NOTHERE"
    vk.write_tree(folder, {"ZZ.PIC": FOLLOW_PICTURE})
    outcome = []
    for args in ([b"DEL", victim], [b"ADD", b"ZZ.PIC"]):
        status, out, err = vk.run([vorlak] + args, folder)
        outcome.append((status, out, err))
    return outcome, vk.snapshot(folder)


def library_of(files):
    return files.get(vk.resolve(files, vk.LIBRARY))


class KillCase:
    def __init__(self, call):
        self.call, self.problems, self.state, self.repeats = call, [], None, 0


def landed_kill(trace, call):
    """Whether the run was killed on entry to `call`, and otherwise the N
    that names `call` in this run."""
    start = vk.main_start(trace)
    if start is None or not trace:
        return False, None
    before = sum(1 for c in trace[:start] if c.name == call.name)
    after = [c for c in trace[start + 1:] if c.name == call.name]
    target = after[call.k - 1] if len(after) >= call.k else None
    # A call killed on entry shows only the arguments it was given; those
    # that it would have filled in read "<unfinished ...>".
    ok = (target is not None and trace[-1] is target and
          target.result == "?" and target.args[0] == call.args[0])
    return ok, before + call.k


def run_kill_case(case, base, index, scenario, refs, cache, strace, vorlak):
    area = os.path.join(base, "kill%04d" % index)
    call, n = case.call, case.call.n
    for attempt in range(5):
        case.repeats = attempt
        shutil.rmtree(area, ignore_errors=True)
        work = os.path.join(area, "work")
        prepare(work, scenario)
        log = os.path.join(area, "trace")
        inject = "%s:signal=SIGKILL:when=%d" % (call.name, n)
        status, _, _ = vk.run(
            strace_command(strace, log, vorlak, scenario, inject), work)
        ok, n_here = landed_kill(vk.parse_trace(log), call)
        if ok:
            break
        n = n_here or n
    if not ok:
        case.problems.append("the kill did not land on its call in 5 runs")
        return case
    if status != -9:
        case.problems.append("the run was not killed (status %s)" % status)
    killed = vk.snapshot(work)
    backup = killed.get(vk.resolve(killed, vk.BACKUP))
    if backup not in (None, scenario["files"].get(vk.BACKUP),
                      refs["before"]["library"]):
        case.problems.append("resource.bak is neither absent, the old "
                             "backup nor the library before the command")
    state = cache.state(work)
    matches = [label for label in ("before", "after")
               if state == refs[label]["state"]]
    if len(matches) == 2:
        # Both states look alike (a new library): the file tells.
        now = library_of(vk.snapshot(work))
        matches = ["before" if now == refs["before"]["library"] else
                   "after"]
    if not matches:
        case.state = "lost"
        case.problems.append("the next LIST and EXTRACT show neither the "
                             "library before the command nor after it")
        return case
    case.state = matches[0]
    ref = refs[case.state]
    outcome, files = follow_up(work, state, vorlak)
    if outcome != ref["follow"]:
        case.problems.append("the next DEL and ADD went otherwise than on "
                             "the %s-state: %r" % (case.state, outcome))
    if library_of(files) != library_of(ref["follow_files"]):
        case.problems.append("after the next DEL and ADD the library is not "
                             "what they make of the %s-state" % case.state)
    if vk.TEMPORARY in files or any(p.lower() == vk.TEMPORARY
                                    for p in files):
        case.problems.append("%s is still there after the next DEL and "
                             "ADD" % vk.TEMPORARY)
    if not case.problems:
        shutil.rmtree(area)
    return case


def run_kill_scenario(name, strace, vorlak, jobs, keep):
    ok = True
    for label, scenario in kill_variants(name):
        base = tempfile.mkdtemp(prefix="vorlak-kill-%s-%s-" % (name, label))
        good = False
        try:
            good = kill_one(name, label, scenario, base, strace, vorlak, jobs)
        finally:
            if good and not keep:
                shutil.rmtree(base, ignore_errors=True)
        ok = good and ok
    return ok


def kill_one(name, label, scenario, base, strace, vorlak, jobs):
    title = "kill %s (%s)" % (name, label)
    clean = clean_run(title, scenario, base, strace, vorlak)
    if clean is None:
        return False
    clean_dir, log, _ = clean
    cache = StateCache(vorlak, base)
    refs = {}
    before_dir = os.path.join(base, "before", "work")
    prepare(before_dir, scenario)
    for state_label, folder in (("before", before_dir), ("after", clean_dir)):
        ref = {"library": library_of(vk.snapshot(folder)),
               "state": cache.state(folder)}
        follow_dir = os.path.join(base, "follow-" + state_label)
        shutil.copytree(folder, follow_dir)
        ref["follow"], ref["follow_files"] = follow_up(
            follow_dir, ref["state"], vorlak)
        if any(o[0] != 0 or o[2] for o in ref["follow"]):
            print("%s: FAILED: DEL and ADD after the %s-state do not end "
                  "with 0: %r" % (title, state_label, ref["follow"]))
            return False
        refs[state_label] = ref
    calls = program_calls(vk.parse_trace(log))
    cases = [KillCase(call) for call in calls]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        done = [f.result() for f in [
            pool.submit(run_kill_case, case, base, i, scenario, refs, cache,
                        strace, vorlak) for i, case in enumerate(cases)]]
    bad = [c for c in done if c.problems]
    for case in bad[:25]:
        print("  FAIL killed at %s [%s]: %s\n       again: %s" % (
            case.call, case.call.role, "; ".join(case.problems),
            " ".join(strace_command(
                strace, "LOG", vorlak, scenario,
                "%s:signal=SIGKILL:when=%d" % (case.call.name,
                                               case.call.n)))))
    if len(bad) > 25:
        print("  ... and %d more" % (len(bad) - 25))
    counts = {k: sum(1 for c in done if c.state == k)
              for k in ("before", "after", "lost")}
    print("%s: %d kill points, %d before, %d after, %d lost%s" % (
        title, len(done), counts["before"], counts["after"], counts["lost"],
        "" if not bad else "; %d BROKEN (kept in %s)" % (len(bad), base)))
    return not bad


# ---------------------------------------------------------------------------
# The driver.

def run_scenario(name, strace, vorlak, jobs, keep, verbose, absorbed):
    scenario = SCENARIOS[name]
    base = tempfile.mkdtemp(prefix="vorlak-fault-%s-" % name)
    ok = False
    try:
        ran = clean_run("fault %s" % name, scenario, base, strace, vorlak)
        if ran is None:
            return False
        clean_dir, log, out = ran
        clean = {"out": out, "files": vk.snapshot(clean_dir)}
        all_calls = vk.parse_trace(log)
        calls = program_calls(all_calls)
        picture = scenario.get("picture", "").replace("\\", "/").lower()
        for call in calls:
            if not picture:
                break
            if (call.name == "openat" and call.role == "operation" and
                    call.path().lower() == picture):
                call.role = "picture-open"
            elif (call.resolves or "").lower() == picture:
                call.picture_resolution = True
        check_roles(calls)
        always = scenario.get("always", "").split(":")[0]
        cases, left = representatives(
            [Case(call, *fault) for call in calls
             for fault in faults_for(call) if call.name != always])
        if not cases:
            print("fault %s: FAILED: the clean run made no file operation"
                  % name)
            return False
        start = vk.main_start(all_calls)
        limits = fsize_limits(all_calls[start:])
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            futures = [pool.submit(run_case, case, base, i, scenario, clean,
                                   strace, vorlak, absorbed)
                       for i, case in enumerate(cases)]
            futures += [pool.submit(run_fsize_case, limit, base, scenario,
                                    clean, vorlak) for limit in limits]
            done = [f.result() for f in futures]
        ok = report(name, scenario, calls, done, strace, vorlak, base,
                    verbose, left, absorbed)
        return ok
    finally:
        if ok and not keep:
            shutil.rmtree(base, ignore_errors=True)


def report(name, scenario, calls, done, strace, vorlak, base, verbose,
           left, absorbed_by_design):
    bad = [c for c in done if c.problems]
    if verbose:
        for case in done:
            what = ("limit %d" % case.limit if case.call is None else
                    "%-6s %s [%s%s]" % (case.label, case.call, case.call.role,
                                        ", resolving for " +
                                        case.call.resolves_for
                                        if case.call.resolves_for else ""))
            print("  %-90s -> %s" % (what, case.outcome))
    by_label, outcomes = {}, {}
    for case in done:
        by_label[case.label] = by_label.get(case.label, 0) + 1
        key = case.outcome or "?"
        if key.startswith("fatal"):
            key = "fatal"
        outcomes[key] = outcomes.get(key, 0) + 1
    for case in bad[:25]:
        if case.call is None:
            what = "file size limit %d" % case.limit
            again = "ulimit -f; see run_fsize_case"
        else:
            what = "%s %s [%s]" % (case.label, case.call, case.call.role)
            again = " ".join(strace_command(
                strace, "LOG", vorlak, scenario,
                "%s:%s:when=%d" % (case.call.name, case.action,
                                   case.call.n)))
        print("  FAIL %s: %s\n       again: %s" %
              (what, "; ".join(case.problems), again))
    if len(bad) > 25:
        print("  ... and %d more" % (len(bad) - 25))
    absorbed = {k: v for k, v in outcomes.items() if k in absorbed_by_design}
    for role, count in sorted(absorbed.items()):
        print("  absorbed %d x %s: %s" % (count, role,
                                          absorbed_by_design[role]))
    notes = {}
    for case in done:
        if case.note:
            notes[case.note] = notes.get(case.note, 0) + 1
    for note, count in sorted(notes.items()):
        print("  other number %d x: %s" % (count, note))
    injected = sum(v for k, v in by_label.items() if k != "fsize")
    labels = ", ".join("%s %d" % kv for kv in sorted(by_label.items())
                       if kv[0] != "fsize")
    verdict = ("promises 1 and 2 held" if not bad else
               "%d BROKEN" % len(bad))
    repeated = sum(1 for c in done if c.repeats)
    if repeated:
        print("  %d runs repeated: the calls before main differed, so N "
              "had moved" % repeated)
    print("fault %s: %d file calls, %d injected failures (%s; %d more on "
          "descriptors left to the table test), %d size limits; %d fatal "
          "stops, %d absorbed by design, %d limits not reached; %s" %
          (name, len(calls), injected, labels, left, by_label.get("fsize", 0),
           outcomes.get("fatal", 0), sum(absorbed.values()),
           outcomes.get("not reached", 0), verdict))
    if bad:
        print("  (kept in %s)" % base)
    return not bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vorlak")
    parser.add_argument("--strace", default="strace")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--keep", action="store_true",
                        help="keep the temporary folders")
    parser.add_argument("--list", action="store_true",
                        help="print the scenario names and stop")
    parser.add_argument("--verbose", action="store_true",
                        help="one line per injected failure")
    parser.add_argument("--kill", action="store_true",
                        help="kill the run at each counted call instead, "
                        "on a small and on a full library")
    parser.add_argument("scenarios", nargs="*",
                        help="scenario names (all when none): %s" %
                        " ".join(SCENARIOS))
    options = parser.parse_args()
    if options.list:
        print(";".join(SCENARIOS))
        return 0
    names = options.scenarios or list(SCENARIOS)
    unknown = [n for n in names if n not in SCENARIOS]
    if unknown:
        parser.error("unknown scenario %s" % unknown)
    if not options.vorlak:
        parser.error("--vorlak is required")
    vorlak = os.path.abspath(options.vorlak)
    if not os.access(vorlak, os.X_OK):
        print("fault: FAILED: no binary at %s" % vorlak)
        return 1
    missing = vk.strace_missing(options.strace)
    if missing:
        print("fault: %s" % missing)
        return vk.SKIPPED
    try:
        absorbed = vk.absorbed_roles("strace")
    except (OSError, ValueError) as error:
        print("fault: FAILED: the table of failures absorbed by design: %s" %
              error)
        return 1
    problem = table_problem(absorbed)
    if problem:
        print("fault: FAILED: %s (%s)" % (problem, vk.ABSORBED_TABLE))
        return 1
    ok = True
    for name in names:
        if options.kill:
            ok = run_kill_scenario(name, options.strace, vorlak, options.jobs,
                                   options.keep) and ok
            continue
        ok = run_scenario(name, options.strace, vorlak, options.jobs,
                          options.keep, options.verbose, absorbed) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
