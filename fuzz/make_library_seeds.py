#!/usr/bin/env python3
"""Writes the seed inputs of library_fuzzer.cc into a folder (by default
corpus/library beside this script): valid libraries with each command, and
damaged ones. The input layout is described at the top of the fuzzer. The
records, libraries and pictures come from the Python test kit
(tests/fault/vorlak_kit.py), which builds them byte by byte.

With --check the seeds are compared with the files of the folder instead
of written: exit status 1, naming each difference, when the folder holds
other files or other bytes than this script writes."""

import argparse
import os
import sys

# The kit lives with the fault tools; no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tests", "fault"))
import vorlak_kit as vk  # noqa: E402

ALPHABET = ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
            "0123456789._-")
WORDS = ["LIST", "ADD", "DEL", "EXTRACT", "SHOW", "SLIDESHOW", "TOBMP",
         "HELP"]
NO_LIBRARY, WITH_BACKUP = 1, 2


def seed(word, argument="", library=b"", files=0, picture=0x23):
    head = bytes([WORDS.index(word.upper()) | (8 if word.islower() else 0),
                  len(argument)])
    head += bytes(ALPHABET.index(c) for c in argument)
    return head + bytes([picture, files]) + library


damaged = vk.library_of_records
rec = vk.record


# Whole pictures where the size matters; small consistent entries
# elsewhere keep the inputs short for the fuzzer.
A, B, C = vk.PIC_A, vk.PIC_B, vk.PIC_C
THREE_PICTURES = vk.THREE_PICTURES
THREE = vk.library([(b"A", A[:40]), (b"B", B[:300]), (b"C", C[:90])])
AT = vk.INDEX_SIZE
# A literal block of 100 bytes that the stream cuts after 40 of them.
CUT = bytes([100]) + bytes(range(40))
# Rlen 10, but the stream makes 127 * 3 = 381 bytes (capacity is 138).
TOO_LONG = bytes([0xFF, 1, 0xFF, 2, 0xFF, 3])
BIG = vk.pack_literal(bytes(i * 7 & 0xFF for i in range(65023)))[:65535]

SEEDS = {
    "list_three": seed("LIST", library=THREE),
    "list_lower_case_word": seed("list", library=THREE),
    "extract_middle": seed("EXTRACT", "b", THREE),
    "extract_whole_picture": seed("EXTRACT", "C", THREE_PICTURES),
    "del_middle": seed("DEL", "B", THREE),
    "del_with_backup": seed("DEL", "a", THREE, WITH_BACKUP),
    "add_new": seed("ADD", "d.pic", THREE),
    "add_replace": seed("ADD", "B.PIC", THREE),
    "add_replace_whole_pictures": seed("ADD", "a", THREE_PICTURES),
    "add_bad_size": seed("ADD", "d.pic", THREE, picture=0x80),
    "add_to_missing_library": seed("ADD", "first", files=NO_LIBRARY),
    "usage_missing_library": seed("HELP", files=NO_LIBRARY),
    "show_refusal": seed("SHOW", "spider", THREE),
    "short_library": seed("LIST", library=THREE[:100]),
    "empty_library_del_dot_name": seed("DEL", ".DAT", bytes(vk.INDEX_SIZE)),
    "full_library_add_new": seed("ADD", "NEWNAME", vk.full_library()),
    "full_library_add_replace": seed("ADD", "P075", vk.full_library()),
    # Name lengths outside the format: taken as 8 for lookups and listing,
    # kept byte for byte by the rebuild.
    "name_length_9": seed("EXTRACT", "ABCDEFGH", damaged(
        [rec(b"ABCDEFGH", AT, 2, 5, length=9)], bytes([0x85, 7]))),
    "name_length_255_del_other": seed("DEL", "B", damaged(
        [rec(b"LONGNAME", AT, 2, 5, length=255), rec(b"B", AT + 2, 2, 5)],
        bytes([0x85, 7, 0x85, 8]))),
    "name_length_255_list": seed("LIST", library=damaged(
        [rec(b"LONGNAME", AT, 2, 5, length=255)], bytes([0x85, 7]))),
    # Start beyond the end of the file: the read is short (100).
    "start_beyond_end_extract": seed("EXTRACT", "FAR", damaged(
        [rec(b"FAR", AT + 5000, 2, 5)], bytes([0x85, 7]))),
    "start_beyond_end_rebuild": seed("DEL", "NEAR", damaged(
        [rec(b"NEAR", AT, 2, 5), rec(b"FAR", AT + 5000, 2, 5)],
        bytes([0x85, 7]))),
    "start_negative": seed("EXTRACT", "NEG", damaged(
        [rec(b"NEG", -1, 2, 5)], bytes([0x85, 7]))),
    # Clen 65535: longer than the work buffer, copied in two pieces.
    "clen_65535_rebuild": seed("DEL", "X", damaged(
        [rec(b"X", AT, 2, 5), rec(b"BIG", AT + 2, 65535, 65023)],
        bytes([0x85, 7]) + BIG)),
    "clen_65535_extract": seed("EXTRACT", "BIG", damaged(
        [rec(b"BIG", AT, 65535, 65023)], BIG)),
    "clen_65535_cut_file": seed("DEL", "X", damaged(
        [rec(b"X", AT, 2, 5), rec(b"BIG", AT + 2, 65535, 65023)],
        bytes([0x85, 7]) + BIG[:40000])),
    "rlen_0_extract": seed("EXTRACT", "ZERO", damaged(
        [rec(b"ZERO", AT, 4, 0)], bytes([0x83, 1, 0x82, 2]))),
    "stream_cut_in_block": seed("EXTRACT", "CUT", damaged(
        [rec(b"CUT", AT, len(CUT), 100)], CUT)),
    "stream_longer_than_rlen": seed("EXTRACT", "LONG", damaged(
        [rec(b"LONG", AT, len(TOO_LONG), 10)], TOO_LONG)),
    "duplicate_names_del": seed("DEL", "TWIN", damaged(
        [rec(b"TWIN", AT, 2, 5), rec(b"TWIN", AT + 2, 2, 5)],
        bytes([0x85, 7, 0x85, 8]))),
    "gap_in_slots_add": seed("ADD", "NEW", damaged(
        [rec(b"A", AT, 2, 5), rec(b"", 0, 0, 0), rec(b"C", AT + 2, 2, 5)],
        bytes([0x85, 7, 0x85, 8]))),
}


def check(folder):
    """The differences between SEEDS and the files of `folder`."""
    present = set(os.listdir(folder)) if os.path.isdir(folder) else set()
    problems = ["%s is missing" % name for name in sorted(set(SEEDS) -
                                                          present)]
    problems += ["%s is not a seed this script writes" % name
                 for name in sorted(present - set(SEEDS))]
    for name in sorted(present & set(SEEDS)):
        with open(os.path.join(folder, name), "rb") as f:
            if f.read() != SEEDS[name]:
                problems.append("%s holds other bytes" % name)
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folder", nargs="?",
                        default=os.path.join(here, "corpus", "library"))
    parser.add_argument("--check", action="store_true",
                        help="compare the folder with the seeds instead")
    options = parser.parse_args()
    out = os.path.normpath(options.folder)
    if options.check:
        problems = check(out)
        for problem in problems:
            print("%s: %s" % (out, problem))
        print("%d seeds in %s: %s" % (len(SEEDS), out,
                                      "BROKEN" if problems else "current"))
        return 1 if problems else 0
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(SEEDS), out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
