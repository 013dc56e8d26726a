#!/usr/bin/env python3
"""Holds every list of the command words to the program's own, the rows of
kCommands in src/front/run.cc: the words that the bash completion offers
(completion/vorlak.bash), those that its test expects
(tests/docs/completion_test.py), and the fuzzers' pickers
(fuzz/library_fuzzer.cc's kWords, fuzz/make_library_seeds.py's WORDS),
which add one word that is none (HELP, for the usage text) and must fill
their picker's eight choices. A word added to kCommands and forgotten in
any of them fails here.

Usage: command_words.py SOURCE_DIR
"""
import pathlib
import re
import sys


def words_in(text, pattern):
    match = re.search(pattern, text, re.S)
    if not match:
        return None
    return re.findall(r'"([A-Z]+)"', match.group(1)) or \
        match.group(1).split()


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    run = (root / "src/front/run.cc").read_text()
    commands = re.findall(r'^\s*\{"([A-Z]+)",',
                          re.search(r"const Command kCommands\[\] = \{(.*?)\n\};",
                                    run, re.S).group(1), re.M)
    lists = {
        "completion/vorlak.bash": words_in(
            (root / "completion/vorlak.bash").read_text(),
            r'local words="([A-Z ]+)"'),
        "tests/docs/completion_test.py": words_in(
            (root / "tests/docs/completion_test.py").read_text(),
            r"words = \[([^\]]*)\]"),
        "fuzz/library_fuzzer.cc (kWords)": words_in(
            (root / "fuzz/library_fuzzer.cc").read_text(),
            r"kWords\[\] = \{(.*?)\};"),
        "fuzz/make_library_seeds.py (WORDS)": words_in(
            (root / "fuzz/make_library_seeds.py").read_text(),
            r"WORDS = \[([^\]]*)\]"),
    }
    fuzzers = {"fuzz/library_fuzzer.cc (kWords)",
               "fuzz/make_library_seeds.py (WORDS)"}
    broken = []
    if not commands:
        broken.append("no rows of kCommands found in src/front/run.cc")
    for where, words in lists.items():
        if words is None:
            broken.append("%s: its list of words was not found" % where)
            continue
        expected = set(commands) | ({"HELP"} if where in fuzzers else set())
        if set(words) != expected:
            broken.append("%s lists %s; kCommands has %s" %
                          (where, sorted(set(words)), sorted(commands)))
        if where in fuzzers and len(words) != 8:
            broken.append("%s holds %d words, not the 8 its 3-bit picker "
                          "chooses from" % (where, len(words)))
    for line in broken:
        print(line)
    if broken:
        return 1
    print("every list of command words is kCommands' (%s)" %
          " ".join(commands))
    return 0


if __name__ == "__main__":
    sys.exit(main())
