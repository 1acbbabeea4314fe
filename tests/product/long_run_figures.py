#!/usr/bin/env python3
"""The product in the stand-in host in the 32-bit run, with a limit of 2500 MB
at 640 x 480 on a project of 3000 frames: its log must show the information
box's 2500.00 MB and a run of 2803 frames, all of them loaded. Skipped (77)
when the 32-bit run left no log (TAVELIN_SKIP_GUEST32)."""
import os
import re
import sys

path = sys.argv[1]
if os.environ.get("TAVELIN_SKIP_GUEST32"):
    print("the 32-bit run is skipped (TAVELIN_SKIP_GUEST32)")
    sys.exit(77)
try:
    log = open(path, encoding="utf-8", errors="replace").read()
except FileNotFoundError:
    print(f"no log {path}: the 32-bit run was skipped")
    sys.exit(77)
wanted = {
    "the information box's picture memory": r"映像メモリ 2500\.00 MB",
    "the information box's run": r"プレビュー 2803 フレーム",
    "every frame loaded": r"loaded 2803 frames in \d+ ms",
}
missing = [what for what, pattern in wanted.items() if not re.search(pattern, log)]
for what in missing:
    print(f"{path}: no sign of {what}")
sys.exit(1 if missing else 0)
