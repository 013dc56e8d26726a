#!/usr/bin/env python3
"""Runs vorlak with a standard output that refuses every write and checks
that the run ends with the mapped error number as its exit status, writes
nothing on standard error and keeps the library.

The error line itself cannot be seen on these channels: its write fails
like the rest, and the fatal stop ignores that failure by design.

Channels:
  reader-gone  a pipe whose reading end is closed before the run starts:
               EPIPE, error 32877 (109 + bit 15), exit status 109
  dev-full     /dev/full, a character device that takes nothing: every
               write is short, error 101
  closed       no standard output at all (descriptor 1 closed): error 6;
               the program must not hand descriptor 1 to the library
"""

import argparse
import os
import sys
import tempfile

# The helpers live beside this script; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_common as fc  # noqa: E402

THREE = fc.library([(b"A", fc.picture(1)), (b"B", fc.picture(2, "runs")),
                    (b"C", fc.picture(3))])
FULL = fc.full_library()
PICTURE = fc.picture(4, "runs")

# Starts the binary with descriptor 1 closed.
CLOSED_START = "import os, sys; os.close(1); os.execv(sys.argv[1], sys.argv[1:])"

# (what, files, command, channel, exit status, promise 2 kind)
CASES = [
    # A listing of 150 entries is far longer than the 128-byte buffer, so
    # the refusal comes while the command runs, not at the end.
    ("LIST of a full library, reader gone", {fc.LIBRARY: FULL}, ["LIST"],
     "reader-gone", 109, "same"),
    ("LIST of a full library to /dev/full", {fc.LIBRARY: FULL}, ["LIST"],
     "dev-full", 101, "same"),
    ("LIST of a full library, no standard output", {fc.LIBRARY: FULL},
     ["LIST"], "closed", 6, "same"),
    # The text of DEL and ADD fits the buffer: only the last flush fails.
    # It must fail before the index is saved, so that the rebuilt library
    # is put back and the appended picture stays unreferenced.
    ("DEL, reader gone", {fc.LIBRARY: THREE}, ["DEL", "B"], "reader-gone",
     109, "same"),
    ("ADD of a new name, reader gone", {fc.LIBRARY: THREE, "D.PIC": PICTURE},
     ["ADD", "D.PIC"], "reader-gone", 109, "append"),
    ("ADD replacing a name, reader gone",
     {fc.LIBRARY: THREE, "B.PIC": PICTURE}, ["ADD", "B.PIC"], "reader-gone",
     109, "same"),
    ("DEL to /dev/full", {fc.LIBRARY: THREE}, ["DEL", "B"], "dev-full", 101,
     "same"),
    ("DEL, no standard output", {fc.LIBRARY: THREE}, ["DEL", "B"], "closed",
     6, "same"),
    ("ADD of a new name, no standard output",
     {fc.LIBRARY: THREE, "D.PIC": PICTURE}, ["ADD", "D.PIC"], "closed", 6,
     "append"),
    ("start-up creating the library, no standard output", {}, ["LIST"],
     "closed", 6, "new"),
]


def run_case(vorlak, files, command, channel, root):
    fc.write_tree(root, files)
    if channel == "reader-gone":
        reader, writer = os.pipe()
        os.close(reader)
        try:
            return fc.run([vorlak] + command, root, stdout=writer)
        finally:
            os.close(writer)
    if channel == "dev-full":
        with open("/dev/full", "wb") as full:
            return fc.run([vorlak] + command, root, stdout=full)
    return fc.run([sys.executable, "-c", CLOSED_START, vorlak] + command,
                  root, stdout=None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vorlak", required=True)
    options = parser.parse_args()
    vorlak = os.path.abspath(options.vorlak)
    broken = 0
    for what, files, command, channel, expected, kind in CASES:
        with tempfile.TemporaryDirectory(prefix="vorlak-output-") as root:
            status, _, err = run_case(vorlak, files, command, channel, root)
            after = fc.snapshot(root)
        problems = fc.check_library_kept(kind, files, after)
        if status != expected:
            problems.append("exit status %s, expected %d" % (status, expected))
        if err:
            problems.append("standard error: %r" % err[:300])
        if problems:
            broken += 1
            print("FAIL %s (%s): %s" % (what, " ".join(command),
                                        "; ".join(problems)))
        else:
            print("ok   %s: exit status %d, library kept" % (what, status))
    print("output channels: %d cases, %s" %
          (len(CASES), "all held" if not broken else "%d BROKEN" % broken))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
