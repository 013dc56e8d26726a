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

Exit status 0 when every case held; 1 otherwise, also when strace is
missing or cannot trace here.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The helpers live beside this script; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_common as fc  # noqa: E402

BANNER = b"VORLAK by Verstad.\r\n\r\n"
PIC_A = fc.picture(1)
ONE = fc.library([(b"A", PIC_A)])
# The name under which a new library or a backup copy is written before it
# is renamed.
TEMPORARY = "resource.tmp"
THREE = fc.library([(b"A", PIC_A), (b"B", fc.picture(2, "runs")),
                    (b"C", fc.picture(3))])

OPENAT = re.compile(r'^(?:\d+\s+)?openat\((\w+), "((?:[^"\\]|\\.)*)", '
                    r'([A-Z_|]+)[^)]*\)\s+=\s+(-?\d+)(.*)$')
# rename, renameat and renameat2: the old name, then the new one.
RENAME = re.compile(r'^(?:\d+\s+)?rename(?:at2?)?\((?:\w+, )?'
                    r'"((?:[^"\\]|\\.)*)", (?:\w+, )?"((?:[^"\\]|\\.)*)"')
WRITE = re.compile(r'^(?:\d+\s+)?write\((\d+), .*, (\d+)\)\s+=\s+(-?\d+)')

# ---------------------------------------------------------------------------
# Opens in a trace.


class Open:
    def __init__(self, n, path, flags, result, rest):
        self.n, self.path, self.flags, self.result = n, path, flags, result
        self.injected = "(INJECTED)" in rest
        # The name that the file opened here takes next (a rename of its
        # path later in the trace), or None.
        self.becomes = None

    def __str__(self):
        return "openat #%d %s %s = %d" % (self.n, self.path, self.flags,
                                           self.result)


def opens(log):
    """The openat calls of a trace, numbered as strace's when= counts
    them: from the execve on, the loader's own included."""
    found = []
    n = 0
    with open(log, errors="replace") as f:
        for line in f:
            if re.match(r"^(?:\d+\s+)?openat\(", line):
                n += 1
                m = OPENAT.match(line)
                if m:
                    found.append(Open(n, m.group(2), m.group(3),
                                      int(m.group(4)), m.group(5)))
                continue
            m = RENAME.match(line)
            if m:
                # The file renamed is the one last opened under that name.
                for o in reversed(found):
                    if o.path == m.group(1) and o.result >= 0:
                        if o.becomes is None:
                            o.becomes = m.group(2)
                        break
    return found


def program_opens(found):
    """The opens of names relative to the working folder: the program's
    own (the loader and the runtime open absolute paths)."""
    return [o for o in found if not o.path.startswith("/")]


# What each full-disk case aims at, picked from the program's opens.
def create_of(name):
    def pick(found):
        hits = [o for o in found if o.path.lower() == name.lower() and
                "O_CREAT" in o.flags]
        return hits[-1] if hits else None
    return pick


def create_becoming(name):
    """The create of the file that later takes the name `name`: a new
    library or a backup copy, written in full under the temporary name."""
    def pick(found):
        hits = [o for o in found if "O_CREAT" in o.flags and
                o.path.lower() == TEMPORARY and o.becomes == name]
        return hits[-1] if hits else None
    return pick


# Every strace of the case gets it, the clean run included.
NO_HARD_LINKS = ["-e", "inject=link:error=EPERM"]

# (what, files, command, the open to fail, a file that must not be left,
#  strace options of every run)
FULL_DISK = [
    ("EXTRACT: the create of NAME.OUT", {fc.LIBRARY: ONE}, ["EXTRACT", "a"],
     create_of("A.OUT"), "A.OUT", []),
    ("DEL: the create of the new library", {fc.LIBRARY: ONE}, ["DEL", "A"],
     create_becoming(fc.LIBRARY), TEMPORARY, []),
    ("DEL without hard links: the create of the backup", {fc.LIBRARY: ONE},
     ["DEL", "A"], create_becoming(fc.BACKUP), TEMPORARY, NO_HARD_LINKS),
    ("ADD replacing: the create of the new library",
     {fc.LIBRARY: ONE, "A.PIC": fc.picture(4, "runs")}, ["ADD", "A.PIC"],
     create_becoming(fc.LIBRARY), TEMPORARY, []),
]

FULL_DISK_NUMBER = 32880  # 112 (disk full) with bit 15 set


def traced(strace, log, vorlak, args, root, extra=(), stdout=None):
    command = [strace, "-o", log] + list(extra) + ["--", vorlak] + args
    if stdout is None:
        return fc.run(command, root)
    return fc.run(command, root, stdout=stdout)


def run_full_disk(strace, vorlak, base, index, case):
    what, files, args, pick, not_left, always = case
    problems = []
    area = os.path.join(base, "disk%d" % index)
    for attempt in range(5):
        shutil.rmtree(area, ignore_errors=True)
        clean = os.path.join(area, "clean")
        work = os.path.join(area, "work")
        fc.write_tree(clean, files)
        fc.write_tree(work, files)
        clean_log = os.path.join(area, "clean.log")
        status, clean_out, err = traced(strace, clean_log, vorlak, args,
                                        clean, always)
        if status != 0 or err:
            return ["the clean run ended with %s, stderr %r" % (status, err)]
        target = pick(program_opens(opens(clean_log)))
        if target is None:
            return ["the clean run made no such open; its opens: %s" %
                    [str(o) for o in program_opens(opens(clean_log))]]
        before = fc.snapshot(work)
        log = os.path.join(area, "fault.log")
        status, out, err = traced(
            strace, log, vorlak, args, work,
            always + ["-e", "inject=openat:error=ENOSPC:when=%d" % target.n])
        hit = [o for o in opens(log) if o.injected]
        if len(hit) == 1 and hit[0].path == target.path and \
                hit[0].flags == target.flags:
            break
    else:
        return ["the fault did not land on %s in 5 runs: hit %s" %
                (target, [str(o) for o in hit])]
    number, found = fc.check_fatal_end(status, out, err, clean_out)
    problems += found
    if number is not None and number != FULL_DISK_NUMBER:
        problems.append("error %d, expected %d" % (number, FULL_DISK_NUMBER))
    if status is not None and status != 112:
        problems.append("exit status %s, expected 112" % status)
    after = fc.snapshot(work)
    problems += fc.check_library_kept("same", before, after)
    if not_left and fc.resolve(after, not_left):
        problems.append("%s was left behind" % not_left)
    if not problems:
        shutil.rmtree(area)
    return problems


# ---------------------------------------------------------------------------
# Blocks of standard output.

def write_sizes(log):
    sizes = []
    with open(log, errors="replace") as f:
        for line in f:
            m = WRITE.match(line)
            if m and m.group(1) == "1":
                sizes.append(int(m.group(3)))
    return sizes


def blocks(total, tail=0):
    """The write sizes for `total` bytes of text in blocks of 128, then a
    write of `tail` bytes on its own (the error line) if any."""
    sizes = [128] * (total // 128)
    if total % 128:
        sizes.append(total % 128)
    return sizes + ([tail] if tail else [])


# (what, files, command, channel, status)
BLOCKS = [
    ("LIST to a file", {fc.LIBRARY: THREE}, ["LIST"], "file", 0),
    ("LIST to a pipe", {fc.LIBRARY: THREE}, ["LIST"], "pipe", 0),
    # An entry whose data lie beyond the end of the file: the banner is
    # handed over first, then the error line of the short read.
    ("a fatal stop after the banner, to a file",
     {fc.LIBRARY: fc.record(b"A", fc.INDEX_SIZE, 100, 100, 0).ljust(
         fc.INDEX_SIZE, b"\0")},
     ["EXTRACT", "a"], "file", 100),
]


def run_blocks(strace, vorlak, base, index, case):
    what, files, args, channel, expected_status = case
    area = os.path.join(base, "blocks%d" % index)
    work = os.path.join(area, "work")
    fc.write_tree(work, files)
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
    tail = fc.ERROR_LINE_LENGTH if expected_status else 0
    expected = blocks(len(out) - tail, tail)
    sizes = write_sizes(log)
    if len(out) < 300 and not expected_status:
        problems.append("the fixture prints only %d bytes" % len(out))
    if sizes != expected:
        problems.append("writes of %s bytes, expected %s" % (sizes, expected))
    if not problems:
        shutil.rmtree(area)
    return problems


# ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vorlak", required=True)
    parser.add_argument("--strace", default="strace")
    options = parser.parse_args()
    vorlak = os.path.abspath(options.vorlak)
    base = tempfile.mkdtemp(prefix="vorlak-traced-")
    problem = fc.check_tracing(options.strace, vorlak, base)
    if problem:
        print("traced runs: FAILED: %s" % problem)
        return 1
    broken = 0
    for kind, cases, runner in (("full disk", FULL_DISK, run_full_disk),
                                ("blocks", BLOCKS, run_blocks)):
        for index, case in enumerate(cases):
            problems = runner(options.strace, vorlak, base, index, case)
            if problems:
                broken += 1
                print("FAIL %s: %s: %s" % (kind, case[0], "; ".join(problems)))
            else:
                print("ok   %s: %s" % (kind, case[0]))
    if broken:
        print("traced runs: %d BROKEN (kept in %s)" % (broken, base))
        return 1
    shutil.rmtree(base, ignore_errors=True)
    print("traced runs: all held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
