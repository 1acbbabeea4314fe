#!/usr/bin/env python3
"""Checks that the plug-in's own 32-bit code does no x87 arithmetic.

Usage: x87_free.py OBJDUMP OBJECT_LIST

On the x87 unit a double's arithmetic rounds to whatever precision the calling
thread left the unit at (53 bits from some compilers, 64 from others), so the
figures would depend on the host. The product is built to do its double
arithmetic in SSE2 registers. What may remain on the x87 unit is exact in any
precision: loads and stores (the 32-bit calling convention returns a double
in st(0)), conversions to and from 64-bit integers, compares, and the control
word around them.

Disassembles every object of the product's own code, as the 32-bit build
lists them in OBJECT_LIST (the statically linked runtime is not ours), and
fails, naming the function, on any x87 arithmetic instruction. First it makes sure that it would see one, on a function
compiled for the x87 unit on purpose. Exits 1 if any check fails.
"""

import os
import re
import subprocess
import sys
import tempfile

ARITHMETIC = re.compile(
    r"^f(?:i?(?:add|sub|subr|mul|div|divr)[a-z]?p?|sqrt|prem1?|rndint|scale|sin|cos|sincos|ptan|patan|2xm1|"
    r"yl2x|yl2xp1|xtract)$")


def x87_arithmetic(objdump, path):
    """(function, instruction) for every x87 arithmetic instruction in the object."""
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True, capture_output=True,
                             text=True).stdout
    found, function = [], "?"
    for line in listing.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if head:
            function = head.group(1)
            continue
        parts = line.split("\t")
        if len(parts) >= 2 and ":" in parts[0]:
            mnemonic = parts[1].split()[0] if parts[1].split() else ""
            if ARITHMETIC.match(mnemonic):
                found.append((function, parts[1].strip()))
    return found


def sees_x87(objdump):
    """Whether the check finds the multiply of a function built for the x87 unit."""
    compiler = objdump.replace("objdump", "g++-posix")
    with tempfile.TemporaryDirectory() as work:
        source, obj = os.path.join(work, "x87.cpp"), os.path.join(work, "x87.o")
        with open(source, "w") as f:
            f.write("double Scaled(double a, double b) { return a * b; }\n")
        subprocess.run([compiler, "-O2", "-mfpmath=387", "-c", source, "-o", obj], check=True)
        return any("Scaled" in function for function, _ in x87_arithmetic(objdump, obj))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    objdump, listing = sys.argv[1], sys.argv[2]
    failures = 0
    seen = sees_x87(objdump)
    print("%s  the check sees x87 arithmetic where there is some" % ("ok  " if seen else "FAIL"))
    failures += not seen
    with open(listing) as f:
        objects = [line.strip() for line in f if line.strip().endswith(".obj")]
    print("%s  %d objects of the plug-in's own code" % ("ok  " if objects else "FAIL", len(objects)))
    failures += not objects
    for path in objects:
        found = x87_arithmetic(objdump, path)
        name = os.path.relpath(path, os.path.dirname(os.path.dirname(listing)))
        print("ok    %s: no x87 arithmetic" % name if not found else "FAIL  %s: x87 arithmetic" % name)
        for function, instruction in found:
            print("        %s: %s" % (function, instruction))
        failures += bool(found)
    print("%d objects, %d failed" % (len(objects), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
