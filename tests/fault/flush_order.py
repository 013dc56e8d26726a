#!/usr/bin/env python3
"""Reads the system-call trace of commands that change the library and
checks that the change is on the disk before the run reports success, in
the right order:

- a new library (DEL, an ADD, the empty library of a new folder) is
  written in full under resource.tmp and flushed (fsync) before the rename
  that gives it the name resource.002, and nothing writes to it after that
  flush; the folder is flushed after the rename: through a symbolic link
  into another folder, that folder, which the rename was made in;
- EXTRACT's output is published the same way: written in full under
  resource.tmp, flushed, renamed to NAME.OUT, and the folder flushed;
- no run writes into the library itself: nothing is written, copied into
  or cut on a descriptor of resource.002;
- a run that changes no file (LIST, DEL of a name that is not there, a
  refused ADD) makes no flush at all.

Exit status 0 when every case holds; 1 otherwise, also when strace is
missing or cannot trace.
"""

import functools
import os
import re
import sys

# The helpers live beside this script; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vorlak_kit as vk  # noqa: E402

FLUSHES = {"fsync", "fdatasync", "sync", "syncfs", "sync_file_range"}
RENAMES = ("rename", "renameat", "renameat2")
LINKS = ("link", "linkat")
TEMPORARY = vk.TEMPORARY
# With strace -y a descriptor shows the path it was opened on: 5</x/y>.
FD_PATH = re.compile(r"^(\d+)<(.*)>$")

THREE = vk.THREE
CASES = [
    # what, files, args, kind
    ("DEL of a middle entry", {vk.LIBRARY: THREE}, ["DEL", "B"], "rebuild"),
    ("DEL with an old backup", {vk.LIBRARY: THREE, vk.BACKUP: b"old"},
     ["DEL", "a"], "rebuild"),
    ("a replacing ADD", {vk.LIBRARY: THREE, "B.PIC": vk.NEW_PICTURE},
     ["ADD", "B.PIC"], "rebuild"),
    ("an appending ADD", {vk.LIBRARY: THREE, "D.PIC": vk.NEW_PICTURE},
     ["ADD", "D.PIC"], "rebuild"),
    ("the empty library of a new folder", {}, ["LIST"], "rebuild"),
    ("DEL through a link into another folder",
     {"game/resource.002": THREE}, ["DEL", "a"], "linked"),
    ("LIST", {vk.LIBRARY: THREE}, ["LIST"], "none"),
    ("EXTRACT", {vk.LIBRARY: THREE}, ["EXTRACT", "b"], "output"),
    ("EXTRACT over an old output", {vk.LIBRARY: THREE, "B.OUT": b"old"},
     ["EXTRACT", "b"], "output"),
    ("DEL of a name that is not there", {vk.LIBRARY: THREE},
     ["DEL", "NOTHERE"], "none"),
    ("ADD of a picture of the wrong size",
     {vk.LIBRARY: THREE, "S.PIC": b"short"}, ["ADD", "S.PIC"], "none"),
]


def fd_path(arg):
    m = FD_PATH.match(arg or "")
    return m.group(2) if m else None


def base_name(path):
    return os.path.basename(path or "")


def check_rebuild(calls, folder, name=vk.LIBRARY):
    """The new file's flush comes after its last write and before the
    rename that publishes it as `name`; the folder's flush after the
    rename."""
    problems = []
    # The publishing step: a rename of the new file, or, on the portable
    # path of a rename onto a missing name, a link to the new name and the
    # unlink of the old one.
    rename = [i for i, c in enumerate(calls)
              if (c.name in RENAMES or c.name in LINKS) and
              TEMPORARY in (c.path() or "") and not c.failed]
    if len(rename) != 1:
        return ["%d renames of %s, expected 1" % (len(rename), TEMPORARY)]
    at = rename[0]
    target = calls[at].new_path() or ""
    if calls[at].name in LINKS and not any(
            c.name in ("unlink", "unlinkat") and
            TEMPORARY in (c.path() or "") and not c.failed
            for c in calls[at + 1:]):
        problems.append("%s was linked to %s and never unlinked" %
                        (TEMPORARY, target))
    if name not in target.lower():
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


# The calls that change a file through a descriptor, and the argument that
# names it.
WRITES = {"write": 0, "pwrite64": 0, "writev": 0, "ftruncate": 0,
          "fallocate": 0, "copy_file_range": 2}


def check_library_untouched(calls):
    """No call writes into a descriptor that shows the path resource.002
    while the call is made (a new file shows resource.tmp until its
    rename, after which nothing writes to it)."""
    problems = []
    for c in calls:
        at = WRITES.get(c.name)
        if at is None or len(c.args) <= at:
            continue
        if base_name(fd_path(c.args[at])).lower() == vk.LIBRARY:
            problems.append("the library itself was written: %s" % c)
    return problems


def check_case(case, strace, vorlak, area):
    """Runs one case of CASES under strace in `area` and checks its trace.
    Returns (problems, the number of flushes)."""
    what, files, args, kind = case
    work = os.path.join(area, "work")
    vk.write_tree(work, files)
    if kind == "linked":
        os.symlink("game/resource.002", os.path.join(work, vk.LIBRARY))
    log = os.path.join(area, "trace")
    status, out, err = vk.run(
        [strace, "-f", "-y", "-o", log, "--", vorlak] + args, work)
    calls = vk.parse_trace(log)
    start = vk.main_start(calls)
    if start is None:
        return ["no SIGPIPE set-up in the trace: cannot tell where main "
                "begins"], None
    calls = calls[start + 1:]
    problems = []
    if status != 0 or err:
        problems.append("status %s, stderr %r" % (status, err[:200]))
    flushes = [c for c in calls if c.name in FLUSHES]
    if kind == "none":
        if flushes:
            problems.append("flushed though nothing changed: %s" %
                            [str(c) for c in flushes])
    elif kind == "linked":
        problems += check_rebuild(calls,
                                  os.path.realpath(os.path.join(work, "game")))
    elif kind == "output":
        problems += check_rebuild(calls, os.path.realpath(work), "b.out")
    else:
        problems += check_rebuild(calls, os.path.realpath(work))
    problems += check_library_untouched(calls)
    if TEMPORARY in os.listdir(work):
        problems.append("%s is left" % TEMPORARY)
    return problems, "%d flushes" % len(flushes)


def main():
    return vk.traced_checks_main(
        "flush order", __doc__.split("\n")[0], "vorlak-flush-order-",
        [(case[0], functools.partial(check_case, case)) for case in CASES])


if __name__ == "__main__":
    sys.exit(main())
