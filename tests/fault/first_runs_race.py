#!/usr/bin/env python3
"""Two first runs in a folder without a library, one of them slow, timed
by strace so that they meet where they once lost pictures.

Run A (LIST, ADD or DEL) makes resource.tmp for the lock of the new
library, and its first flock is slowed (by 0.2 or 0.5 s): run B, started
once resource.tmp is there, takes that lock first, makes the library from
the file, and begins its ADD under a new resource.tmp, whose flush
(B's third fsync) is slowed by 2.5 s. A's wait runs out meanwhile (one
second), and it looks again while B is still flushing. Each case checks
that both runs end as their messages say, that the library is a whole
library holding B's picture (and A's, for an ADD), that no library is ever
a 0-byte file, and that nothing is left but the program's own files and
the pictures.

Exit status 0 when every case held; 1 otherwise, also when strace is
missing or cannot trace here.
"""

import functools
import os
import subprocess
import sys
import time

# The helpers live beside this script; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vorlak_kit as vk  # noqa: E402

PICTURES = {"A.PIC": vk.picture(11, "runs"), "B.PIC": vk.picture(12, "runs")}
BANNER = b"VORLAK by Verstad.\r\n\r\n"
WAIT_LINE = (b"Waiting for another run of VORLAK in this folder to "
             b"finish...\r\n")
# What the first run is, and what it prints once the library exists:
# nothing to list, A added, no A to delete.
FIRST_RUNS = {
    "LIST": (["LIST"], None),
    "ADD": (["ADD", "A.PIC"], BANNER + b"Adding A\r\n"),
    "DEL": (["DEL", "A"], BANNER),
}
# (the first run, its first flock's delay in microseconds)
CASES = [(first, delay) for first in ("LIST", "ADD", "DEL")
         for delay in (200000, 500000)]
# B's third fsync: the flush of its ADD's new library.
B_FLUSH = "inject=fsync:delay_enter=2500000:when=3"
LEFT_ALLOWED = {vk.LIBRARY, vk.BACKUP, vk.TEMPORARY} | set(PICTURES)


def start(strace, log, inject, vorlak, args, work):
    command = [strace, "-f", "-o", log, "-e", inject, "--", vorlak] + args
    return subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=vk.clean_environment())


def finish(process):
    try:
        out, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return None, out, err
    return process.returncode, out, err


def check_race(case, strace, vorlak, area):
    first, delay = case
    args, first_out = FIRST_RUNS[first]
    work = os.path.join(area, "work")
    vk.write_tree(work, PICTURES)
    a = start(strace, os.path.join(area, "a.log"),
              "inject=flock:delay_enter=%d:when=1" % delay, vorlak, args, work)
    # B starts once A has made resource.tmp and before its flock returns.
    deadline = time.monotonic() + 10
    while (not os.path.exists(os.path.join(work, vk.TEMPORARY)) and
           time.monotonic() < deadline and a.poll() is None):
        time.sleep(0.002)
    b = start(strace, os.path.join(area, "b.log"), B_FLUSH, vorlak,
              ["ADD", "B.PIC"], work)
    a_end, b_end = finish(a), finish(b)
    problems = []
    for what, (status, out, err), expected in (
            ("A", a_end, first_out), ("B", b_end, BANNER + b"Adding B\r\n")):
        if status != 0:
            problems.append("%s ended with %s: %r %r" % (what, status, out,
                                                         err[:200]))
        elif expected is not None and out != expected:
            problems.append("%s printed %r" % (what, out))
        if err not in (b"", WAIT_LINE):
            problems.append("%s wrote %r on standard error" % (what, err))
    files = set(os.listdir(work))
    if files - LEFT_ALLOWED - {"A.OUT", "B.OUT"}:
        problems.append("left %s" % sorted(files - LEFT_ALLOWED))
    library = os.path.join(work, vk.LIBRARY)
    size = os.path.getsize(library) if os.path.exists(library) else None
    if size is None or size < vk.INDEX_SIZE:
        problems.append("resource.002 is %s" %
                        ("missing" if size is None else "%d bytes" % size))
        return problems, None
    stored = ["B"] + (["A"] if first == "ADD" else [])
    for name in stored:
        status, out, _ = vk.run([vorlak, "EXTRACT", name], work)
        picture = os.path.join(work, name + ".OUT")
        if status != 0 or not os.path.exists(picture):
            problems.append("EXTRACT %s: status %s, %r" % (name, status, out))
            continue
        with open(picture, "rb") as f:
            if f.read() != PICTURES[name + ".PIC"]:
                problems.append("%s is not the picture that was added" % name)
    return problems, "A %s, slowed %.1f s" % (first, delay / 1e6)


def main():
    return vk.traced_checks_main(
        "first runs race", __doc__.split("\n")[0], "vorlak-first-runs-",
        [("first run %s, its flock slowed %.1f s" % (first, delay / 1e6),
          functools.partial(check_race, (first, delay)))
         for first, delay in CASES])


if __name__ == "__main__":
    sys.exit(main())
