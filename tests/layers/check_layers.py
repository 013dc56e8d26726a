#!/usr/bin/env python3
"""Checks that the includes between the folders of src/ point one way.

The layers, from the top: front, library, codec and support, base (the
floor), host. A folder may include its own headers and those of the folders
below it that it is allowed to use; only support and base reach the host
layer. Prints every include that breaks the rule and exits 1 if there is one.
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
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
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
            target = match.group(1)
            if target != folder and target not in ALLOWED[folder]:
                broken.append(f"{path}:{number}: {folder} includes {target}")
    for line in broken:
        print(line)
    if broken:
        return 1
    print(f"layers hold: {', '.join(ALLOWED)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
