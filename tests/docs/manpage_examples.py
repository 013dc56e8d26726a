#!/usr/bin/env python3
"""Runs the EXAMPLES of the manual page in bash, as a reader types them.

  manpage_examples.py --vorlak BINARY --page doc/vorlak.1

Each .EX/.EE block of the EXAMPLES section is turned from roff into the
text that man shows and run by bash, with vorlak on PATH. Roff comments
before a block, which man does not show, say how:
  .\\" setup: COMMANDS   the block runs in a fresh folder, set up first by
                        COMMANDS (the folder that the page's text describes)
  .\\" output            the block is not run: it is what the block before
                        it printed, compared as a terminal shows it (no CR
                        and no BEL characters, no blanks at line ends)
  .\\" outcomes          the block tells a script what ADD did with
                        castle.dat; it runs in a table of folders, one for
                        every outcome (below)
The other blocks run one after the other in one folder that holds the
pictures the first example names: pics/spider.dat, every byte 0 (SPIDER),
and castle.dat, whose bytes 7 * i mod 256 never repeat (CASTLE). The first
block's output is that of its third command, the LIST, after the banner.
Every block must exit with 0, and a block without an output block must
print no "not found" and no run-time error; what each leaves behind is
checked after it.

The outcomes block runs in a fresh folder for each outcome of ADD: a new
name, a stored one, a file of another size, a missing file, a full library
with a new name and with a stored one, a disk that is full after "Adding"
and a library shorter than its index. Its first word must say what really
happened there (stored, refused, failed: the library afterwards is checked
too), and it must print the line and return the status that the page
promises for the function it defines.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The library format is written once for the Python tests, in the fault
# tools' kit; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "fault"))
import vorlak_kit as vk  # noqa: E402

# What man shows for the escapes the page uses inside examples.
ESCAPES = [("\\(aq", "'"), ("\\(ha", "^"), ("\\-", "-"), ("\\e", "\\"),
           ("\\fI", ""), ("\\fP", ""), ("\\fB", ""), ("\\fR", "")]

SPIDER = bytes(vk.PICTURE_SIZE)
CASTLE = bytes((7 * i) % 256 for i in range(vk.PICTURE_SIZE))
# Entries F1 to F150, to fill a library or all but one of its slots.
FILLERS = [(b"F%d" % n, SPIDER) for n in range(1, vk.SLOT_COUNT + 1)]


class Block:
    def __init__(self, lines, setup, output, outcomes):
        self.lines = lines
        self.setup = setup
        self.output = output
        self.outcomes = outcomes
        self.shows = None  # the output block that follows, if any

    @property
    def script(self):
        return "\n".join(self.lines)


def example_blocks(page):
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    section = None
    blocks = []
    current = None
    setup, output, outcomes = None, False, False
    for line in lines:
        heading = re.match(r'^\.SH\s+"?([^"]*)"?', line)
        if heading:
            section = heading.group(1)
            continue
        if section != "EXAMPLES":
            continue
        comment = re.match(r'^\.\\"\s*(.*?)\s*$', line)
        if comment and current is None:
            if comment.group(1).startswith("setup:"):
                setup = comment.group(1)[len("setup:"):].strip()
            elif comment.group(1) == "output":
                output = True
            elif comment.group(1) == "outcomes":
                outcomes = True
            else:
                sys.exit(f"unknown comment in EXAMPLES: {line}")
        elif line == ".EX":
            current = []
        elif line == ".EE":
            block = Block(current, setup, output, outcomes)
            if output:
                if not blocks or blocks[-1].output:
                    sys.exit("an output block follows no example")
                blocks[-1].shows = block
            blocks.append(block)
            current, setup, output, outcomes = None, None, False, False
        elif current is not None:
            for escape, text in ESCAPES:
                line = line.replace(escape, text)
            current.append(line)
    return blocks


def as_seen(text):
    text = text.replace("\r", "").replace("\a", "")
    return [line.rstrip(" \t") for line in text.rstrip("\n").split("\n")]


def run(folder, script, bin_dir):
    env = {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""),
           "LC_ALL": "C", "HOME": folder}
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script],
                            cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=60)
    return result.returncode, result.stdout.decode("latin-1")


def write(folder, name, content):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def names_listed(folder, bin_dir):
    _, out = run(folder, "vorlak LIST | tr -d '\\r' | tail -n +3", bin_dir)
    return [line[5:13].strip() for line in out.split("\n")[2:-5]]


TRUTH = {"stored": "the picture was stored",
         "refused": "nothing was stored and the run ended with status 0",
         "failed": "the run failed"}


class Outcome:
    """A folder for ADD castle.dat, what a script must be told there (its
    first word), the line the page's function prints and its status, and
    the entries the library must then hold in slot order (None: not looked
    at), CASTLE with the bytes of castle.dat where it was stored."""

    def __init__(self, what, printed, status, files, entries=None):
        self.what = what
        self.verdict = printed.split(":")[0]
        self.printed = printed
        self.status = status
        self.files = files
        self.entries = entries


def outcomes():
    filled = [name.decode() for name, _ in FILLERS]
    return [
        Outcome("a new name", "stored: Adding CASTLE", 0,
                {"castle.dat": CASTLE}, ["CASTLE"]),
        Outcome("a stored name", "stored: Replacing CASTLE", 0,
                {"castle.dat": CASTLE,
                 vk.LIBRARY: vk.library([(b"CASTLE", SPIDER),
                                         (b"SPIDER", SPIDER)])},
                ["SPIDER", "CASTLE"]),
        Outcome("a file of another size", "refused: File is bad size.", 1,
                {"castle.dat": CASTLE[:100]}, []),
        Outcome("a missing file", "refused: File CASTLE.DAT not found.", 1,
                {}, []),
        Outcome("a new name for a full library",
                "refused: the library is full", 1,
                {"castle.dat": CASTLE, vk.LIBRARY: vk.library(FILLERS)},
                filled),
        Outcome("a stored name in a full library", "stored: Replacing CASTLE",
                0, {"castle.dat": CASTLE,
                    vk.LIBRARY: vk.library([(b"CASTLE", SPIDER)] +
                                           FILLERS[:-1])},
                filled[:-1] + ["CASTLE"]),
        # A folder named resource.tmp stands where the new library is
        # written: the run prints "Adding CASTLE" and then fails with 80.
        Outcome("a failure after Adding",
                "failed: Runtime error    80 at 0000:0000.", 2,
                {"castle.dat": CASTLE, vk.TEMPORARY: None}),
        Outcome("a library shorter than its index",
                "failed: Runtime error   100 at 0000:0000.", 2,
                {"castle.dat": CASTLE, vk.LIBRARY: bytes(100)}),
    ]


def check_outcomes(block, where, base, bin_dir):
    failures = []
    for outcome in outcomes():
        folder = tempfile.mkdtemp(prefix="outcome-", dir=base)
        for name, content in outcome.files.items():
            if content is None:
                os.mkdir(os.path.join(folder, name))
            elif isinstance(content, str):
                os.symlink(content, os.path.join(folder, name))
            else:
                write(folder, name, content)
        status, out = run(folder, block.script, bin_dir)
        problems = []
        seen = as_seen(out)
        words = re.findall(r"[a-z]+", seen[0]) if seen else []
        if words[:1] != [outcome.verdict]:
            problems.append(f"says {seen}, where {TRUTH[outcome.verdict]}")
        elif seen != [outcome.printed]:
            problems.append(f"printed {as_seen(out)}, not "
                            f"[{outcome.printed!r}]")
        if status != outcome.status:
            problems.append(f"returned {status}, not {outcome.status}")
        if outcome.entries is not None:
            with open(os.path.join(folder, vk.LIBRARY), "rb") as f:
                used = [r for r in vk.records(f.read()) if r.clen]
            entries = [r.name[:r.length].decode() for r in used]
            if entries != outcome.entries:
                problems.append(f"the library holds {entries}, where the "
                                f"table expects {outcome.entries}")
            sums = {r.chk for r in used if r.name[:r.length] == b"CASTLE"}
            if outcome.verdict == "stored" and sums != {vk.byte_sum(CASTLE)}:
                problems.append("CASTLE does not hold castle.dat's bytes")
        if problems:
            failures.append(f"{where} on {outcome.what}: " +
                            "; ".join(problems))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vorlak", required=True)
    parser.add_argument("--page", required=True)
    args = parser.parse_args()
    blocks = example_blocks(args.page)
    failures = []
    base = tempfile.mkdtemp(prefix="vorlak-man-")
    try:
        bin_dir = os.path.join(base, "bin")
        os.mkdir(bin_dir)
        os.symlink(os.path.abspath(args.vorlak), os.path.join(bin_dir, "vorlak"))
        shared = os.path.join(base, "work")
        os.makedirs(os.path.join(shared, "pics"))
        write(shared, "pics/spider.dat", SPIDER)
        write(shared, "castle.dat", CASTLE)

        def listing():
            _, out = run(shared, "vorlak LIST | tr -d '\\r' | tail -n +3",
                         bin_dir)
            return out.rstrip("\n").split("\n")

        recipes = 0
        for number, block in enumerate(blocks):
            if block.output:
                continue
            where = f"example {number + 1}"
            if block.outcomes:
                recipes += 1
                failures += check_outcomes(block, where, base, bin_dir)
                continue
            folder = shared
            if block.setup is not None:
                folder = tempfile.mkdtemp(prefix="example-", dir=base)
                status, out = run(folder, f"set -e\n{block.setup}", bin_dir)
                if status != 0:
                    failures.append(f"{where}: the set-up failed "
                                    f"(status {status}):\n{out}")
                    continue
            if number == 0:
                # Its third command is the LIST that the next block shows.
                commands = [line for line in block.lines if line.strip()]
                status, out = run(folder, "\n".join(commands[:2]), bin_dir)
                printed = "\n".join(listing())
                status2, out2 = run(folder, "\n".join(commands[3:]), bin_dir)
                status, out = status or status2, out + out2
            else:
                status, out = run(folder, block.script, bin_dir)
                printed = out
            if block.shows is not None:
                if as_seen(printed) != block.shows.lines:
                    failures.append(
                        f"{where} printed what the page does not show:\n"
                        f"{block.script}\n" + "\n".join(as_seen(printed)))
            elif "not found" in out or "Runtime error" in out:
                failures.append(f"{where} failed:\n{block.script}\n{out}")
            if status != 0:
                failures.append(f"{where} (status {status}):\n"
                                f"{block.script}\n{out}")
            if folder != shared:
                continue
            if number == 0:
                out_path = os.path.join(shared, "SPIDER.OUT")
                if not os.path.exists(out_path):
                    failures.append("EXTRACT spider wrote no SPIDER.OUT")
                else:
                    with open(out_path, "rb") as f:
                        if f.read() != SPIDER:
                            failures.append("EXTRACT spider wrote other bytes")
                names = names_listed(shared, bin_dir)
                if names != ["SPIDER"]:
                    failures.append(f"after DEL castle the library holds {names}")
            elif "resource.bak" in block.script:
                names = names_listed(shared, bin_dir)
                if names != ["SPIDER", "CASTLE"]:
                    failures.append(f"the undo left the entries {names}")
            elif "EXTRACT" in block.script:
                for name, picture in (("SPIDER.OUT", SPIDER),
                                      ("CASTLE.OUT", CASTLE)):
                    path = os.path.join(shared, name)
                    if not os.path.exists(path):
                        failures.append(f"the loop wrote no {name}")
                        continue
                    with open(path, "rb") as f:
                        if f.read() != picture:
                            failures.append(f"the loop wrote other bytes "
                                            f"to {name}")
        if recipes != 1:
            failures.append(f"{recipes} examples are marked outcomes, not 1")
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    if not blocks:
        print("FAIL no EXAMPLES blocks found")
        return 1
    print(f"{'FAIL' if failures else 'ok'}: {args.page} EXAMPLES")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
