#!/usr/bin/env python3
"""Reads the system-call trace of commands that change the library and
checks that the change is on the disk before the run reports success, in
the right order:

- a new library (DEL, a replacing ADD, the empty library of a new folder)
  is written in full under resource.tmp and flushed (fsync) before the
  rename that gives it the name resource.002, and nothing writes to it
  after that flush; the folder is flushed after the rename;
- an ADD that appends to the library in place flushes the packed data
  before it writes the index that points at them, and flushes again after
  the index;
- a run that changes no byte of the library (LIST, EXTRACT, DEL of a name
  that is not there, a refused ADD) makes no flush at all.

Exit status 0 when every case holds; 1 otherwise, also when strace is
missing or cannot trace.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

# The helpers live beside this script; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_common as fc  # noqa: E402
import fault_driver as fd  # noqa: E402

FLUSHES = {"fsync", "fdatasync", "sync", "syncfs", "sync_file_range"}
TEMPORARY = fd.TEMPORARY
# With strace -y a descriptor shows the path it was opened on: 5</x/y>.
FD_PATH = re.compile(r"^(\d+)<(.*)>$")

THREE = fd.THREE
CASES = [
    # what, files, args, kind
    ("DEL of a middle entry", {fc.LIBRARY: THREE}, ["DEL", "B"], "rebuild"),
    ("DEL with an old backup", {fc.LIBRARY: THREE, fc.BACKUP: b"old"},
     ["DEL", "a"], "rebuild"),
    ("a replacing ADD", {fc.LIBRARY: THREE, "B.PIC": fd.NEW_PICTURE},
     ["ADD", "B.PIC"], "rebuild"),
    ("an appending ADD", {fc.LIBRARY: THREE, "D.PIC": fd.NEW_PICTURE},
     ["ADD", "D.PIC"], "append"),
    ("the empty library of a new folder", {}, ["LIST"], "rebuild"),
    ("LIST", {fc.LIBRARY: THREE}, ["LIST"], "none"),
    ("EXTRACT", {fc.LIBRARY: THREE}, ["EXTRACT", "b"], "none"),
    ("DEL of a name that is not there", {fc.LIBRARY: THREE},
     ["DEL", "NOTHERE"], "none"),
    ("ADD of a picture of the wrong size",
     {fc.LIBRARY: THREE, "S.PIC": b"short"}, ["ADD", "S.PIC"], "none"),
]


def fd_path(arg):
    m = FD_PATH.match(arg or "")
    return m.group(2) if m else None


def base_name(path):
    return os.path.basename(path or "")


def check_rebuild(calls, folder):
    """The new file's flush comes after its last write and before the
    rename that publishes it; the folder's flush after the rename."""
    problems = []
    rename = [i for i, c in enumerate(calls)
              if c.name in ("rename", "renameat", "renameat2") and
              TEMPORARY in c.args[-2 if c.name == "rename" else 1] and
              not c.result.startswith("-")]
    if len(rename) != 1:
        return ["%d renames of %s, expected 1" % (len(rename), TEMPORARY)]
    at = rename[0]
    target = calls[at].args[1 if calls[at].name == "rename" else 3]
    if fc.LIBRARY not in target.lower():
        problems.append("%s was renamed to %s" % (TEMPORARY, target))
    on_new = [i for i, c in enumerate(calls)
              if base_name(fd_path(c.args[0] if c.args else "")) ==
              TEMPORARY]
    writes = [i for i in on_new if calls[i].name in ("write", "pwrite64")]
    flushes = [i for i in on_new if calls[i].name in ("fsync", "fdatasync")]
    if not writes:
        problems.append("nothing was written to %s" % TEMPORARY)
    if not flushes or not (writes and flushes[-1] > writes[-1]):
        problems.append("%s is not flushed after its last write" % TEMPORARY)
    elif flushes[-1] > at:
        problems.append("%s is flushed only after the rename" % TEMPORARY)
    folder_flush = [i for i, c in enumerate(calls)
                    if c.name == "fsync" and fd_path(c.args[0]) == folder]
    if not any(i > at for i in folder_flush):
        problems.append("the folder is not flushed after the rename")
    return problems


def check_append(calls):
    """Data, flush, index, flush, all on the library's descriptor."""
    problems = []
    events = []
    position = {}
    for c in calls:
        path = fd_path(c.args[0]) if c.args else None
        if base_name(path).lower() != fc.LIBRARY:
            continue
        if c.name == "lseek":
            position[path] = int(c.result)
        elif c.name == "write":
            events.append("index" if position.get(path) == 0 else "data")
            position[path] = position.get(path, 0) + int(c.result)
        elif c.name in ("fsync", "fdatasync"):
            events.append("flush")
    # Drop the index written before the data (there is none in an ADD).
    wanted = ["data", "flush", "index", "flush"]
    if events != wanted:
        problems.append("the library saw %s, expected %s" % (events, wanted))
    if any(c.name in ("rename", "renameat", "renameat2") for c in calls):
        problems.append("an appending ADD renamed a file")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vorlak", required=True)
    parser.add_argument("--strace", default="strace")
    options = parser.parse_args()
    vorlak = os.path.abspath(options.vorlak)
    base = tempfile.mkdtemp(prefix="vorlak-flush-order-")
    broken = 0
    try:
        problem = fc.check_tracing(options.strace, vorlak, base)
        if problem:
            print("flush order: FAILED: %s" % problem)
            return 1
        for index, (what, files, args, kind) in enumerate(CASES):
            work = os.path.join(base, "case%02d" % index)
            os.makedirs(work)
            fc.write_tree(work, files)
            log = os.path.join(base, "trace%02d" % index)
            status, out, err = fc.run(
                [options.strace, "-f", "-y", "-o", log, "--", vorlak] + args,
                work)
            calls = fd.parse_trace(log)
            start = next(i for i, c in enumerate(calls) if fd.started_main(c))
            calls = calls[start + 1:]
            problems = []
            if status != 0 or err:
                problems.append("status %s, stderr %r" % (status, err[:200]))
            flushes = [c for c in calls if c.name in FLUSHES]
            if kind == "none":
                if flushes:
                    problems.append("flushed though nothing changed: %s" %
                                    [str(c) for c in flushes])
            elif kind == "rebuild":
                problems += check_rebuild(calls, os.path.realpath(work))
            else:
                problems += check_append(calls)
            if TEMPORARY in os.listdir(work):
                problems.append("%s is left" % TEMPORARY)
            if problems:
                broken += 1
                print("FAIL %s: %s" % (what, "; ".join(problems)))
            else:
                print("ok   %s: %d flushes" % (what, len(flushes)))
    finally:
        if not broken:
            shutil.rmtree(base, ignore_errors=True)
        else:
            print("(kept in %s)" % base)
    print("flush order: %s" % ("held" if not broken else "BROKEN"))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
