#!/usr/bin/env python3
"""The release command and the archive check, on copies of the real inputs.

Usage: release_test.py PATH/frames_that_fit PATH/dist/tavelin.dll

- Bad input: each case damages one input (a guide character CP932 cannot hold,
  a version that disagrees, a missing file, a stale table, ...). The release
  must fail with a message that names the problem, and leave no file in its
  output folder, not even a partial archive.
- Two releases of the same inputs are identical, byte for byte.
- check_archive.py must fail, at the check that names the fault, on an archive
  damaged the way a release can go wrong.
- update_guide.py --update puts back a table that was edited by hand.
Prints every check; exits 1 if any fails.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.dont_write_bytecode = True  # keep the source tree clean
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "release"))
sys.path.insert(0, os.path.join(ROOT, "tests", "product"))
import make_release as release  # noqa: E402
from check_product import Report  # noqa: E402

MAKE_RELEASE = os.path.join(ROOT, "tools", "release", "make_release.py")
CHECK_ARCHIVE = os.path.join(ROOT, "tests", "release", "check_archive.py")
UPDATE_GUIDE = os.path.join(ROOT, "tools", "frames_that_fit", "update_guide.py")
INPUTS = (release.VERSION_HEADER, release.GUIDE_SOURCE, release.LICENSE, release.RESOURCE_SCRIPT)
HEADER = release.read_version_header(os.path.join(ROOT, release.VERSION_HEADER))
VERSION = HEADER["text"]
AHEAD = "%d.%02d" % (HEADER["major"], HEADER["minor"] + 1)  # a version the DLL does not have
ARCHIVE = "tavelin-%s.zip" % VERSION


def information(version):
    return "%s version %s by %s" % (HEADER["name"], version, HEADER["maker"])


GOOD_INFORMATION, AHEAD_INFORMATION = information(VERSION).encode(), information(AHEAD).encode()
STALE_ROW = ("| 640x480    | 1/1  | 644x484      |   0.89 MB |    4 |    71 |",
             "| 640x480    | 1/1  | 644x484      |   0.89 MB |    4 |    72 |")


def run(*command, env=None):
    result = subprocess.run([sys.executable] + list(command), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=env)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def make_tree(folder, dll):
    """A source tree with copies of the release's inputs and the DLL in dist/."""
    for name in INPUTS:
        os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
        shutil.copyfile(os.path.join(ROOT, name), os.path.join(folder, name))
    os.makedirs(os.path.join(folder, "dist"))
    shutil.copyfile(dll, os.path.join(folder, "dist", release.DLL))
    return folder


def release_in(tree, program, out):
    return run(MAKE_RELEASE, "--root", tree, "--table-program", program, "--out-dir", out)


# --- damage to the inputs --------------------------------------------------------------------------------------

def edit_text(tree, name, change):
    path = os.path.join(tree, name)
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(change(text))


def edit_bytes(tree, name, change):
    path = os.path.join(tree, name)
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(change(data))


def replace_once(old, new):
    def change(text):
        if text.count(old) != 1:
            raise AssertionError("expected one %r" % old)
        return text.replace(old, new)
    return change


def guide_line_count():
    with open(os.path.join(ROOT, release.GUIDE_SOURCE), encoding="utf-8") as f:
        return len(f.read().splitlines())


def append_to_guide(line):
    """The damage, and where the release must say it is: line and column of the '!' stand-in."""
    number = guide_line_count() + 1
    column = line.index("!") + 1
    return (lambda tree: edit_text(tree, release.GUIDE_SOURCE, lambda text: text + line.replace("!", "") + "\n"),
            "%s:%d:%d" % (release.GUIDE_SOURCE, number, column))


def patch_fixed_file_version(data):
    at = data.index(struct.pack("<I", release.FIXED_FILE_INFO_SIGNATURE))
    return data[:at + 8] + struct.pack("<I", (HEADER["major"] << 16) | (HEADER["minor"] + 1)) + data[at + 12:]


def bad_input_cases():
    wave, wave_at = append_to_guide("10!\u301c20 フレーム")
    minus, minus_at = append_to_guide("!\u22125 dB")
    dash, dash_at = append_to_guide("前!\u2014後")
    header = release.VERSION_HEADER
    numbers = "%d.%d.0.0" % (HEADER["major"], HEADER["minor"])
    ahead_numbers = "%d.%d.0.0" % (HEADER["major"], HEADER["minor"] + 1)
    return [
        ("a WAVE DASH in the guide", wave, [wave_at, "U+301C WAVE DASH", "U+FF5E FULLWIDTH TILDE"]),
        ("a MINUS SIGN in the guide", minus, [minus_at, "U+2212 MINUS SIGN", "U+FF0D FULLWIDTH HYPHEN-MINUS"]),
        ("an EM DASH in the guide", dash, [dash_at, "U+2014 EM DASH has no code in CP932"]),
        ("a guide that is not UTF-8",
         lambda t: edit_bytes(t, release.GUIDE_SOURCE, lambda d: d.replace("説明書".encode(), b"\xff", 1)),
         ["%s:1: not UTF-8" % release.GUIDE_SOURCE]),
        ("a guide without a menu caption",
         lambda t: edit_text(t, release.GUIDE_SOURCE, lambda s: s.replace("「繰り返し」", "「ループ」")),
         ["does not name the menu item 「繰り返し」"]),
        ("a table edited by hand", lambda t: edit_text(t, release.GUIDE_SOURCE, replace_once(*STALE_ROW)),
         ["frames-that-fit table in docs/guide.ja.md is not the sizing code's", "update_guide.py --update",
          "+" + STALE_ROW[0]]),
        ("version.h a version ahead of the DLL",
         lambda t: edit_text(t, header, lambda s: s.replace('"%s"' % VERSION, '"%s"' % AHEAD).replace(
             "MINOR %d" % HEADER["minor"], "MINOR %d" % (HEADER["minor"] + 1))),
         ["FileVersion string is '%s', plugin/version.h says '%s'" % (VERSION, AHEAD),
          "ProductVersion string is '%s'" % VERSION, "FILEVERSION %s" % numbers,
          "information string should be '%s'" % information(AHEAD)]),
        ("version.h's text not its numbers", lambda t: edit_text(t, header, replace_once('"%s"' % VERSION, '"x%s"' % VERSION)),
         ["TAVELIN_VERSION_TEXT is 'x%s', but TAVELIN_VERSION_MAJOR" % VERSION]),
        ("the DLL's fixed file info", lambda t: edit_bytes(t, "dist/tavelin.dll", patch_fixed_file_version),
         ["fixed file info has FILEVERSION %s, plugin/version.h says %s" % (ahead_numbers, numbers)]),
        ("the DLL's information string",
         lambda t: edit_bytes(t, "dist/tavelin.dll", lambda d: d.replace(GOOD_INFORMATION, AHEAD_INFORMATION)),
         ["information string should be '%s'; found '%s'" % (information(VERSION), information(AHEAD))]),
        ("no DLL", lambda t: os.remove(os.path.join(t, "dist", release.DLL)), ["dist/tavelin.dll is missing"]),
        ("no guide", lambda t: os.remove(os.path.join(t, release.GUIDE_SOURCE)), ["docs/guide.ja.md is missing"]),
        ("no licence", lambda t: os.remove(os.path.join(t, release.LICENSE)), ["LICENSE is missing"]),
        ("a licence of another maker",
         lambda t: edit_text(t, release.LICENSE, replace_once(HEADER["maker"], "Someone")),
         ["no line 'Copyright (c) <year> %s'" % HEADER["maker"]]),
    ]


def check_bad_inputs(report, program, dll, scratch):
    for what, damage, expected in bad_input_cases():
        tree = make_tree(tempfile.mkdtemp(dir=scratch), dll)
        damage(tree)
        out = os.path.join(tree, "out")
        os.makedirs(out)
        code, text = release_in(tree, program, out)
        missing = [e for e in expected if e not in text]
        report.check(code == 1 and "release: refused; no archive written" in text and not missing,
                     "the release refuses %s, naming it" % what,
                     "exit %d, not said: %r\n%s" % (code, missing, text) if code != 1 or missing else "")
        report.check(os.listdir(out) == [], "  and leaves nothing in its output folder", repr(os.listdir(out)))


# --- the archive ------------------------------------------------------------------------------------------

def check_reproducible(report, program, dll, scratch):
    """Returns the folder of a good archive."""
    tree = make_tree(tempfile.mkdtemp(dir=scratch), dll)
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    archives = []
    for attempt in ("first", "second"):
        out = os.path.join(tree, attempt)
        code, text = run(MAKE_RELEASE, "--root", tree, "--table-program", program, "--out-dir", out, env=env)
        report.check(code == 0, "the %s release of the same build succeeds" % attempt, text if code else "")
        with open(os.path.join(out, ARCHIVE), "rb") as f:
            archives.append(f.read())
    report.check(archives[0] == archives[1], "two releases of the same build are identical")
    with zipfile.ZipFile(os.path.join(tree, "first", ARCHIVE)) as archive:
        dates = {info.date_time for info in archive.infolist()}
    with open(dll, "rb") as f:
        link_time = time.gmtime(release.pe.PeFile(f.read()).timestamp)[:6]
    link_time = link_time[:5] + (link_time[5] - link_time[5] % 2,)  # a zip entry's time counts in 2 seconds
    report.check(dates == {link_time}, "every entry is dated at the DLL's link time, not at the clock's",
                 repr(sorted(dates)))
    return os.path.join(tree, "first")


def rewrite(folder, name, change):
    """A copy of the good archive, its entries changed, under the given name."""
    with zipfile.ZipFile(os.path.join(folder, ARCHIVE)) as archive:
        entries = [(info.filename, archive.read(info)) for info in archive.infolist()]
        date = archive.infolist()[0].date_time
    target = tempfile.mkdtemp(dir=os.path.dirname(folder))
    with open(os.path.join(target, name), "wb") as f:
        f.write(release.archive_bytes(change(entries), date))
    return target


def changed(name, change, resum=False):
    def apply(entries):
        out = [(n, change(d) if n == name else d) for n, d in entries]
        if resum:  # digests that follow the damage, so that only the check aimed at it can fail
            out = [e for e in out if e[0] != release.SUMS]
            out.append((release.SUMS, release.sha256sums(out)))
        return out
    return apply


def check_archive_check(report, good, dll):
    code, text = run(CHECK_ARCHIVE, good, dll)
    report.check(code == 0, "check_archive passes the release's archive", text if code else "")
    flipped = lambda d: d[:200] + bytes([d[200] ^ 1]) + d[201:]  # noqa: E731
    cases = [
        ("an extra file", ARCHIVE, lambda e: e + [("readme.txt", b"x")], "the archive holds exactly"),
        ("a DLL other than the build's", ARCHIVE, changed(release.DLL, flipped, resum=True),
         "its tavelin.dll is"),
        ("a guide with a lone LF", ARCHIVE, changed(release.GUIDE, lambda d: d + b"\n", resum=True),
         "tavelin.txt has CRLF line ends only"),
        ("a guide in UTF-8", ARCHIVE,
         changed(release.GUIDE, lambda d: d.decode("cp932").encode("utf-8"), resum=True),
         "tavelin.txt decodes as CP932"),
        ("a wrong digest", ARCHIVE, changed(release.SUMS, lambda d: d.replace(b"a", b"b", 1)),
         "SHA256SUMS has the digest of"),
        ("another version in the DLL", ARCHIVE,
         changed(release.DLL, lambda d: d.replace(GOOD_INFORMATION, AHEAD_INFORMATION), resum=True),
         "the DLL's information string names version"),
        ("another version in the name", "tavelin-%s.zip" % AHEAD, lambda e: e, "the archive is named " + ARCHIVE),
    ]
    for what, name, change, failing in cases:
        code, text = run(CHECK_ARCHIVE, rewrite(good, name, change), dll)
        report.check(code == 1 and ("FAIL " + failing) in text, "check_archive fails on %s" % what,
                     "" if code == 1 and ("FAIL " + failing) in text else text)


def check_update(report, program, scratch):
    guide = os.path.join(scratch, "guide.ja.md")
    shutil.copyfile(os.path.join(ROOT, release.GUIDE_SOURCE), guide)
    with open(guide, encoding="utf-8") as f:
        original = f.read()
    with open(guide, "w", encoding="utf-8") as f:
        f.write(replace_once(*STALE_ROW)(original))
    code, _ = run(UPDATE_GUIDE, "--program", program, "--guide", guide)
    report.check(code == 1, "update_guide finds a table edited by hand")
    code, text = run(UPDATE_GUIDE, "--program", program, "--guide", guide, "--update")
    with open(guide, encoding="utf-8") as f:
        report.check(code == 0 and f.read() == original, "update_guide --update puts the sizing code's table back",
                     text)


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    program, dll = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    report = Report()
    with tempfile.TemporaryDirectory() as scratch:
        check_bad_inputs(report, program, dll, scratch)
        good = check_reproducible(report, program, dll, scratch)
        check_archive_check(report, good, dll)
        check_update(report, program, scratch)
    print("release_test: %d checks, %d failed" % (report.checks, report.failures))
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
