#!/usr/bin/env python3
"""Drives the bash completion of vorlak in a real bash and checks COMPREPLY.

  completion_test.py --vorlak BINARY --completion completion/vorlak.bash

Each case makes a fresh folder (a library written by the tool's own ADD or
byte by byte here, pictures, damaged files), sources the completion file in
bash, finds the function through `complete -p vorlak`, sets COMP_WORDS and
COMP_CWORD as bash does for the command line typed, calls the function and
compares COMPREPLY with what the case expects. After every case the folder
must hold exactly the files it held before, with the same bytes and times:
completion never creates, locks or changes a file. The cases of a library
the user may or may not read run bash as an unprivileged user (root reads
anything), with the completion file copied into the temporary folder, which
everyone can read: the clone itself may sit where others cannot enter, such
as in /root. They are skipped, saying why, where that is not possible.
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile

# The library format is written once for the Python tests, in the fault
# tools' kit; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "fault"))
import vorlak_kit as vk  # noqa: E402

PICTURE = vk.PICTURE_SIZE
SLOTS = vk.SLOT_COUNT
RECORD = vk.RECORD_SIZE

# Prints COMPREPLY one item a line after calling the registered function.
DRIVER = r'''
source "$1" || exit 90
shift
registered=$(complete -p vorlak) || exit 91
function=${registered#*-F }
function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$function" vorlak "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''


def record(name, clen, length=None, start=0, rlen=PICTURE, chk=0,
           behind=b""):
    """A record whose name bytes are `name` and then `behind`."""
    return vk.record(name + behind, start, clen, rlen, chk,
                     length=len(name) if length is None else length)


def library(records):
    """An index with records in the given slots (1-based), then no data."""
    empty = bytes(vk.RECORD_SIZE)
    return vk.library_of_records([records.get(slot, empty)
                                  for slot in range(1, SLOTS + 1)])


def snapshot(folder):
    state = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            content = None
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            state[os.path.relpath(path, folder)] = (
                info.st_mode, info.st_size, info.st_mtime_ns, content)
    return state


class Case:
    def __init__(self, what, words, expected, files=None, adds=(),
                 unprivileged=None, fifo=None):
        self.what = what
        self.words = words
        self.expected = expected
        self.files = files or {}
        self.adds = adds
        # For a run as the unprivileged user: the mode of resource.002.
        self.unprivileged = unprivileged
        self.fifo = fifo


def pictures(*names):
    return {name: bytes(PICTURE) for name in names}


GOOD = library({
    1: record(b"SPIDER", 263),
    2: record(b"FREE", 0),                      # a name, but Clen 0: free
    3: record(b"CASTLE", 256),                  # Clen in the high byte only
    4: record(b"LONGNAME", 1),
    5: record(b"AB", 1, behind=b"CDEF"),        # bytes behind the length
    6: record(b"SUB/BAT", 1),
    7: record(b"A.B", 1),                       # EXTRACT only
    8: record(b"lower", 1),                     # no argument upper-cases to it
    9: record(b"TWO WORD", 1),                  # split by the tool
    10: record(b"", 1),                         # an empty name
    11: record(b"C:EV", 1),                     # a word break of bash
    12: record(b"\xe9T\xe9", 1),                 # not ASCII
    150: record(b"LAST", 1),
})
STORED = ["SPIDER", "CASTLE", "LONGNAME", "AB", "SUB/BAT", "LAST"]


def cases():
    words = ["LIST", "ADD", "DEL", "EXTRACT", "SHOW", "SLIDESHOW", "TOBMP"]
    return [
        Case("every command word for nothing typed", ["vorlak", ""], words),
        Case("lower case typed, lower case offered", ["vorlak", "l"],
             ["list"]),
        Case("upper case typed", ["vorlak", "L"], ["LIST"]),
        Case("mixed case typed is offered in upper case", ["vorlak", "eX"],
             ["EXTRACT"]),
        Case("two words share a start", ["vorlak", "s"],
             ["show", "slideshow"]),
        Case("no command word starts so", ["vorlak", "x"], []),
        Case("a command word is offered in an empty folder, which stays "
             "empty", ["vorlak", "T"], ["TOBMP"]),
        Case("ADD offers the files of exactly 11138 bytes", ["vorlak", "ADD", ""],
             ["a.dat", "castle.DAT", "link.dat"],
             files={**pictures("a.dat", "castle.DAT", ".hidden.dat",
                               "my pic.dat", "back\\slash.dat"),
                    "short.dat": bytes(PICTURE - 1),
                    "long.dat": bytes(PICTURE + 1),
                    "empty.dat": b"",
                    "folder.dat/": None,
                    "link.dat": ("link", "a.dat")}),
        Case("ADD matches the typed start ignoring case, any extension",
             ["vorlak", "add", "C"], ["castle.DAT", "cat.txt"],
             files=pictures("a.dat", "castle.DAT", "cat.txt")),
        Case("ADD offers nothing where no file fits", ["vorlak", "ADD", ""],
             [], files={"short.dat": bytes(10)}),
        Case("ADD does not open a FIFO", ["vorlak", "ADD", ""], ["a.dat"],
             files=pictures("a.dat"), fifo="pipe.dat"),
        Case("DEL offers the names of the used slots, in slot order",
             ["vorlak", "DEL", ""], STORED, files={"resource.002": GOOD}),
        Case("EXTRACT also offers names with a dot",
             ["vorlak", "extract", ""],
             STORED[:5] + ["A.B", "LAST"], files={"resource.002": GOOD}),
        Case("DEL matches the typed start ignoring case",
             ["vorlak", "del", "s"], ["SPIDER", "SUB/BAT"],
             files={"resource.002": GOOD}),
        Case("names of a library written by the tool itself",
             ["vorlak", "DEL", ""], ["SPIDER", "SUB/BAT", "LONGNAME"],
             files={**pictures("spider.dat", "sub/bat.dat",
                               "longname1.dat", "longname2.dat")},
             adds=["spider.dat", "sub/bat.dat", "./spider.dat",
                   "longname1.dat", "longname2.dat"]),
        Case("a library spelt RESOURCE.002 is found", ["vorlak", "DEL", ""],
             STORED, files={"RESOURCE.002": GOOD}),
        Case("resource.002 is preferred to other spellings",
             ["vorlak", "DEL", ""], ["ONE"],
             files={"resource.002": library({1: record(b"ONE", 1)}),
                    "RESOURCE.002": library({1: record(b"TWO", 1)})}),
        Case("a missing library: nothing, and no library made",
             ["vorlak", "DEL", ""], []),
        Case("a library shorter than its index: nothing",
             ["vorlak", "DEL", ""], [],
             files={"resource.002": GOOD[:SLOTS * RECORD - 1]}),
        Case("a name length above 8 in any slot: nothing",
             ["vorlak", "EXTRACT", ""], [],
             files={"resource.002": GOOD[:140 * RECORD] +
                    record(b"NINECHARS", 0, length=9) +
                    GOOD[141 * RECORD:]}),
        Case("a folder named resource.002: nothing",
             ["vorlak", "DEL", ""], [], files={"resource.002/": None}),
        Case("a FIFO named resource.002 is not read",
             ["vorlak", "DEL", ""], [], fifo="resource.002"),
        # The readable one is the control: the same user in the same place
        # is offered the names, so the empty answer comes from the mode.
        Case("a library the user may read: its names",
             ["vorlak", "DEL", ""], STORED,
             files={"resource.002": GOOD}, unprivileged=0o644),
        Case("an unreadable library: nothing", ["vorlak", "DEL", ""], [],
             files={"resource.002": GOOD}, unprivileged=0o200),
        Case("only the first two words count",
             ["vorlak", "DEL", "SPIDER", ""], [],
             files={"resource.002": GOOD}),
        Case("LIST takes no name", ["vorlak", "LIST", ""], [],
             files={"resource.002": GOOD}),
    ]


def why_not_unprivileged(base):
    """Why bash cannot be run as a user that file modes apply to, or None
    when it can: this process is not root, or it is root and can drop to
    uid 65534, which must reach `base`."""
    if os.geteuid() != 0:
        return None
    if shutil.which("setpriv") is None:
        return "needs setpriv (util-linux) to run bash as uid 65534"
    folder = os.path.dirname(base)
    while True:
        if not os.stat(folder).st_mode & stat.S_IXOTH:
            return (f"uid 65534 cannot enter {folder}; set TMPDIR to a "
                    "folder everyone can enter")
        if folder == os.path.dirname(folder):
            return None
        folder = os.path.dirname(folder)


def run_case(case, args, completion, base):
    folder = tempfile.mkdtemp(dir=base)
    os.chmod(folder, 0o755)
    for name, content in case.files.items():
        path = os.path.join(folder, name)
        if name.endswith("/"):
            os.makedirs(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, tuple):
            os.symlink(content[1], path)
            continue
        with open(path, "wb") as f:
            f.write(content)
    for picture in case.adds:
        subprocess.run([args.vorlak, "ADD", picture], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)
    if case.fifo:
        os.mkfifo(os.path.join(folder, case.fifo))
    command = ["bash", "--norc", "--noprofile", "-c", DRIVER, "bash",
               completion] + case.words
    if case.unprivileged is not None:
        os.chmod(os.path.join(folder, "resource.002"), case.unprivileged)
    if case.unprivileged is not None and os.geteuid() == 0:
        command = ["setpriv", "--reuid=65534", "--regid=65534",
                   "--clear-groups"] + command
    before = snapshot(folder)
    result = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=30, env={"PATH": os.environ["PATH"],
                                             "LC_ALL": "C"})
    after = snapshot(folder)
    problems = []
    if result.returncode != 0:
        problems.append(f"bash exited with {result.returncode}")
    if result.stderr:
        problems.append("printed on standard error: " +
                        result.stderr.decode("latin-1"))
    offered = [line for line in result.stdout.decode("latin-1").split("\n")
               if line]
    if offered != case.expected:
        problems.append(f"offered {offered}, expected {case.expected}")
    if before != after:
        changed = sorted(set(before) ^ set(after) |
                         {k for k in before if k in after and
                          before[k] != after[k]})
        problems.append(f"files changed: {changed}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vorlak", required=True)
    parser.add_argument("--completion", required=True)
    args = parser.parse_args()
    args.vorlak = os.path.abspath(args.vorlak)
    base = tempfile.mkdtemp(prefix="vorlak-completion-")
    os.chmod(base, 0o755)
    # The copy that every case sources, readable by the unprivileged user
    # wherever the clone is.
    completion = os.path.join(base, "vorlak.bash")
    shutil.copyfile(args.completion, completion)
    os.chmod(completion, 0o644)
    why_not = why_not_unprivileged(base)
    failed = 0
    try:
        for case in cases():
            if case.unprivileged is not None and why_not:
                print(f"skip {case.what}: {why_not}")
                continue
            problems = run_case(case, args, completion, base)
            if problems:
                failed += 1
                print(f"FAIL {case.what} ({' '.join(case.words)!r})")
                for problem in problems:
                    print("  " + problem)
            else:
                print(f"ok   {case.what}")
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
