"""Shared pieces of the fault tests (and of the library fuzzer's seed
generator): libraries built byte by byte, runs of the binary, snapshots of
a directory, and the two promises that every failing run must keep.

Promise 1: a run that fails ends standard output with the 33-character
run-time error line (no line end after it), writes nothing on standard
error, and exits with the low 8 bits of the error number (255 when those
are 0). What it printed before the line is a prefix of what a clean run
prints.

Promise 2: the library holds every picture it held before the command.
"""

import os
import random
import re
import shutil
import struct
import subprocess

SLOT_COUNT = 150
RECORD_SIZE = 19
INDEX_SIZE = SLOT_COUNT * RECORD_SIZE
PICTURE_SIZE = 11138
LIBRARY = "resource.002"
BACKUP = "resource.bak"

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


def record(name, start, clen, rlen, chk):
    return struct.pack("<B8siHHH", len(name), name.ljust(8, b"\0"), start,
                       clen, rlen, chk)


def library(entries):
    """A library whose used slots are 1 to n, data back to back from 2850.
    `entries` are (name, raw bytes) pairs; each is stored as literal
    blocks with Rlen = len(raw) and Chk = the byte sum modulo 65536."""
    index = bytearray(INDEX_SIZE)
    data = bytearray()
    for slot, (name, raw) in enumerate(entries):
        packed = pack_literal(raw)
        rec = record(name, INDEX_SIZE + len(data), len(packed), len(raw),
                     sum(raw) & 0xFFFF)
        index[slot * RECORD_SIZE:(slot + 1) * RECORD_SIZE] = rec
        data += packed
    return bytes(index + data)


def full_library():
    """150 used slots of tiny entries (each two packed bytes)."""
    index = bytearray(INDEX_SIZE)
    data = bytearray()
    for slot in range(SLOT_COUNT):
        name = b"P%03d" % (slot + 1)
        value = slot & 0xFF
        rec = record(name, INDEX_SIZE + len(data), 2, 2, (2 * value) & 0xFFFF)
        index[slot * RECORD_SIZE:(slot + 1) * RECORD_SIZE] = rec
        data += bytes([0x82, value])
    return bytes(index + data)


# ---------------------------------------------------------------------------
# Directories.

def write_tree(root, files):
    """Writes {relative path: bytes} under root, making folders."""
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
    """Promise 2 on the two snapshots. `kind` is 'same' (byte-identical),
    'append' (old bytes as prefix, so the index is unchanged) or 'new'
    (there was no library: absent, or the complete empty library of
    2850 zero bytes; a partly written one is removed by the fatal stop).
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
    elif kind == "append" and not lib_after.startswith(lib_before):
        problems.append("the library lost its old bytes (%d bytes, was %d)" %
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


def check_tracing(strace, vorlak, base):
    """strace present and allowed to trace; else a message."""
    if shutil.which(strace) is None:
        return ("strace not found (%s): install it (apt-get install strace);"
                " the fault tests cannot run without it" % strace)
    probe = os.path.join(base, "probe")
    os.makedirs(probe)
    status, _, err = run([strace, "-f", "-o", os.path.join(base, "p.log"),
                          "--", vorlak], probe)
    if status != 0:
        return ("strace cannot trace here (status %s): %s -- the kernel or "
                "the container refuses ptrace" %
                (status, err.decode(errors="replace").strip()))
    return None
