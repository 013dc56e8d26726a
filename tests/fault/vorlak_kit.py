"""The Python side of the test kit, shared by the fault tools beside it and
by the library fuzzer's seed generator (fuzz/make_library_seeds.py):

- the library format: the index of 150 records of 19 bytes, each a name
  length byte, 8 name bytes, Start (int32), Clen, Rlen and Chk (uint16),
  all little-endian, then the packed data;
- pictures made from a seed, and libraries built byte by byte from them;
- snapshots of a directory, runs of the binary, and the two promises that
  every failing run must keep;
- the one parser of strace's output (`parse_trace`) and the check that
  strace can trace here;
- the reader of the table of failures absorbed by design
  (absorbed_by_design.txt);
- the main() of a tool that checks a list of cases under strace
  (`traced_checks_main`).

Promise 1: a run that fails ends standard output with the 33-character
run-time error line (no line end after it), writes nothing on standard
error, and exits with the low 8 bits of the error number (255 when those
are 0). What it printed before the line is a prefix of what a clean run
prints.

Promise 2: the library holds every picture it held before the command.
"""

import argparse
import collections
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile

SLOT_COUNT = 150
# Name length, name (8 bytes), Start, Clen, Rlen, Chk.
RECORD = struct.Struct("<B8siHHH")
RECORD_SIZE = RECORD.size
INDEX_SIZE = SLOT_COUNT * RECORD_SIZE
PICTURE_SIZE = 11138
LIBRARY = "resource.002"
BACKUP = "resource.bak"
# The name under which a new library, or a copy of the library that is to
# become resource.bak, is written in full before it is renamed.
TEMPORARY = "resource.tmp"
BANNER = b"VORLAK by Verstad.\r\n\r\n"

ERROR_LINE = re.compile(rb"Runtime error ([ 0-9]{5}) at 0000:0000\.")
ERROR_LINE_LENGTH = 33


# ---------------------------------------------------------------------------
# Libraries and pictures, written here rather than by the binary, so that a
# fault in ADD cannot hide in the fixtures.

def picture(seed, style="noise"):
    """11138 bytes: 'noise' (few runs, packs to about 11226 bytes) or
    'runs' (runs of 1 to 40 equal bytes)."""
    rng = random.Random(seed)
    if style == "noise":
        return bytes(rng.randrange(256) for _ in range(PICTURE_SIZE))
    out = bytearray()
    while len(out) < PICTURE_SIZE:
        out += bytes([rng.randrange(16)]) * rng.randrange(1, 41)
    return bytes(out[:PICTURE_SIZE])


def pack_literal(raw):
    """A valid packed stream of literal blocks of up to 127 bytes."""
    out = bytearray()
    for at in range(0, len(raw), 127):
        chunk = raw[at:at + 127]
        out.append(len(chunk))
        out += chunk
    return bytes(out)


def byte_sum(raw):
    """Chk of a picture: the sum of its bytes modulo 65536."""
    return sum(raw) & 0xFFFF


def record(name, start, clen, rlen, chk=0, length=None):
    """One 19-byte record. The name is padded with zeros (or cut) to 8
    bytes; its length byte is len(name) unless `length` is given (a
    damaged record)."""
    return RECORD.pack(len(name) if length is None else length, name, start,
                       clen, rlen, chk)


Record = collections.namedtuple("Record",
                                "length name start clen rlen chk")


def records(library):
    """The 150 records of a library's index (a file shorter than the index
    has none)."""
    if len(library) < INDEX_SIZE:
        return []
    return [Record(*RECORD.unpack_from(library, slot * RECORD_SIZE))
            for slot in range(SLOT_COUNT)]


def library_of_records(raw_records, data=b""):
    """A library from records as given (slot 1 first; the slots after them
    are empty) and a data area, consistent or not."""
    return b"".join(raw_records).ljust(INDEX_SIZE, b"\0") + data


def library(entries):
    """A library whose used slots are 1 to n, data back to back from 2850.
    `entries` are (name, raw bytes) pairs; each is stored as literal
    blocks with Rlen = len(raw) and Chk = the byte sum modulo 65536."""
    rows, data = [], bytearray()
    for name, raw in entries:
        packed = pack_literal(raw)
        rows.append(record(name, INDEX_SIZE + len(data), len(packed),
                           len(raw), byte_sum(raw)))
        data += packed
    return library_of_records(rows, bytes(data))


def full_library():
    """150 used slots P001 to P150 of tiny entries: each a run block of two
    equal bytes, the slot number minus one."""
    rows, data = [], bytearray()
    for slot in range(SLOT_COUNT):
        value = slot & 0xFF
        rows.append(record(b"P%03d" % (slot + 1), INDEX_SIZE + len(data), 2,
                           2, byte_sum(bytes([value, value]))))
        data += bytes([0x82, value])
    return library_of_records(rows, bytes(data))


# The pictures and libraries that more than one tool uses.
PIC_A = picture(1)
PIC_B = picture(2, "runs")
PIC_C = picture(3)
# A, B and C as they are.
THREE_PICTURES = library([(b"A", PIC_A), (b"B", PIC_B), (b"C", PIC_C)])
# C longer than the 32768-byte work buffer: a rebuild copies it in pieces.
BIG_C = (PIC_C * 4)[:40000]
THREE = library([(b"A", PIC_A), (b"B", PIC_B), (b"C", BIG_C)])
# The picture that an ADD brings.
NEW_PICTURE = picture(4, "runs")


# ---------------------------------------------------------------------------
# Directories.

def write_tree(root, files):
    """Writes {relative path: bytes} under root, making root and the
    folders inside it as needed."""
    os.makedirs(root, exist_ok=True)
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


def snapshot(root):
    """{relative path: bytes} of every regular file under root."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                files[os.path.relpath(full, root)] = f.read()
    return files


def resolve(files, name):
    """The file of `files` that the program opens for `name` in the top
    folder: the exact name when it exists, else the first name equal to it
    ignoring ASCII case, in byte order. None when there is none."""
    if name in files:
        return name
    matches = sorted(p for p in files
                     if "/" not in p and p.lower() == name.lower())
    return matches[0] if matches else None


# ---------------------------------------------------------------------------
# Runs.

def clean_environment():
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
    # LeakSanitizer stops the world with ptrace, which a traced process
    # cannot do; the leak check runs in the ordinary test suites instead.
    env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0"
    env["UBSAN_OPTIONS"] = "print_stacktrace=1"
    return env


def run(command, cwd, stdout=subprocess.PIPE, timeout=60):
    """Runs `command` in `cwd` with standard input from /dev/null; returns
    (status, stdout bytes, stderr bytes). A negative status is a signal;
    a run past `timeout` seconds counts as a hang (status None)."""
    try:
        done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE,
                              env=clean_environment(), timeout=timeout)
    except subprocess.TimeoutExpired as hang:
        return None, hang.stdout or b"", hang.stderr or b""
    return done.returncode, done.stdout or b"", done.stderr


def exit_status_for(number):
    low = number & 0xFF
    return low if low != 0 else 255


def check_fatal_end(status, out, err, clean_out=None):
    """Promise 1 for a run that must have stopped. Returns (error number or
    None, list of problems)."""
    problems = []
    if status is None:
        return None, ["the run hung"]
    if status < 0:
        return None, ["killed by signal %d" % -status]
    if err:
        problems.append("standard error is not empty: %r" % err[:300])
    match = ERROR_LINE.fullmatch(out[-ERROR_LINE_LENGTH:])
    if len(out) < ERROR_LINE_LENGTH or match is None:
        problems.append("standard output does not end with the error line: "
                        "%r" % out[-80:])
        return None, problems
    number = int(match.group(1))
    if status != exit_status_for(number):
        problems.append("exit status %d for error %d" % (status, number))
    before = out[:-ERROR_LINE_LENGTH]
    if clean_out is not None and not clean_out.startswith(before):
        problems.append("the text before the error line is not what a clean "
                        "run prints: %r" % before[-120:])
    return number, problems


def check_library_kept(kind, before, after):
    """Promise 2 on the two snapshots. `kind` is 'same' (byte-identical:
    no command writes into the library) or 'new' (there was no library:
    absent, or the complete empty library of 2850 zero bytes; a partly
    written one is removed by the fatal stop).
    Returns a list of problems."""
    problems = []
    lib_before = before.get(resolve(before, LIBRARY))
    name_after = resolve(after, LIBRARY)
    lib_after = after.get(name_after)
    if kind == "new":
        if lib_after is not None and lib_after != bytes(INDEX_SIZE):
            problems.append("the new library is neither absent nor the "
                            "complete empty library")
    elif lib_after is None:
        problems.append("the library is gone")
    elif kind == "same" and lib_after != lib_before:
        problems.append("the library changed (%d bytes, was %d)" %
                        (len(lib_after), len(lib_before)))
    bak_before = before.get(resolve(before, BACKUP))
    bak_after = after.get(resolve(after, BACKUP))
    if bak_after is not None and bak_after not in (bak_before, lib_before):
        problems.append("resource.bak is neither the old backup nor the "
                        "library as it was")
    # Every other file stays as it was. (Which new files may appear, such
    # as an incomplete EXTRACT output, the caller decides.)
    own = {resolve(before, LIBRARY), resolve(before, BACKUP),
           name_after, resolve(after, BACKUP)}
    for path, content in before.items():
        if path in own:
            continue
        if after.get(path) != content:
            problems.append("%s changed or vanished" % path)
    return problems


# ---------------------------------------------------------------------------
# Traces: the output of `strace -o LOG`, with or without -f (which puts the
# process id first on each line) and -y (which shows after a descriptor the
# path it was opened on: 5</x/y>).

# The calls that name a file in their first argument, and those that take
# a folder descriptor first and the name second.
PATH_FIRST = {"open", "creat", "stat", "lstat", "unlink", "rename", "link"}
DIRFD_PATH = {"openat", "newfstatat", "statx", "unlinkat", "renameat",
              "renameat2", "linkat"}
# The calls whose second name is the one they give: the new name of a
# rename, the name of a new link.
SECOND_NAME = {"rename": 1, "link": 1, "renameat": 3, "renameat2": 3,
               "linkat": 3}

LINE = re.compile(r"^(?:\d+\s+)?([a-z0-9_]+)\((.*)\)\s+=\s+(-?\d+|\?)(.*)$")
ADDRESS = re.compile(r"0x[0-9a-f]{6,}")


def split_args(text):
    """Top-level arguments of a strace call text."""
    args, depth, start, i, quoted = [], 0, 0, 0, False
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in "{[(":
            depth += 1
        elif c in "}])":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    args.append(text[start:].strip())
    return args


def unquote(arg):
    """The text of a quoted argument as strace prints it (escapes kept),
    or None for an argument that is not a string."""
    if arg.startswith('"'):
        return arg[1:arg.rfind('"')]
    return None


class Call:
    """One system call of a trace, with its occurrence number N among the
    calls of the same system call (1 = first, counted from the execve, as
    strace's when= counts them). `result` is the text after '=': a number,
    or '?' for a call that never returned (the process was killed on
    entry)."""

    def __init__(self, name, args, result, rest, n):
        self.name, self.args, self.result, self.rest, self.n = (
            name, args, result, rest, n)

    @property
    def injected(self):
        return "(INJECTED)" in self.rest

    @property
    def failed(self):
        return self.result.startswith("-")

    def path(self):
        """The name the call acts on, or None."""
        if self.name in PATH_FIRST:
            return unquote(self.args[0])
        if self.name in DIRFD_PATH and len(self.args) > 1:
            return unquote(self.args[1])
        return None

    def new_path(self):
        """The name a rename or a link gives, or None."""
        at = SECOND_NAME.get(self.name)
        if at is None or len(self.args) <= at:
            return None
        return unquote(self.args[at])

    def fd(self):
        """The descriptor the call acts on (without -y), or None."""
        if self.path() is None and self.args and self.args[0].isdigit():
            return int(self.args[0])
        if (self.name == "newfstatat" and self.args and
                self.args[0].isdigit()):
            return int(self.args[0])
        return None

    def signature(self):
        """What stays the same between runs: no addresses, no data."""
        if self.name in ("read", "write", "pread64", "pwrite64",
                         "getdents64"):
            keep = [self.args[0], self.args[-1]]
        elif self.name in ("newfstatat", "fstat", "statx"):
            keep = self.args[:2]
        else:
            keep = self.args
        return "%s(%s)" % (self.name, ADDRESS.sub("ADDR", ", ".join(keep)))

    def __str__(self):
        return "%s #%d" % (self.signature(), self.n)


def parse_trace(path):
    """The calls of a trace file, in order."""
    calls, counts = [], {}
    with open(path, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            name = m.group(1)
            counts[name] = counts.get(name, 0) + 1
            calls.append(Call(name, split_args(m.group(2)), m.group(3),
                              m.group(4), counts[name]))
    return calls


def started_main(call):
    """Whether `call` is the program's first act, which HostPrepareProcess makes:
    it ignores SIGPIPE."""
    return call.name == "rt_sigaction" and call.args[0] == "SIGPIPE"


def main_start(calls):
    """The index of the call that starts main in a trace, or None. The
    calls before it are the loader's and the runtime's."""
    return next((i for i, c in enumerate(calls) if started_main(c)), None)


# The exit status of a check that cannot run here for a missing tool: CTest
# reports the test as skipped (SKIP_RETURN_CODE), with the message.
SKIPPED = 77


def strace_missing(strace):
    """A message when strace is not installed, else None."""
    if shutil.which(strace) is None:
        return ("strace not found (%s): install it (package strace, or "
                "scripts/install_deps.sh test); skipped" % strace)
    return None


def check_tracing(strace, vorlak, base):
    """strace present and allowed to trace; else a message."""
    missing = strace_missing(strace)
    if missing:
        return missing
    probe = os.path.join(base, "probe")
    os.makedirs(probe)
    status, _, err = run([strace, "-f", "-o", os.path.join(base, "p.log"),
                          "--", vorlak], probe)
    if status != 0:
        return ("strace cannot trace here (status %s): %s -- the kernel or "
                "the container refuses ptrace" %
                (status, err.decode(errors="replace").strip()))
    return None


# ---------------------------------------------------------------------------
# The failures absorbed by design: the one table that the strace driver and
# the fault host's table test both read.

ABSORBED_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "absorbed_by_design.txt")
TOOLS = ("strace", "host")


def read_absorbed_table(path=ABSORBED_TABLE):
    """{role: (set of tools, reason)} from the table. A line is a comment
    when its first character is '#', blank when it holds only white space;
    every other line is a row of three fields separated by one TAB each:
    the role, the tools (words out of TOOLS, separated by spaces) and the
    reason. Raises ValueError, naming the line, for anything else."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("#") or not line.strip():
                continue
            fields = line.split("\t")
            where = "%s:%d" % (path, number)
            if len(fields) != 3 or not all(fields):
                raise ValueError("%s: not three fields separated by TABs" %
                                 where)
            role, tools, reason = fields
            tools = set(tools.split(" "))
            if not tools <= set(TOOLS):
                raise ValueError("%s: tools %s, expected words out of %s" %
                                 (where, sorted(tools), " ".join(TOOLS)))
            if role in table:
                raise ValueError("%s: role %s listed twice" % (where, role))
            table[role] = (tools, reason)
    return table


def absorbed_roles(tool, path=ABSORBED_TABLE):
    """{role: reason} of the table's rows for `tool`."""
    return {role: reason
            for role, (tools, reason) in read_absorbed_table(path).items()
            if tool in tools}


# ---------------------------------------------------------------------------
# The main() of a tool that checks a list of cases under strace.

def traced_checks_main(title, description, prefix, cases):
    """Parses --vorlak (required) and --strace, makes a temporary base
    folder (named from `prefix`), checks that strace can trace, runs the
    cases and prints one line for each and a summary. `cases` are (label,
    check) pairs; check(strace, vorlak, area) runs one case in `area`, a
    folder of its own inside the base that does not exist yet, and returns
    (problems, detail or None). A case's line is 'ok   LABEL: DETAIL'
    (or 'ok   LABEL') or 'FAIL LABEL: PROBLEMS'. Returns the exit status:
    0 when every case held; 1 otherwise, also when strace is missing or
    cannot trace. The base is removed when every case held and kept (and
    named) otherwise."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--vorlak", required=True)
    parser.add_argument("--strace", default="strace")
    options = parser.parse_args()
    vorlak = os.path.abspath(options.vorlak)
    missing = strace_missing(options.strace)
    if missing:
        print("%s: %s" % (title, missing))
        return SKIPPED
    base = tempfile.mkdtemp(prefix=prefix)
    problem = check_tracing(options.strace, vorlak, base)
    if problem:
        print("%s: FAILED: %s" % (title, problem))
        shutil.rmtree(base, ignore_errors=True)
        return 1
    broken = 0
    for index, (label, check) in enumerate(cases):
        area = os.path.join(base, "case%02d" % index)
        problems, detail = check(options.strace, vorlak, area)
        if problems:
            broken += 1
            print("FAIL %s: %s" % (label, "; ".join(problems)))
        else:
            print("ok   %s%s" % (label, ": " + detail if detail else ""))
    if broken:
        print("%s: %d BROKEN (kept in %s)" % (title, broken, base))
        return 1
    shutil.rmtree(base, ignore_errors=True)
    print("%s: all held" % title)
    return 0
