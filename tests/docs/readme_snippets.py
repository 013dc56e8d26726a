#!/usr/bin/env python3
"""Runs the shell sessions that README.md shows and compares their output.

  readme_snippets.py --vorlak BINARY --readme README.md [--ran-by FILE]...

Every ```console block of the README is one session, run by bash in a fresh
empty folder: a line "$ COMMAND" is typed (lines "> MORE" continue it), and
the lines after it up to the next command are what it prints, standard
output and standard error together. The output is compared as the user sees
it in a terminal: without CR (the tool ends its lines with CR LF) and BEL
characters, and without blanks at the ends of lines, which editors strip.

An HTML comment on the line before a block sets the session up:
  <!-- setup: COMMANDS -->   run quietly first (the files the text assumes)
  <!-- not installed -->     vorlak is not on PATH; the folder holds
                             build/vorlak, as a clone of the source does
Otherwise vorlak is on PATH, as after an install.

The ```sh blocks (build, install and packaging commands) are not run here:
each of their lines must be run word for word by one of the --ran-by
scripts (.ci/run, scripts/check_packages.sh), less a leading "sudo ".
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARK = "\x1e"


class Block:
    def __init__(self, kind, line, lines, comment):
        self.kind = kind
        self.line = line  # 1-based line of the opening fence
        self.lines = lines
        self.comment = comment


def read_blocks(path):
    """The fenced blocks of a Markdown file, with the comment before each."""
    with open(path, encoding="utf-8") as f:
        text = f.read().split("\n")
    blocks = []
    i = 0
    while i < len(text):
        opening = re.match(r"^( *)```(\w*)\s*$", text[i])
        if not opening:
            i += 1
            continue
        indent, kind = len(opening.group(1)), opening.group(2)
        previous = text[i - 1].strip() if i > 0 else ""
        comment = None
        found = re.fullmatch(r"<!--\s*(.*?)\s*-->", previous)
        if found:
            comment = found.group(1)
        start = i
        i += 1
        lines = []
        while i < len(text) and not re.match(r"^ *```\s*$", text[i]):
            lines.append(text[i][indent:])
            i += 1
        if i == len(text):
            sys.exit(f"{path}:{start + 1}: the block is never closed")
        blocks.append(Block(kind, start + 1, lines, comment))
        i += 1
    return blocks


def parse_session(block):
    """[(command, [expected lines])] of a console block."""
    steps = []
    for offset, line in enumerate(block.lines):
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif line.startswith("> ") and steps and not steps[-1][1]:
            steps[-1] = (steps[-1][0] + "\n" + line[2:], [])
        elif steps:
            steps[-1][1].append(line)
        else:
            raise ValueError(
                f"line {block.line + 1 + offset}: output before any command")
    return steps


def as_seen(text):
    text = text.replace("\r", "").replace("\a", "")
    lines = [line.rstrip(" \t") for line in text.split("\n")]
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def run_session(block, vorlak, base):
    steps = parse_session(block)
    setup = None
    installed = True
    if block.comment is not None:
        if block.comment.startswith("setup:"):
            setup = block.comment[len("setup:"):].strip()
        elif block.comment == "not installed":
            installed = False
        else:
            raise ValueError(f"unknown comment <!-- {block.comment} -->")

    folder = tempfile.mkdtemp(prefix="session-", dir=base)
    bin_dir = tempfile.mkdtemp(prefix="bin-", dir=base)
    path = os.environ.get("PATH", "/usr/bin:/bin")
    if installed:
        os.symlink(vorlak, os.path.join(bin_dir, "vorlak"))
        path = bin_dir + os.pathsep + path
    else:
        os.mkdir(os.path.join(folder, "build"))
        os.symlink(vorlak, os.path.join(folder, "build", "vorlak"))

    script = ["cd \"$1\" || exit 99"]
    if setup:
        script.append(f"( set -e\n{setup}\n) >/dev/null 2>&1 || "
                      f"{{ printf 'SETUP FAILED'; exit 98; }}")
    for number, (command, _) in enumerate(steps):
        script.append(f"printf '{MARK}%s{MARK}' {number}")
        script.append(command)
    script.append(f"printf '{MARK}end{MARK}'")
    env = {
        "PATH": path,
        "HOME": os.path.join(base, "home"),
        "LC_ALL": "C",
        "TERM": "dumb",
    }
    os.makedirs(env["HOME"], exist_ok=True)
    result = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", "\n".join(script), "bash",
         folder],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, env=env, timeout=120)
    output = result.stdout.decode("latin-1")
    pieces = output.split(MARK)
    # pieces: [before, "0", out0, "1", out1, ..., "end", after]
    if len(pieces) < 3 or pieces[-2] != "end":
        return [f"the session stopped early (status {result.returncode}):\n"
                + output]
    printed = {}
    for i in range(1, len(pieces) - 2, 2):
        printed[int(pieces[i])] = pieces[i + 1]
    failures = []
    if pieces[0]:
        failures.append("the set-up printed: " + pieces[0])
    for number, (command, expected) in enumerate(steps):
        seen = as_seen(printed.get(number, ""))
        expected = [line.rstrip(" \t") for line in expected]
        if seen != expected:
            diff = "\n".join(difflib.unified_diff(
                expected, seen, "README", "actual", lineterm=""))
            failures.append(f"$ {command}\n{diff}")
    return failures


def check_ran_by(block, scripts):
    """The lines of a sh block that no CI script runs word for word."""
    missing = []
    for line in block.lines:
        command = line.strip()
        if not command or command.startswith("#"):
            continue
        if command.startswith("sudo "):
            command = command[len("sudo "):]
        if not any(command in text for text in scripts.values()):
            missing.append(command)
    return missing


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vorlak", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--ran-by", action="append", default=[])
    args = parser.parse_args()
    vorlak = os.path.abspath(args.vorlak)
    scripts = {}
    for name in args.ran_by:
        with open(name, encoding="utf-8") as f:
            scripts[name] = f.read()

    failed = 0
    base = tempfile.mkdtemp(prefix="vorlak-readme-")
    try:
        for block in read_blocks(args.readme):
            where = f"{args.readme}:{block.line}"
            if block.kind == "console":
                try:
                    failures = run_session(block, vorlak, base)
                except ValueError as error:
                    failures = [str(error)]
            elif block.kind == "sh" and scripts:
                failures = [f"not run by {', '.join(scripts)}: {command}"
                            for command in check_ran_by(block, scripts)]
            else:
                continue
            if failures:
                failed += 1
                print(f"FAIL {where} ({block.kind})")
                for failure in failures:
                    print("  " + failure.replace("\n", "\n  "))
            else:
                print(f"ok   {where} ({block.kind})")
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
