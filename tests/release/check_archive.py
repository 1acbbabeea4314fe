#!/usr/bin/env python3
"""Checks a release archive as a user receives it.

Usage: check_archive.py ARCHIVE_DIR PATH/dist/tavelin.dll

In ARCHIVE_DIR, the archive named after plugin/version.h (tavelin-0.03.zip):
- exactly tavelin.dll, tavelin.txt, LICENSE and SHA256SUMS, ASCII names, in
  that order, and every entry reads back intact;
- its tavelin.dll is the build's dist/tavelin.dll, byte for byte;
- tavelin.txt decodes as CP932, has CRLF line ends only, and is the release's
  conversion of docs/guide.ja.md as it is now;
- one version everywhere: the archive's name, plugin/version.h, the DLL's
  version block (fixed file info and strings) and its information string;
- SHA256SUMS lists the other three files with their digests;
- LICENSE is the MIT licence and names the maker of the information string.
Prints every check; exits 1 if any fails.
"""

import hashlib
import os
import re
import sys
import zipfile

sys.dont_write_bytecode = True  # keep the source tree clean
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "release"))
sys.path.insert(0, os.path.join(ROOT, "tests", "product"))
import make_release as release  # noqa: E402
from check_product import Report  # noqa: E402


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
    lines = release.read_text_lines(os.path.join(ROOT, release.GUIDE_SOURCE))
    converted, problems = release.guide_to_cp932(lines, release.GUIDE_SOURCE)
    report.check(not problems and text == converted, "tavelin.txt is docs/guide.ja.md as the release converts it",
                 "; ".join(problems) or ("" if text == converted else "the archive's guide is out of date"))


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
        versions = release.dll_versions(entries[release.DLL], header["name"])
        problems = release.version_problems(header, versions, "the archive's tavelin.dll")
        report.check(not problems, "the archive's name, plugin/version.h, the DLL's version block and its "
                     "information string all say %s" % header["text"], "; ".join(problems))

    check_sums(report, entries)
    licence = entries.get(release.LICENSE, b"").decode("utf-8", "replace")
    problems = release.license_problems(licence, header["maker"], "LICENSE")
    report.check(not problems, "LICENSE is the MIT licence of %s" % header["maker"], "; ".join(problems))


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
