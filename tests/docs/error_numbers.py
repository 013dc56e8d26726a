#!/usr/bin/env python3
"""Checks that the manual page's EXIT STATUS lists every error number the
program can end with, read from its sources: the numbers it assigns itself
(src/base/errors.h) and those that each host maps a system's failure onto
(the tables of src/host/host_posix.cc and host_win32.cc, and the full disk
at an open), with bit 15 set from 88 on; and that the README names the
causes of the two numbers a user meets without a fault of the disk: 1 (no
locks) and 80 (something named resource.tmp in the way).

Usage: error_numbers.py SOURCE_DIR
"""
import pathlib
import re
import sys


def numbers_of(source):
    src = source / "src"
    numbers = set()
    errors = (src / "base" / "errors.h").read_text()
    numbers |= {int(n) for n in
                re.findall(r"constexpr std::uint16_t kError\w+ = (\d+);",
                           errors)}
    # The host's answer where no lock can be had, which stops a run that
    # may change the library.
    host = (src / "host" / "host.h").read_text()
    numbers |= {int(n) for n in
                re.findall(r"constexpr std::uint16_t kHostNoLocks = (\d+);",
                           host)}
    for host, pattern in (("host_posix.cc", r"\{E[A-Z]+, (\d+)\}"),
                          ("host_win32.cc", r"\{ERROR_\w+, (\d+)\}")):
        text = (src / "host" / host).read_text()
        numbers |= {int(n) for n in re.findall(pattern, text)}
    # The general failure, and a full disk when a name is made.
    numbers |= {31, 112}
    return {n | 0x8000 if n >= 88 and n not in (100, 101, 103, 203) else n
            for n in numbers}


def main():
    source = pathlib.Path(sys.argv[1])
    page = (source / "doc" / "vorlak.1").read_text()
    section = page.split('.SH "EXIT STATUS"', 1)[1].split("\n.SH ", 1)[0]
    listed = {int(n) for n in re.findall(r"^\.B (\d+)$", section, re.M)}
    problems = []
    for number in sorted(numbers_of(source) - listed):
        problems.append("the manual page's EXIT STATUS does not list %d" %
                        number)
    readme = (source / "README.md").read_text().replace("\n", " ")
    if not re.search(r"\b1 a file system that keeps no locks", readme):
        problems.append("the README does not say what error 1 means")
    if not re.search(r"\b80 something named `resource\.tmp`", readme):
        problems.append("the README does not say what error 80 means")
    for problem in problems:
        print(problem)
    if not problems:
        print("every error number is documented: %s" %
              " ".join(str(n) for n in sorted(listed)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
