#!/usr/bin/env python3
"""Checks that the includes between the folders of src/ point one way.

The layers, from the top: front, library, codec and support, base (the
floor), host. A folder may include its own headers and those of the folders
below it that it is allowed to use; only support and base reach the host
layer, and only through host/host.h: the operating system's routines
(host/native.h) are the host layer's own. Only src/host sees the
operating system's headers: elsewhere an #include <...> names a header of
the C++ standard library (a name without '.' or '/', such as <cstdint>), so
<unistd.h>, <sys/stat.h> and <windows.h> fail. Nothing in src/ includes a
header of the tests (tests/testing, tests/fault_host, ...): src/ is the
shipped program alone. Prints every include that breaks a rule and exits 1
if there is one.

Usage: check_layers.py SRC_DIR [TESTS_DIR]
       check_layers.py --planted SRC_DIR [TESTS_DIR]
With --planted, checks a copy of SRC_DIR with one include planted against
each rule (a system header in src/library, a header of a higher layer, the
host's own native.h, test code) and exits 0 only when every one is caught.
"""
import pathlib
import re
import shutil
import sys
import tempfile

ALLOWED = {
    "front": {"library", "codec", "support", "base"},
    "library": {"codec", "support", "base"},
    "codec": {"base"},
    "support": {"base", "host"},
    "base": {"host"},
    "host": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(([^"/]+)/[^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
# Headers that no folder but their own may include.
PRIVATE = {"host/native.h": "host"}


def check(src, tests):
    """The includes of `src` that break a rule, one line each."""
    test_folders = set()
    if tests is not None:
        test_folders = {p.name for p in tests.iterdir() if p.is_dir()}
    broken = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc"):
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in ALLOWED:
            broken.append(f"{path}: folder {folder} has no place in the layers")
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            system = SYSTEM_INCLUDE.match(line)
            if system and folder != "host" and (
                    "." in system.group(1) or "/" in system.group(1)):
                broken.append(f"{path}:{number}: {folder} includes the "
                              f"system header <{system.group(1)}>, which "
                              f"only host may")
                continue
            match = INCLUDE.match(line)
            if not match:
                continue
            header, target = match.group(1), match.group(2)
            if target in test_folders:
                broken.append(f"{path}:{number}: {folder} includes test code "
                              f"{header}")
            elif target != folder and target not in ALLOWED[folder]:
                broken.append(f"{path}:{number}: {folder} includes {target}")
            elif PRIVATE.get(header, folder) != folder:
                broken.append(f"{path}:{number}: {folder} includes {header}, "
                              f"which is {PRIVATE[header]}'s own")
    return broken


# (file, the include planted in it): one against each rule.
PLANTS = [
    ("library/list.cc", "#include <unistd.h>"),
    ("support/names.cc", "#include <sys/stat.h>"),
    ("codec/rle.cc", '#include "library/index.h"'),
    ("base/fatal.cc", '#include "host/native.h"'),
    ("front/run.cc", '#include "testing/pictures.h"'),
]


def check_planted(src, tests):
    """Plants each include of PLANTS in a copy of `src` in turn; returns
    the plants that the check missed."""
    missed = []
    for file, include in PLANTS:
        with tempfile.TemporaryDirectory() as scratch:
            copy = pathlib.Path(scratch) / "src"
            shutil.copytree(src, copy)
            target = copy / file
            target.write_text(include + "\n" + target.read_text())
            # The plant is the file's first line.
            if not any(f"{file}:1:" in line for line in check(copy, tests)):
                missed.append(f"{include} in {file}")
    return missed


def main():
    args = sys.argv[1:]
    planted = bool(args) and args[0] == "--planted"
    if planted:
        args = args[1:]
    src = pathlib.Path(args[0] if args else "src")
    tests = pathlib.Path(args[1]) if len(args) > 1 else None
    if planted:
        missed = check_planted(src, tests)
        for plant in missed:
            print(f"a planted include passed the check: {plant}")
        if missed:
            return 1
        print(f"every planted include was caught ({len(PLANTS)})")
        return 0
    broken = check(src, tests)
    for line in broken:
        print(line)
    if broken:
        return 1
    print(f"layers hold: {', '.join(ALLOWED)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
