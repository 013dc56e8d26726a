#!/usr/bin/env python3
"""Runs the EXAMPLES of the manual page in bash, as a reader types them.

  manpage_examples.py --vorlak BINARY --page doc/vorlak.1

Each .EX/.EE block of the EXAMPLES section is turned from roff into the
text that man shows, and run by bash in one folder that holds the pictures
the first example names: pics/spider.dat, every byte 0 (SPIDER), and
castle.dat, whose bytes 7 * i mod 256 never repeat (CASTLE). A block that
begins with the listing's heading is not run but is the output that the
example before it shows, which must match the LIST of those two pictures.
Every example must exit with 0 and print no "not found" and no run-time
error; what each leaves behind is checked after it.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# What man shows for the escapes the page uses inside examples.
ESCAPES = [("\\(aq", "'"), ("\\(ha", "^"), ("\\-", "-"), ("\\e", "\\"),
           ("\\fI", ""), ("\\fP", ""), ("\\fB", ""), ("\\fR", "")]


def example_blocks(page):
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    section = None
    blocks = []
    current = None
    for line in lines:
        heading = re.match(r'^\.SH\s+"?([^"]*)"?', line)
        if heading:
            section = heading.group(1)
            continue
        if section != "EXAMPLES":
            continue
        if line == ".EX":
            current = []
        elif line == ".EE":
            blocks.append(current)
            current = None
        elif current is not None:
            for escape, text in ESCAPES:
                line = line.replace(escape, text)
            current.append(line)
    return blocks


def run(folder, script, vorlak_dir):
    env = {"PATH": vorlak_dir + os.pathsep + os.environ.get("PATH", ""),
           "LC_ALL": "C", "HOME": folder}
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script],
                            cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=60)
    return result.returncode, result.stdout.decode("latin-1")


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
        folder = os.path.join(base, "work")
        os.makedirs(os.path.join(folder, "pics"))
        spider = bytes(11138)
        castle = bytes((7 * i) % 256 for i in range(11138))
        with open(os.path.join(folder, "pics", "spider.dat"), "wb") as f:
            f.write(spider)
        with open(os.path.join(folder, "castle.dat"), "wb") as f:
            f.write(castle)

        def listing():
            _, out = run(folder, "vorlak LIST | tr -d '\\r' | tail -n +3",
                         bin_dir)
            return out.rstrip("\n").split("\n")

        shown_before = None
        for number, block in enumerate(blocks):
            if block and block[0].startswith("Num  Name"):
                if shown_before != block:
                    failures.append(
                        "the listing the page shows is not what LIST "
                        "printed:\n" + "\n".join(shown_before or []))
                continue
            script = "\n".join(block)
            if number == 0:
                # Its third command is the LIST that the next block shows.
                commands = [line for line in block if line.strip()]
                first, rest = commands[:2], commands[3:]
                status, out = run(folder, "\n".join(first), bin_dir)
                shown_before = listing()
                status2, out2 = run(folder, "\n".join(rest), bin_dir)
                status, out = status or status2, out + out2
            else:
                status, out = run(folder, script, bin_dir)
            if status != 0 or "not found" in out or "Runtime error" in out:
                failures.append(f"example {number + 1} (status {status}):\n"
                                f"{script}\n{out}")
            files = set(os.listdir(folder))
            if number == 0:
                out_path = os.path.join(folder, "SPIDER.OUT")
                if not os.path.exists(out_path):
                    failures.append("EXTRACT spider wrote no SPIDER.OUT")
                else:
                    with open(out_path, "rb") as f:
                        if f.read() != spider:
                            failures.append("EXTRACT spider wrote other bytes")
                names = [line[5:13].strip() for line in listing()[2:-4]]
                if names != ["SPIDER"]:
                    failures.append(f"after DEL castle the library holds {names}")
            elif "resource.bak" in script:
                names = [line[5:13].strip() for line in listing()[2:-4]]
                if names != ["SPIDER", "CASTLE"]:
                    failures.append(f"the undo left the entries {names}")
            elif "EXTRACT" in script:
                if not {"SPIDER.OUT", "CASTLE.OUT"} <= files:
                    failures.append(f"the loops left only {sorted(files)}")
            elif "stored" in script and out.strip() != "stored":
                failures.append(f"the script example printed {out!r}")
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
