#!/usr/bin/env python3
"""The guide's table of how many frames fit, kept equal to what the plug-in's
sizing code computes (frames_that_fit prints it).

Usage: update_guide.py --program PATH/frames_that_fit [--guide docs/guide.ja.md] [--update]

Without --update: exits 1, showing the difference, when the guide's table is
not the program's output. With --update: writes the program's output into the
guide between the two marker lines.
"""

import argparse
import difflib
import os
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GUIDE = os.path.join(ROOT, "docs", "guide.ja.md")

BEGIN = "<!-- frames-that-fit: begin (written by tools/frames_that_fit/update_guide.py --update) -->"
END = "<!-- frames-that-fit: end -->"
MARKERS = (BEGIN, END)


class TableError(Exception):
    pass


def program_table(program):
    """The table as the program prints it, one string per line."""
    try:
        result = subprocess.run([program], check=True, stdout=subprocess.PIPE)
    except (OSError, subprocess.CalledProcessError) as error:
        raise TableError("the table program %s did not run: %s" % (program, error))
    return result.stdout.decode("utf-8").splitlines()


def table_span(lines):
    """(first, end) indices of the lines between the markers."""
    begins = [i for i, line in enumerate(lines) if line.strip() == BEGIN]
    ends = [i for i, line in enumerate(lines) if line.strip() == END]
    if len(begins) != 1 or len(ends) != 1 or begins[0] > ends[0]:
        raise TableError("the guide must hold the table between one line %r and one line %r (found %d and %d)"
                         % (BEGIN, END, len(begins), len(ends)))
    return begins[0] + 1, ends[0]


def differences(guide_lines, table, name="the guide"):
    """Lines of a diff from the guide's table to the program's, empty when they agree."""
    first, end = table_span(guide_lines)
    return list(difflib.unified_diff(guide_lines[first:end], table, "%s (table)" % name, "frames_that_fit",
                                     lineterm=""))


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the frames_that_fit program of the build")
    parser.add_argument("--guide", default=GUIDE)
    parser.add_argument("--update", action="store_true", help="write the program's table into the guide")
    args = parser.parse_args(argv)
    try:
        table = program_table(args.program)
        lines = read_lines(args.guide)
        diff = differences(lines, table, args.guide)
        if not diff:
            print("update_guide: the table in %s is the sizing code's" % args.guide)
            return 0
        if not args.update:
            print("\n".join(diff))
            print("update_guide: the table in %s differs from the sizing code's; "
                  "tools/frames_that_fit/update_guide.py --update writes it" % args.guide)
            return 1
        first, end = table_span(lines)
        lines[first:end] = table
        with open(args.guide, "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(lines) + "\n")
        print("update_guide: wrote the sizing code's table into %s" % args.guide)
        return 0
    except (OSError, UnicodeDecodeError, TableError) as error:
        print("update_guide: %s" % error)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
