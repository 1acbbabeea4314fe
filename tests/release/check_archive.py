#!/usr/bin/env python3
"""Checks a release archive as a user receives it.

Usage: check_archive.py ARCHIVE_DIR PATH/dist/tavelin.dll

In ARCHIVE_DIR, the archive named after plugin/version.h (tavelin-0.03.zip):
- exactly tavelin.dll, tavelin.txt, LICENSE and SHA256SUMS, ASCII names, in
  that order, and every entry reads back intact;
- its tavelin.dll is the build's dist/tavelin.dll, byte for byte;
- tavelin.txt decodes as CP932, has CRLF line ends only, and reads back as
  docs/guide.ja.md as it is now (without the table's two marker lines);
- one version everywhere: the archive's name, plugin/version.h, the DLL's
  version block (fixed file info and strings) and its information string;
- SHA256SUMS lists the other three files with their digests;
- LICENSE is the MIT licence and names the maker of the information string.
Prints every check; exits 1 if any fails.
"""

import hashlib
import os
import re
import struct
import sys
import zipfile

sys.dont_write_bytecode = True  # keep the source tree clean
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "release"))
sys.path.insert(0, os.path.join(ROOT, "tests", "product"))
import make_release as release  # noqa: E402  (names and the version header only)
import pe  # noqa: E402
from check_product import Report  # noqa: E402
from check_resources import version_strings  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "tools", "frames_that_fit"))
from update_guide import MARKERS  # noqa: E402

# Read here on its own, not with the release's code, so that a fault there
# cannot pass both.
FIXED_FILE_INFO = struct.pack("<I", 0xFEEF04BD)


def lone_line_ends(data):
    """Offsets of LF without CR before it and of CR without LF after it. CP932's
    second bytes never take these values, so a byte scan is exact."""
    return [m.start() for m in re.finditer(rb"(?<!\r)\n|\r(?!\n)", data)]


def check_guide(report, text):
    try:
        text.decode("cp932")
        decoded = True
    except UnicodeDecodeError as error:
        decoded = False
        report.check(False, "tavelin.txt decodes as CP932", str(error))
    if decoded:
        report.check(True, "tavelin.txt decodes as CP932")
    lone = lone_line_ends(text)
    report.check(not lone and text.endswith(b"\r\n"), "tavelin.txt has CRLF line ends only",
                 "lone CR or LF at byte %s" % ", ".join(map(str, lone[:5])) if lone else "")
    if not decoded:
        return
    with open(os.path.join(ROOT, release.GUIDE_SOURCE), encoding="utf-8") as f:
        source = [line for line in f.read().splitlines() if line.strip() not in MARKERS]
    shipped = text.decode("cp932").split("\r\n")[:-1]
    differ = next((n for n, (a, b) in enumerate(zip(source, shipped), 1) if a != b), None)
    if differ is None and len(source) != len(shipped):
        differ = min(len(source), len(shipped)) + 1
    report.check(differ is None, "tavelin.txt reads back as docs/guide.ja.md",
                 "they differ from line %s on" % differ if differ else "")


def dll_version(data, display_name):
    """The DLL's fixed file and product versions (major, minor), its version
    strings, and the versions its information strings name."""
    image = pe.PeFile(data)
    blocks = [r for r in image.resources() if r.type == pe.RT_VERSION]
    block = image.resource_data(blocks[0]) if len(blocks) == 1 else b""
    at = block.find(FIXED_FILE_INFO)
    file_ms, _, product_ms, _ = struct.unpack_from("<4I", block, at + 8) if at >= 0 else (0, 0, 0, 0)
    informations = re.findall(rb"%s version ([ -~]*?) by [ -~]*?\0" % re.escape(display_name.encode()), data)
    return {"file": (file_ms >> 16, file_ms & 0xFFFF), "product": (product_ms >> 16, product_ms & 0xFFFF),
            "strings": version_strings(block), "informations": [v.decode() for v in informations]}


def check_sums(report, entries):
    listed = {}
    for line in entries.get(release.SUMS, b"").decode("ascii", "replace").splitlines():
        found = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        if not report.check(found is not None, "SHA256SUMS line %r is '<hex>  <name>'" % line):
            continue
        listed[found.group(2)] = found.group(1)
    others = [name for name in release.ARCHIVE_FILES if name != release.SUMS]
    report.check(sorted(listed) == sorted(others), "SHA256SUMS lists %s" % ", ".join(others), repr(sorted(listed)))
    for name in others:
        if name in listed and name in entries:
            actual = hashlib.sha256(entries[name]).hexdigest()
            report.check(listed[name] == actual, "SHA256SUMS has the digest of %s" % name, actual)


def check(report, archive_dir, dist_dll):
    header = release.read_version_header(os.path.join(ROOT, release.VERSION_HEADER))
    name = "tavelin-%s.zip" % header["text"]
    path = os.path.join(archive_dir, name)
    present = sorted(f for f in os.listdir(archive_dir) if f.endswith(".zip")) if os.path.isdir(archive_dir) else []
    if not report.check(os.path.isfile(path), "the archive is named %s after plugin/version.h" % name,
                        "found: %s" % (", ".join(present) or "no archive")):
        return
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        names = [info.filename for info in infos]
        report.check(names == list(release.ARCHIVE_FILES), "the archive holds exactly %s"
                     % ", ".join(release.ARCHIVE_FILES), ", ".join(names))
        report.check(all(n.isascii() for n in names), "every name in the archive is ASCII")
        report.check(archive.testzip() is None, "every entry reads back intact")
        entries = {n: archive.read(n) for n in names}

    with open(dist_dll, "rb") as f:
        dll = f.read()
    report.check(entries.get(release.DLL) == dll, "its tavelin.dll is %s byte for byte" % dist_dll)
    if release.GUIDE in entries:
        check_guide(report, entries[release.GUIDE])

    report.check(not release.header_problems(header, release.VERSION_HEADER), "plugin/version.h agrees with itself",
                 "; ".join(release.header_problems(header, release.VERSION_HEADER)))
    if release.DLL in entries:
        found = dll_version(entries[release.DLL], header["name"])
        wanted = (header["major"], header["minor"])
        report.check(found["file"] == wanted and found["product"] == wanted,
                     "the DLL's fixed file info is version %d.%d" % wanted, repr((found["file"], found["product"])))
        for key in ("FileVersion", "ProductVersion"):
            report.check(found["strings"].get(key) == header["text"],
                         "the DLL's %s is %s, as the archive's name" % (key, header["text"]),
                         repr(found["strings"].get(key)))
        report.check(found["informations"] == [header["text"]],
                     "the DLL's information string names version %s" % header["text"], repr(found["informations"]))

    check_sums(report, entries)
    licence = entries.get(release.LICENSE, b"").decode("utf-8", "replace")
    report.check(licence.startswith("MIT License") and "Permission is hereby granted, free of charge" in licence
                 and re.search(r"Copyright \(c\) \d{4} %s\b" % re.escape(header["maker"]), licence) is not None,
                 "LICENSE is the MIT licence of %s" % header["maker"])


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    report = Report()
    try:
        check(report, argv[1], argv[2])
    except (OSError, zipfile.BadZipFile, release.ReleaseError, release.pe.PeError) as error:
        report.check(False, "the archive and its inputs can be read", str(error))
    print("check_archive: %d checks, %d failed" % (report.checks, report.failures))
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
