#!/usr/bin/env python3
"""A folder that can be entered and written but not listed (mode 0333).

The library there is spelled RESOURCE.002. Finding it for the name
resource.002 takes a listing of the folder, which fails. The run must
stop with that failure (error 5), not take the name as spelled, find no
library and create an empty resource.002 beside the real one, which every
later run would then open instead: the pictures would be out of reach.
A library spelled exactly resource.002 needs no listing and still works.

Permissions bind only an unprivileged user: as root the binary runs as
nobody (setpriv), and the test is skipped (status 77) when that is not
possible.
"""

import argparse
import os
import shutil
import sys
import tempfile

# The helpers live beside this script; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_common as fc  # noqa: E402

SKIPPED = 77
NOBODY = 65534
LIB = fc.library([(b"A", fc.picture(1)), (b"B", fc.picture(2, "runs"))])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vorlak", required=True)
    vorlak = os.path.abspath(parser.parse_args().vorlak)
    prefix = []
    if os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            print("skipped: running as root, and setpriv (util-linux) is "
                  "missing to run the binary as an unprivileged user")
            return SKIPPED
        prefix = [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                  "--clear-groups"]
    broken = 0
    for what, name, status_wanted in [
            ("library spelled RESOURCE.002", "RESOURCE.002", 5),
            ("library spelled resource.002", "resource.002", 0)]:
        base = tempfile.mkdtemp(prefix="vorlak-unlistable-")
        work = os.path.join(base, "work")
        os.chmod(base, 0o711)
        os.mkdir(work)
        try:
            fc.write_tree(work, {name: LIB})
            os.chmod(os.path.join(work, name), 0o666)
            os.chmod(work, 0o333)
            status, out, err = fc.run(prefix + [vorlak, "LIST"], work)
        finally:
            os.chmod(work, 0o755)
        after = fc.snapshot(work)
        shutil.rmtree(base)
        problems = []
        if sorted(after) != [name] or after[name] != LIB:
            problems.append("files afterwards: %s" % sorted(after))
        if status_wanted:
            number, bad = fc.check_fatal_end(status, out, err)
            problems += bad
            if number is not None and number != status_wanted:
                problems.append("error %d, expected %d" %
                                (number, status_wanted))
        elif status != 0 or err or b"  2  B " not in out:
            problems.append("LIST did not run: status %s, %r" %
                            (status, out[-80:]))
        if problems:
            broken += 1
            print("FAIL %s: %s" % (what, "; ".join(problems)))
        else:
            print("ok   %s: status %d, no second library" % (what, status))
    print("unlistable folder: %s" % ("held" if not broken else "BROKEN"))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
