#!/usr/bin/env python3
"""Runs vorlak under strace for what its files and output bytes alone do
not show.

full-disk cases: a full disk when a file is opened or created (ENOSPC
  injected at one open) is error 112 with bit 15 set: the line shows
  32880 and the exit status is 112, the library is unchanged and the file
  being created is not left behind. Each case aims at one open, found in a
  clean traced run: the create of NAME.OUT; the create of the new library
  in a rebuild (the file made under resource.tmp that is then renamed to
  resource.002); the create of the backup where the file system has no
  hard links (the copy made under resource.tmp that is then renamed to
  resource.bak).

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
import shutil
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
def create_of(name):
    def pick(found):
        hits = [o for o in found if o.path().lower() == name.lower() and
                "O_CREAT" in o.args[2]]
        return hits[-1] if hits else None
    return pick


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
    ("EXTRACT: the create of NAME.OUT", {vk.LIBRARY: ONE}, ["EXTRACT", "a"],
     create_of("A.OUT"), "A.OUT", []),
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
    problems = check_full_disk(case, strace, vorlak, area)
    if not problems:
        shutil.rmtree(area)
    return problems, None


def check_full_disk(case, strace, vorlak, area):
    what, files, args, pick, not_left, always = case
    problems = []
    for attempt in range(5):
        shutil.rmtree(area, ignore_errors=True)
        clean = os.path.join(area, "clean")
        work = os.path.join(area, "work")
        vk.write_tree(clean, files)
        vk.write_tree(work, files)
        clean_log = os.path.join(area, "clean.log")
        status, clean_out, err = traced(strace, clean_log, vorlak, args,
                                        clean, always)
        if status != 0 or err:
            return ["the clean run ended with %s, stderr %r" % (status, err)]
        target = pick(program_opens(opens(clean_log)))
        if target is None:
            return ["the clean run made no such open; its opens: %s" %
                    [describe(o) for o in program_opens(opens(clean_log))]]
        before = vk.snapshot(work)
        log = os.path.join(area, "fault.log")
        status, out, err = traced(
            strace, log, vorlak, args, work,
            always + ["-e", "inject=openat:error=ENOSPC:when=%d" % target.n])
        hit = [o for o in opens(log) if o.injected]
        if len(hit) == 1 and hit[0].path() == target.path() and \
                hit[0].args[2] == target.args[2]:
            break
    else:
        return ["the fault did not land on %s in 5 runs: hit %s" %
                (describe(target), [describe(o) for o in hit])]
    number, found = vk.check_fatal_end(status, out, err, clean_out)
    problems += found
    if number is not None and number != FULL_DISK_NUMBER:
        problems.append("error %d, expected %d" % (number, FULL_DISK_NUMBER))
    if status is not None and status != 112:
        problems.append("exit status %s, expected 112" % status)
    after = vk.snapshot(work)
    problems += vk.check_library_kept("same", before, after)
    if not_left and vk.resolve(after, not_left):
        problems.append("%s was left behind" % not_left)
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
]


def run_no_lock_run(case, strace, vorlak, area):
    """One run of NO_LOCK_RUNS. Returns (problems, None)."""
    what, files, script, expected_status, expected_out, unchanged = case
    os.makedirs(area)
    vk.write_tree(area, files)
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
                                          run_no_lock_run))
             for case in table]
    return vk.traced_checks_main("traced runs", __doc__.split("\n")[0],
                                 "vorlak-traced-", cases)


if __name__ == "__main__":
    sys.exit(main())
