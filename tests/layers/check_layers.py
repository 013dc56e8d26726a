#!/usr/bin/env python3
"""Checks that the includes between the folders of src/ point one way.

The layers, from the top: front, library, codec and support, base (the
floor), host. A folder may include its own headers and those of the folders
below it that it is allowed to use; only support and base reach the host
layer, and only through host/host.h: the operating system's routines
(host/native.h) are the host layer's own. Nothing in src/ includes a header
of the tests (tests/testing, tests/fault_host, ...): src/ is the shipped
program alone. Prints every include that breaks a rule and exits 1 if there
is one.

Usage: check_layers.py SRC_DIR [TESTS_DIR]
"""
import pathlib
import re
import sys

ALLOWED = {
    "front": {"library", "codec", "support", "base"},
    "library": {"codec", "support", "base"},
    "codec": {"base"},
    "support": {"base", "host"},
    "base": {"host"},
    "host": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(([^"/]+)/[^"]+)"')
# Headers that no folder but their own may include.
PRIVATE = {"host/native.h": "host"}


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    tests = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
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
    for line in broken:
        print(line)
    if broken:
        return 1
    print(f"layers hold: {', '.join(ALLOWED)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
