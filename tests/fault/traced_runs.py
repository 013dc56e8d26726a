#!/usr/bin/env python3
"""Runs vorlak under strace for what its files and output bytes alone do
not show.

full-disk cases: a full disk when a file is opened or created (ENOSPC
  injected at one open) is error 112 with bit 15 set: the line shows
  32880 and the exit status is 112, the library is unchanged and the file
  being created is not left behind. Each case aims at one open, found in a
  clean traced run: the create of EXTRACT's output, written under
  resource.tmp and then renamed to NAME.OUT; the create of the new library
  in a rebuild (the file made under resource.tmp that is then renamed to
  resource.002); the create of the backup where the file system has no
  hard links (the copy made under resource.tmp that is then renamed to
  resource.bak).

open-error cases: each errno of the POSIX host's table, a full quota and
  an errno that the table does not list, injected at the create of
  EXTRACT's output, give their own error numbers (a read-only file
  system is 5, "access denied", as a read-only file is), with the same
  checks as a full disk.

FIFO under the library: a FIFO under resource.002 that the status query
  before the lock's open does not see (told ENOENT) is refused once open:
  error 5, and it is never read.

FIFO case: a FIFO that appears as NAME.OUT after EXTRACT has looked at the
  name (the lstat of the check is told ENOENT, with a FIFO really there)
  is never opened nor written into: the output, written aside, is renamed
  over it, and the run ends as a clean EXTRACT without the FIFO does.

answer cases: what a file system answers and the program maps or absorbs,
  each injected where it matters: a full quota (EDQUOT) from the write of
  a new library and from the copy through the process is 101, a full disk
  (ENOSPC) from a flush 31; a file system without locks (flock answers
  EOPNOTSUPP) lets LIST go on and stops ADD with 1; a refused
  RENAME_NOREPLACE (EINVAL from renameat2) makes the start-up fall back;
  a folder that may not be listed (EPERM) still finds RESOURCE.002.

mode cases: a file system that keeps no modes (every fchmod answered
  ENOSYS, EOPNOTSUPP or EPERM) changes nothing in what a DEL
  does, unless the mode it leaves would grant more than the library's
  (a library of mode 0600): then the refusal is the error; EIO is one.

backup-copy cases: where the file system has no hard links and the system
  copies nothing itself (copy_file_range refused), the backup is copied
  through the process, in pieces of 64 KiB; where the system does not
  tell the holes either (SEEK_DATA refused), pieces of zeros are left
  unwritten and the end set afterwards. Either way resource.bak is the
  library byte for byte: zeros to its end, a piece of zeros that ends in
  one other byte.

block cases: standard output that is a file or a pipe goes out in blocks
  of 128 bytes, each handed over when full, the rest at the end of the
  run; the run-time error line follows in a write of its own. The sizes of
  the writes on descriptor 1 are read from the trace.

no-lock cases: a file system that keeps no locks (every flock fails
  with ENOLCK, as on NFS without a lock service): ADDs started at once,
  each under strace, all stop with run-time error 1 before anything
  changes (not even the banner), and the library is unchanged; a LIST
  goes on as if locked. And single runs there: a start-up that would make
  the library stops with 1 and leaves another run's resource.tmp alone;
  ADD and DEL without a name print the banner as LIST does; a closed
  standard output is error 6 and the library never takes the listing.

Exit status 0 when every case held; 1 otherwise, also when strace is
missing or cannot trace here.
"""

import functools
import os
import re
import shutil
import stat
import subprocess
import sys

# The helpers live beside this script; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vorlak_kit as vk  # noqa: E402

ONE = vk.library([(b"A", vk.PIC_A)])
TEMPORARY = vk.TEMPORARY
RENAMES = ("rename", "renameat", "renameat2")

# ---------------------------------------------------------------------------
# Opens in a trace.


def describe(call):
    """An open as the messages show it: number, path, flags, result."""
    return "openat #%d %s %s = %s" % (call.n, call.path(), call.args[2],
                                      call.result)


def opens(log):
    """The openat calls of a trace that name a file and returned, numbered
    (n) as strace's when= counts them: from the execve on, the loader's own
    included. Each gets `becomes`: the name that the file opened there
    takes next (a rename of its path later in the trace), or None."""
    found = []
    for call in vk.parse_trace(log):
        if (call.name == "openat" and call.path() is not None and
                call.result != "?"):
            call.becomes = None
            found.append(call)
        elif call.name in RENAMES:
            # The file renamed is the one last opened under that name.
            for o in reversed(found):
                if o.path() == call.path() and not o.failed:
                    if o.becomes is None:
                        o.becomes = call.new_path()
                    break
    return found


def program_opens(found):
    """The opens of names relative to the working folder: the program's
    own (the loader and the runtime open absolute paths)."""
    return [o for o in found if not o.path().startswith("/")]


# What each full-disk case aims at, picked from the program's opens.
def create_becoming(name):
    """The create of the file that later takes the name `name`: a new
    library or a backup copy, written in full under the temporary name."""
    def pick(found):
        hits = [o for o in found if "O_CREAT" in o.args[2] and
                o.path().lower() == TEMPORARY and o.becomes == name]
        return hits[-1] if hits else None
    return pick


# Every strace of the case gets it, the clean run included.
NO_HARD_LINKS = ["-e", "inject=link:error=EPERM"]

# (what, files, command, the open to fail, a file that must not be left,
#  strace options of every run)
FULL_DISK = [
    ("EXTRACT: the create of the output", {vk.LIBRARY: ONE}, ["EXTRACT", "a"],
     create_becoming("A.OUT"), TEMPORARY, []),
    ("DEL: the create of the new library", {vk.LIBRARY: ONE}, ["DEL", "A"],
     create_becoming(vk.LIBRARY), TEMPORARY, []),
    ("DEL without hard links: the create of the backup", {vk.LIBRARY: ONE},
     ["DEL", "A"], create_becoming(vk.BACKUP), TEMPORARY, NO_HARD_LINKS),
    ("ADD replacing: the create of the new library",
     {vk.LIBRARY: ONE, "A.PIC": vk.picture(4, "runs")}, ["ADD", "A.PIC"],
     create_becoming(vk.LIBRARY), TEMPORARY, []),
]

FULL_DISK_NUMBER = 32880  # 112 (disk full) with bit 15 set


def traced(strace, log, vorlak, args, root, extra=(), stdout=None):
    command = [strace, "-o", log] + list(extra) + ["--", vorlak] + args
    if stdout is None:
        return vk.run(command, root)
    return vk.run(command, root, stdout=stdout)


def run_full_disk(case, strace, vorlak, area):
    """Runs one case of FULL_DISK in `area`: a clean traced run to find the
    open, then runs with that open failed until the fault lands on it.
    Returns (problems, None)."""
    problems = check_failed_open(case, "ENOSPC", FULL_DISK_NUMBER, strace,
                                 vorlak, area)
    if not problems:
        shutil.rmtree(area)
    return problems, None


def clean_run(area, files, args, always, strace, vorlak):
    """A fresh `area` with `files` in a clean folder and a work folder, and
    a clean traced run of `args` in the first: (the work folder, the clean
    run's trace, its output, problems: a list that is empty unless the
    clean run failed)."""
    shutil.rmtree(area, ignore_errors=True)
    clean = os.path.join(area, "clean")
    work = os.path.join(area, "work")
    vk.write_tree(clean, files)
    vk.write_tree(work, files)
    clean_log = os.path.join(area, "clean.log")
    status, clean_out, err = traced(strace, clean_log, vorlak, args, clean,
                                    always)
    failed = []
    if status != 0 or err:
        failed = ["the clean run ended with %s, stderr %r" % (status, err)]
    return work, clean_log, clean_out, failed


def check_failed_open(case, error, expected_number, strace, vorlak, area):
    """The run of `case` (a row of FULL_DISK) with `error` injected at its
    open: it stops with `expected_number`, keeps the library and leaves no
    partial file. Returns the problems."""
    what, files, args, pick, not_left, always = case
    problems = []
    for attempt in range(5):
        work, clean_log, clean_out, failed = clean_run(
            area, files, args, always, strace, vorlak)
        if failed:
            return failed
        target = pick(program_opens(opens(clean_log)))
        if target is None:
            return ["the clean run made no such open; its opens: %s" %
                    [describe(o) for o in program_opens(opens(clean_log))]]
        before = vk.snapshot(work)
        log = os.path.join(area, "fault.log")
        status, out, err = traced(
            strace, log, vorlak, args, work,
            always + ["-e", "inject=openat:error=%s:when=%d" %
                      (error, target.n)])
        hit = [o for o in opens(log) if o.injected]
        if len(hit) == 1 and hit[0].path() == target.path() and \
                hit[0].args[2] == target.args[2]:
            break
    else:
        return ["the fault did not land on %s in 5 runs: hit %s" %
                (describe(target), [describe(o) for o in hit])]
    number, found = vk.check_fatal_end(status, out, err, clean_out)
    problems += found
    if number is not None and number != expected_number:
        problems.append("error %d, expected %d" % (number, expected_number))
    if status is not None and status != vk.exit_status_for(expected_number):
        problems.append("exit status %s, expected %d" %
                        (status, vk.exit_status_for(expected_number)))
    after = vk.snapshot(work)
    problems += vk.check_library_kept("same", before, after)
    if not_left and vk.resolve(after, not_left):
        problems.append("%s was left behind" % not_left)
    return problems


# ---------------------------------------------------------------------------
# The error numbers of a failed open.

# (errno, the program's error number): the rows of the POSIX host's table
# (kErrnoCodes in src/host/host_posix.cc; codes of 88 and above get bit 15),
# a full quota as a full disk (112 at an open), and an errno that the table
# does not list (31, the general failure). The temporary name has no
# folder in it, so ENOENT is "file not found" (2) there, never "path not
# found"; and a folder of that name is one of the names the program does
# not remove (80), as the create of its temporary reports it.
OPEN_ERRORS = [
    ("ENOENT", 2), ("ENOTDIR", 3), ("EMFILE", 4), ("ENFILE", 4),
    ("EACCES", 5), ("EPERM", 5), ("EROFS", 5), ("EISDIR", 80),
    ("EBADF", 6), ("ENOMEM", 8), ("EBUSY", 32), ("ETXTBSY", 32),
    ("EEXIST", 80), ("EINVAL", 87), ("EPIPE", 32877),
    ("ENAMETOOLONG", 32974), ("EDQUOT", 32880), ("EIO", 31),
]

# The open that they fail: EXTRACT's create of its output (FULL_DISK's
# first).
OUTPUT_CREATE = FULL_DISK[0]


def run_open_error(case, strace, vorlak, area):
    """Runs one row of OPEN_ERRORS at OUTPUT_CREATE. Returns (problems,
    None)."""
    error, number = case
    problems = check_failed_open(OUTPUT_CREATE, error, number, strace, vorlak,
                                 area)
    if not problems:
        shutil.rmtree(area)
    return problems, None


# ---------------------------------------------------------------------------
# A FIFO that appears between the check and the open.

STATS = ("newfstatat", "fstatat64", "statx", "lstat", "lstat64", "stat",
         "stat64")
FIFO_NAME = "A.OUT"


def run_fifo_appears(case, strace, vorlak, area):
    """EXTRACT with a FIFO as NAME.OUT that the check does not see: its
    lstat is told ENOENT. The output, written aside, is then renamed over
    the FIFO, which is never opened. Returns (problems, None)."""
    del case
    problems = check_fifo_appears(strace, vorlak, area)
    if not problems:
        shutil.rmtree(area)
    return problems, None


def check_fifo_appears(strace, vorlak, area):
    files = {vk.LIBRARY: ONE}
    for attempt in range(5):
        shutil.rmtree(area, ignore_errors=True)
        clean = os.path.join(area, "clean")
        work = os.path.join(area, "work")
        plain = os.path.join(area, "plain")
        for root in (clean, work, plain):
            vk.write_tree(root, files)
        for root in (clean, work):
            os.mkfifo(os.path.join(root, FIFO_NAME))
        # The clean run: the check sees the FIFO and refuses it before it
        # is opened; its last look at the name is that check.
        clean_log = os.path.join(area, "clean.log")
        status, clean_out, err = traced(strace, clean_log, vorlak,
                                        ["EXTRACT", "a"], clean)
        looks = [c for c in vk.parse_trace(clean_log)
                 if c.name in STATS and c.path() == FIFO_NAME]
        if status != 5 or not looks:
            return ["the clean run ended with %s, %d looks at %s" %
                    (status, len(looks), FIFO_NAME)]
        target = looks[-1]
        log = os.path.join(area, "fault.log")
        status, out, err = traced(
            strace, log, vorlak, ["EXTRACT", "a"], work,
            ["-e", "inject=%s:error=ENOENT:when=%d" % (target.name,
                                                       target.n)])
        calls = vk.parse_trace(log)
        hit = [c for c in calls if c.injected]
        if len(hit) == 1 and hit[0].path() == FIFO_NAME:
            break
    else:
        return ["the fault did not land on %s in 5 runs" % target]
    problems = []
    # What an EXTRACT leaves where there is no FIFO at all.
    plain_status, plain_out, _ = vk.run([vorlak, "EXTRACT", "a"], plain)
    if (status, out) != (plain_status, plain_out):
        problems.append("status %s, output %r; without the FIFO %s, %r" %
                        (status, out, plain_status, plain_out))
    opened = [c for c in calls if c.name == "openat" and
              c.path() == FIFO_NAME and not c.failed and c.result != "?"]
    if opened:
        problems.append("%s was opened: %s" % (FIFO_NAME, opened[0]))
    if stat.S_ISFIFO(os.lstat(os.path.join(work, FIFO_NAME)).st_mode):
        problems.append("%s is still the FIFO" % FIFO_NAME)
    elif vk.snapshot(work) != vk.snapshot(plain):
        problems.append("the folder holds %s, without the FIFO %s" %
                        (sorted(os.listdir(work)), sorted(os.listdir(plain))))
    return problems


def run_library_fifo_appears(case, strace, vorlak, area):
    """LIST with a FIFO as resource.002 that the status query before the
    lock's open does not see (told ENOENT): the open, which does not block,
    gets the FIFO, and the status query of the open file refuses it: error
    5, and the FIFO is never read or replaced. Returns (problems, None)."""
    del case
    problems = []
    for attempt in range(5):
        shutil.rmtree(area, ignore_errors=True)
        clean = os.path.join(area, "clean")
        work = os.path.join(area, "work")
        for root in (clean, work):
            os.makedirs(root)
            os.mkfifo(os.path.join(root, vk.LIBRARY))
        clean_log = os.path.join(area, "clean.log")
        status, clean_out, err = traced(strace, clean_log, vorlak, ["LIST"],
                                        clean)
        # The query that follows the name: the one before the open.
        looks = [c for c in vk.parse_trace(clean_log)
                 if c.name in STATS and c.path() == vk.LIBRARY and
                 "AT_SYMLINK_NOFOLLOW" not in c.args[-1]]
        if status != 5 or not looks:
            return ["the clean run ended with %s, %d status queries of %s" %
                    (status, len(looks), vk.LIBRARY)], None
        target = looks[-1]
        log = os.path.join(area, "fault.log")
        status, out, err = traced(
            strace, log, vorlak, ["LIST"], work,
            ["-e", "inject=%s:error=ENOENT:when=%d" % (target.name,
                                                       target.n)])
        calls = vk.parse_trace(log)
        hit = [c for c in calls if c.injected]
        if len(hit) == 1 and hit[0].path() == vk.LIBRARY:
            break
    else:
        return ["the fault did not land on %s in 5 runs" % target], None
    number, problems = vk.check_fatal_end(status, out, err, clean_out)
    if number is not None and number != 5:
        problems.append("error %d, expected 5" % number)
    opened = [c for c in calls[calls.index(hit[0]):]
              if c.name == "openat" and c.path() == vk.LIBRARY and
              not c.failed and c.result != "?"]
    if not opened:
        problems.append("%s was never opened: the case tests nothing" %
                        vk.LIBRARY)
    for o in opened:
        reads = [c for c in calls[calls.index(o):]
                 if c.name in ("read", "pread64") and c.args and
                 c.args[0] == o.result]
        if reads:
            problems.append("read from the FIFO: %s" % reads[0])
    if not stat.S_ISFIFO(os.lstat(os.path.join(work, vk.LIBRARY)).st_mode):
        problems.append("%s is no longer the FIFO" % vk.LIBRARY)
    if sorted(os.listdir(work)) != [vk.LIBRARY]:
        problems.append("the folder holds %s" % sorted(os.listdir(work)))
    if not problems:
        shutil.rmtree(area)
    return problems, None


# ---------------------------------------------------------------------------
# What a file system answers, and what the program makes of it.

FD_PATH = re.compile(r"^(\d+)<(.*)>$")


def on_file(name, syscall, nth=1):
    """Picks the nth call of `syscall` on a descriptor of the file `name`
    (strace -y shows it)."""
    def pick(calls):
        hits = [c for c in calls if c.name == syscall and c.args and
                FD_PATH.match(c.args[0]) and
                os.path.basename(FD_PATH.match(c.args[0]).group(2)) == name]
        return hits[nth - 1] if len(hits) >= nth else None
    return pick


def nth_call(syscall, nth=1, where=lambda c: True):
    def pick(calls):
        hits = [c for c in calls if c.name == syscall and where(c)]
        return hits[nth - 1] if len(hits) >= nth else None
    return pick


EVERY = None  # every call of the system call, not one picked
# The calls that the portable path of the POSIX host does not make.
LINUX_CALLS_ONLY = {"renameat2", "copy_file_range"}

# (what, files, command, system call, errno, the call picked (EVERY: all of
#  them), the status expected, strace options of every run): a status of 0
# must give the clean run's output and library; any other is the fatal
# stop with that error number, and the library as it was.
ANSWERS = [
    # A full quota is a full disk: the short write it is (101).
    ("EDQUOT from the write of a new library", {vk.LIBRARY: ONE,
                                                 "B.PIC": vk.PIC_B},
     ["ADD", "B.PIC"], "write", "EDQUOT", on_file(TEMPORARY, "write"), 101,
     []),
    ("EDQUOT from the copy through the process",
     {vk.LIBRARY: ONE, "B.PIC": vk.PIC_B}, ["ADD", "B.PIC"], "pwrite64",
     "EDQUOT", on_file(TEMPORARY, "pwrite64"), 101,
     ["-e", "inject=copy_file_range:error=EXDEV"]),
    # A flush that finds the disk full has lost the data: the general
    # failure, not "disk full at a create".
    ("ENOSPC from the flush of a new library",
     {vk.LIBRARY: ONE, "B.PIC": vk.PIC_B}, ["ADD", "B.PIC"], "fsync",
     "ENOSPC", on_file(TEMPORARY, "fsync"), 31, []),
    # A file system that keeps no locks: a run that changes nothing goes
    # on, one that changes the library stops with 1.
    ("EOPNOTSUPP from every flock, LIST", {vk.LIBRARY: ONE}, ["LIST"],
     "flock", "EOPNOTSUPP", EVERY, 0, []),
    ("EOPNOTSUPP from every flock, ADD",
     {vk.LIBRARY: ONE, "B.PIC": vk.PIC_B}, ["ADD", "B.PIC"], "flock",
     "EOPNOTSUPP", EVERY, 1, []),
    # A file system without RENAME_NOREPLACE: the start-up's rename falls
    # back to a test and a plain rename.
    ("EINVAL from renameat2 at the start-up", {}, ["LIST"], "renameat2",
     "EINVAL", nth_call("renameat2"), 0, []),
    # A folder that may not be listed: the library's spelling is found by
    # asking for each spelling.
    ("EPERM from the folder's listing", {"RESOURCE.002": ONE}, ["LIST"],
     "openat", "EPERM",
     nth_call("openat", where=lambda c: c.path() == "." and
              "O_DIRECTORY" in c.args[2]), 0, []),
]


def run_answer(case, strace, vorlak, area):
    """One row of ANSWERS. Returns (problems, None)."""
    what, files, args, syscall, error, pick, expected, always = case
    del what
    clean = os.path.join(area, "clean")
    work = os.path.join(area, "work")
    for root in (clean, work):
        vk.write_tree(root, files)
    clean_log = os.path.join(area, "clean.log")
    clean_status, clean_out, _ = traced(strace, clean_log, vorlak, args,
                                        clean, ["-y"] + always)
    if clean_status != 0:
        return ["the clean run ended with %s" % clean_status], None
    inject = "inject=%s:error=%s" % (syscall, error)
    if pick is not EVERY:
        calls = vk.parse_trace(clean_log)
        start = vk.main_start(calls)
        target = pick(calls[start + 1:]) if start is not None else None
        if target is None and syscall in LINUX_CALLS_ONLY:
            shutil.rmtree(area)
            return [], "this build makes no %s (the portable path)" % syscall
        if target is None:
            return ["the clean run made no such %s" % syscall], None
        inject += ":when=%d" % target.n
    before = vk.snapshot(work)
    status, out, err = traced(strace, os.path.join(area, "answer.log"),
                              vorlak, args, work, always + ["-e", inject])
    after = vk.snapshot(work)
    problems = []
    if expected == 0:
        if (status, out) != (0, clean_out):
            problems.append("status %s, %r; the clean run 0, %r" %
                            (status, out[-80:], clean_out[-80:]))
        if after.get(vk.resolve(after, vk.LIBRARY)) != vk.snapshot(
                clean).get(vk.resolve(vk.snapshot(clean), vk.LIBRARY)):
            problems.append("the library is not the clean run's")
    else:
        number, found = vk.check_fatal_end(status, out, err, clean_out)
        problems += found
        if number != expected:
            problems.append("error %s, expected %d" % (number, expected))
        problems += vk.check_library_kept("same", before, after)
    if not problems:
        shutil.rmtree(area)
    return problems, None


def run_read_only_backup(case, strace, vorlak, area):
    """A DEL where hard links are refused and resource.bak is read-only to
    the user who runs it: the copy of the library must take the name
    resource.bak only where no file has it, so the run stops with 5 and
    the old backup stays, byte for byte. Run as an unprivileged user (root
    may write a read-only file); skipped where this is not root. Returns
    (problems, detail)."""
    del case
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return [], "skipped: needs root and setpriv"
    os.makedirs(area)
    vk.write_tree(area, {vk.LIBRARY: ONE, vk.BACKUP: b"the old backup"})
    os.chmod(os.path.dirname(area), 0o711)
    os.chmod(area, 0o777)
    os.chmod(os.path.join(area, vk.LIBRARY), 0o666)
    os.chmod(os.path.join(area, vk.BACKUP), 0o444)
    before = vk.snapshot(area)
    status, out, err = vk.run(
        [strace, "-f", "-o", area + ".trace"] + NO_HARD_LINKS +
        ["--", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
         vorlak, "DEL", "A"], area)
    number, problems = vk.check_fatal_end(status, out, err)
    if number != 5:
        problems.append("error %s, expected 5" % number)
    after = vk.snapshot(area)
    if after != before:
        problems.append("the files changed: %s" %
                        sorted(n for n in set(after) | set(before)
                               if after.get(n) != before.get(n)))
    if not problems:
        shutil.rmtree(area)
        os.remove(area + ".trace")
    return problems, None


# ---------------------------------------------------------------------------
# A file system that keeps no modes.

# (errno of every fchmod, the library's mode, the status expected): a file
# system without modes of its own (FAT through FUSE answers ENOSYS) leaves
# the new library the mode it gives every file, which does as long as it
# grants nothing the old mode does not; a private library (0600) whose new
# file would be readable by others stops with the refusal's error (EPERM is
# 5), and any other failure is one (EIO is 31).
PERMISSION_ANSWERS = [
    ("ENOSYS", 0o644, 0), ("EOPNOTSUPP", 0o644, 0), ("EPERM", 0o644, 0),
    ("EPERM", 0o600, 5), ("EIO", 0o644, 31),
]
# (ENOTSUP, which macOS and the BSDs give apart, is EOPNOTSUPP on Linux.)
TWO = vk.library([(b"A", vk.PIC_A), (b"B", vk.PIC_B)])


def run_permission_answer(case, strace, vorlak, area):
    """A DEL with every fchmod answered so: status 0 and the clean run's
    library, or the error and the library as it was. Returns (problems,
    None)."""
    error, mode, expected = case
    problems = []
    results = {}
    for kind, extra in (("clean", []),
                        ("answered", ["-e", "inject=fchmod:error=" + error])):
        root = os.path.join(area, kind)
        vk.write_tree(root, {vk.LIBRARY: TWO})
        os.chmod(os.path.join(root, vk.LIBRARY), mode)
        status, out, err = vk.run(
            [strace, "-f", "-o", os.path.join(area, kind + ".log")] + extra +
            ["--", vorlak, "DEL", "A"], root)
        results[kind] = (status, out, vk.snapshot(root))
    status, out, files = results["answered"]
    clean_status, clean_out, clean_files = results["clean"]
    if expected == 0:
        if (status, out) != (clean_status, clean_out):
            problems.append("status %s, %r; the clean run %s, %r" %
                            (status, out, clean_status, clean_out))
        if files.get(vk.LIBRARY) != clean_files.get(vk.LIBRARY):
            problems.append("the library is not the clean run's")
    else:
        number, more = vk.check_fatal_end(status, out, b"", clean_out)
        problems += more
        if number != expected:
            problems.append("error %s, expected %d" % (number, expected))
        if files.get(vk.LIBRARY) != TWO:
            problems.append("the library changed")
        if vk.TEMPORARY in files:
            problems.append("%s is left" % vk.TEMPORARY)
    if not problems:
        shutil.rmtree(area)
    return problems, None


# ---------------------------------------------------------------------------
# The backup copy through the process.

COPY_PIECE = 64 * 1024  # the piece that the copy through the process moves
OLD_COPY_PIECE = 32 * 1024  # the one that it moved before
COPY_LIBRARY = vk.library([(b"A", vk.PIC_A), (b"B", vk.PIC_B)])


def shaped(size, pieces):
    """`size` bytes of zeros with COPY_LIBRARY at 0 and each (offset,
    bytes) of `pieces` written in: a library whose bytes behind the
    entries no entry uses."""
    out = bytearray(size)
    for at, data in [(0, COPY_LIBRARY)] + pieces:
        out[at:at + len(data)] = data
    return bytes(out)


def non_zero(size):
    return bytes(1 + i % 255 for i in range(size))


END = len(COPY_LIBRARY)
# (what, the library's bytes)
COPY_SHAPES = [
    ("100000 bytes, the last 40000 zero",
     shaped(100000, [(END, non_zero(60000 - END))])),
    ("a piece of zeros that ends in one byte, then zeros to the end",
     shaped(4 * COPY_PIECE, [(2 * COPY_PIECE - 1, b"\x01")])),
    ("pieces of 32 KiB of zeros that end in one byte",
     shaped(5 * OLD_COPY_PIECE, [(3 * OLD_COPY_PIECE - 1, b"\x01"),
                                 (5 * OLD_COPY_PIECE - 1, b"\x02")])),
    ("zeros to the end of the first piece, then one byte",
     shaped(COPY_PIECE + 1, [(COPY_PIECE, b"\x01")])),
]

NO_KERNEL_COPY = ["-e", "inject=copy_file_range:error=ENOSYS"]
# (what, whether SEEK_DATA is refused too)
COPY_MODES = [
    ("copy_file_range refused", False),
    ("copy_file_range and SEEK_DATA refused, pieces of zeros skipped", True),
]
SEEKS = ("lseek", "_llseek")


def run_backup_copy(case, strace, vorlak, area):
    """DEL A of a library of one of COPY_SHAPES, in one of COPY_MODES:
    resource.bak is the library byte for byte. Returns (problems, None)."""
    problems = check_backup_copy(case, strace, vorlak, area)
    if not problems:
        shutil.rmtree(area)
    return problems, None


def check_backup_copy(case, strace, vorlak, area):
    (_, library), (_, no_seek_data) = case
    files = {vk.LIBRARY: library}
    always = NO_HARD_LINKS + NO_KERNEL_COPY
    for attempt in range(5):
        work, clean_log, clean_out, failed = clean_run(
            area, files, ["DEL", "A"], always, strace, vorlak)
        if failed:
            return failed
        # A build that asks for no holes (no SEEK_DATA in its trace) skips
        # the pieces of zeros itself: there is nothing to refuse.
        seeks = [c for c in vk.parse_trace(clean_log)
                 if c.name in SEEKS and "SEEK_DATA" in c.args[-1]]
        extra = []
        if no_seek_data and seeks:
            extra = ["-e", "inject=%s:error=EINVAL:when=%d" %
                     (seeks[0].name, seeks[0].n)]
        log = os.path.join(area, "fault.log")
        status, out, err = traced(strace, log, vorlak, ["DEL", "A"], work,
                                  always + extra)
        calls = vk.parse_trace(log)
        hit = [c for c in calls if c.injected and c.name in SEEKS]
        if not extra or (len(hit) == 1 and "SEEK_DATA" in hit[0].args[-1]):
            break
    else:
        return ["the fault did not land on the SEEK_DATA in 5 runs"]
    problems = []
    copied = [str(c) for c in calls
              if c.name == "copy_file_range" and not c.injected]
    if copied:
        problems.append("the system copied: %s" % copied)
    if status != 0 or out != clean_out or err:
        problems.append("status %s, output %r, stderr %r" %
                        (status, out[-120:], err[-200:]))
    after = vk.snapshot(work)
    backup = after.get(vk.BACKUP)
    if backup != library:
        at = next((i for i, (a, b) in enumerate(zip(backup or b"", library))
                   if a != b), min(len(backup or b""), len(library)))
        problems.append("resource.bak: %s bytes where %d were expected, "
                        "first difference at offset %d" %
                        (None if backup is None else len(backup),
                         len(library), at))
    return problems


# ---------------------------------------------------------------------------
# Blocks of standard output.

def write_sizes(log):
    """The sizes of the writes on descriptor 1 in a trace."""
    return [int(c.result) for c in vk.parse_trace(log)
            if c.name == "write" and c.args[0] == "1" and c.result != "?"]


def blocks(total, tail=0):
    """The write sizes for `total` bytes of text in blocks of 128, then a
    write of `tail` bytes on its own (the error line) if any."""
    sizes = [128] * (total // 128)
    if total % 128:
        sizes.append(total % 128)
    return sizes + ([tail] if tail else [])


# (what, files, command, channel, status)
BLOCKS = [
    ("LIST to a file", {vk.LIBRARY: vk.THREE_PICTURES}, ["LIST"], "file", 0),
    ("LIST to a pipe", {vk.LIBRARY: vk.THREE_PICTURES}, ["LIST"], "pipe", 0),
    # An entry whose data lie beyond the end of the file: the banner is
    # handed over first, then the error line of the short read.
    ("a fatal stop after the banner, to a file",
     {vk.LIBRARY: vk.library_of_records(
         [vk.record(b"A", vk.INDEX_SIZE, 100, 100)])},
     ["EXTRACT", "a"], "file", 100),
]


def run_blocks(case, strace, vorlak, area):
    """Runs one case of BLOCKS in `area` under strace and compares the
    sizes of its writes on standard output with blocks(). Returns
    (problems, None)."""
    what, files, args, channel, expected_status = case
    work = os.path.join(area, "work")
    vk.write_tree(work, files)
    log = os.path.join(area, "trace")
    extra = ["-e", "trace=write"]
    if channel == "file":
        path = os.path.join(area, "stdout")
        with open(path, "wb") as f:
            status, _, err = traced(strace, log, vorlak, args, work, extra,
                                    stdout=f)
        with open(path, "rb") as f:
            out = f.read()
    else:
        status, out, err = traced(strace, log, vorlak, args, work, extra)
    problems = []
    if status != expected_status:
        problems.append("exit status %s, expected %d" %
                        (status, expected_status))
    if err:
        problems.append("standard error: %r" % err[:300])
    tail = vk.ERROR_LINE_LENGTH if expected_status else 0
    expected = blocks(len(out) - tail, tail)
    sizes = write_sizes(log)
    if len(out) < 300 and not expected_status:
        problems.append("the fixture prints only %d bytes" % len(out))
    if sizes != expected:
        problems.append("writes of %s bytes, expected %s" % (sizes, expected))
    if not problems:
        shutil.rmtree(area)
    return problems, None


# ---------------------------------------------------------------------------
# No locks.

NO_LOCKS = ["-e", "inject=flock:error=ENOLCK"]
NO_LOCK_LINE = b"Runtime error     1 at 0000:0000."
PARALLEL_ADDS = 8


def run_no_locks(case, strace, vorlak, area):
    """ADDs at once, and a LIST, where no lock can be had."""
    del case
    os.makedirs(area)
    library = vk.library([(b"A", vk.PIC_A), (b"B", vk.PIC_B)])
    files = {vk.LIBRARY: library}
    for i in range(PARALLEL_ADDS):
        files["P%d.PIC" % i] = vk.picture(200 + i)
    vk.write_tree(area, files)
    runs = [subprocess.Popen(
        [strace, "-f", "-o", os.path.join(area, "trace%d" % i)] + NO_LOCKS +
        ["--", vorlak, "ADD", "P%d.PIC" % i], cwd=area,
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, env=vk.clean_environment())
        for i in range(PARALLEL_ADDS)]
    problems = []
    for i, run in enumerate(runs):
        out, err = run.communicate(timeout=120)
        if run.returncode != 1 or out != NO_LOCK_LINE or err:
            problems.append("ADD %d: status %s, output %r, stderr %r" %
                            (i, run.returncode, out[-80:], err[-200:]))
    after = vk.snapshot(area)
    for name in list(after):
        if name.startswith("trace"):
            del after[name]
    if after != files:
        problems.append("the files changed: %s" %
                        (sorted(set(after) ^ set(files)) or "their bytes"))
    status, out, err = vk.run([strace, "-f", "-o",
                               os.path.join(area, "trace-list")] + NO_LOCKS +
                              ["--", vorlak, "LIST"], area)
    if status != 0 or not out.startswith(vk.BANNER) or b"A " not in out:
        problems.append("LIST: status %s, output %r" % (status, out[-120:]))
    return problems, "%d ADDs stopped with error 1, LIST went on" % (
        PARALLEL_ADDS)


# Single runs where no lock can be had, each traced with every flock
# failing ENOLCK: (what, files, the command run by sh -c, with "$0" the
# binary, expected status, expected output or None for any, whether the
# files must stay as they were).
NO_LOCK_RUNS = [
    # The start-up that would make the library is a change like any other:
    # another run's new library under resource.tmp is left alone.
    ("a start-up without a library beside another run's resource.tmp",
     {vk.TEMPORARY: b"another run's new library"}, 'exec "$0" LIST', 1,
     NO_LOCK_LINE, True),
    # Without a name ADD and DEL change nothing: the banner, as for LIST.
    ("ADD without a name", {vk.LIBRARY: ONE}, 'exec "$0" ADD', 0,
     vk.BANNER, True),
    ("DEL without a name", {vk.LIBRARY: ONE}, 'exec "$0" DEL', 0,
     vk.BANNER, True),
    # A standard channel left closed is never taken by the library: the
    # listing cannot go out (error 6) and never goes into the library.
    ("LIST with standard output closed", {vk.LIBRARY: ONE},
     'exec "$0" LIST >&-', 6, None, True),
    ("LIST with standard input and output closed", {vk.LIBRARY: ONE},
     'exec "$0" LIST <&- >&-', 6, None, True),
    ("EXTRACT with standard input and output closed", {vk.LIBRARY: ONE},
     'exec "$0" EXTRACT a <&- >&-', 6, None, False),
    # A library that this user may read but not write is refused with 5
    # where there are no locks too: its failing open is no missing library
    # and no missing lock. (Run as an unprivileged user; skipped where
    # this is not root.)
    ("LIST of a library this user may not write", {vk.LIBRARY: ONE},
     'exec setpriv --reuid=65534 --regid=65534 --clear-groups "$0" LIST', 5,
     b"Runtime error     5 at 0000:0000.", True),
]


def run_no_lock_run(case, strace, vorlak, area):
    """One run of NO_LOCK_RUNS. Returns (problems, None)."""
    what, files, script, expected_status, expected_out, unchanged = case
    os.makedirs(area)
    vk.write_tree(area, files)
    if "setpriv" in script:
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            shutil.rmtree(area)
            return [], "skipped: needs root and setpriv"
        # The other user reaches the folder and reads the library only.
        os.chmod(os.path.dirname(area), 0o711)
        os.chmod(area, 0o777)
        os.chmod(os.path.join(area, vk.LIBRARY), 0o444)
    before = vk.snapshot(area)
    log = area + ".trace"
    status, out, err = vk.run(
        [strace, "-f", "-o", log] + NO_LOCKS +
        ["--", "/bin/sh", "-c", script, vorlak], area)
    problems = []
    if status != expected_status:
        problems.append("status %s, expected %d" % (status, expected_status))
    if expected_out is not None and out != expected_out:
        problems.append("output %r, expected %r" % (out[-120:], expected_out))
    if err:
        problems.append("standard error: %r" % err[:300])
    after = vk.snapshot(area)
    if unchanged and after != before:
        problems.append("the files changed: %s" %
                        (sorted(set(after) ^ set(before)) or "their bytes"))
    elif after.get(vk.LIBRARY) != before.get(vk.LIBRARY):
        problems.append("the library changed")
    if not problems:
        shutil.rmtree(area)
        os.remove(log)
    return problems, None


def main():
    cases = [("%s: %s" % (kind, case[0]), functools.partial(runner, case))
             for kind, table, runner in (("full disk", FULL_DISK,
                                          run_full_disk),
                                         ("blocks", BLOCKS, run_blocks),
                                         ("no locks", [("parallel ADDs",)],
                                          run_no_locks),
                                         ("no locks", NO_LOCK_RUNS,
                                          run_no_lock_run),
                                         ("FIFO", [("appearing as NAME.OUT "
                                                    "after the check",)],
                                          run_fifo_appears),
                                         ("FIFO", [("under resource.002 "
                                                    "after its status query",)],
                                          run_library_fifo_appears))
             for case in table]
    cases += [("open error: %s at the create of EXTRACT's output is %d" % case,
               functools.partial(run_open_error, case))
              for case in OPEN_ERRORS]
    cases += [("no hard links: DEL beside a read-only resource.bak is 5",
               functools.partial(run_read_only_backup, None))]
    cases += [("answer: %s is %d" % (case[0], case[6]),
               functools.partial(run_answer, case))
              for case in ANSWERS]
    cases += [("modes: every fchmod %s, a library of mode %o, is %d" % case,
               functools.partial(run_permission_answer, case))
              for case in PERMISSION_ANSWERS]
    cases += [("backup copy, %s: %s" % (mode[0], shape[0]),
               functools.partial(run_backup_copy, (shape, mode)))
              for mode in COPY_MODES for shape in COPY_SHAPES]
    return vk.traced_checks_main("traced runs", __doc__.split("\n")[0],
                                 "vorlak-traced-", cases)


if __name__ == "__main__":
    sys.exit(main())
