#!/usr/bin/env python3
"""Makes the release archive tavelin-<version>.zip from a build.

Usage: make_release.py [--root DIR] [--dll PATH] [--out-dir DIR] [--table-program PATH]

The archive holds, in this order:
  tavelin.dll  the build's DLL, byte for byte;
  tavelin.txt  docs/guide.ja.md as CP932 (Shift_JIS) text with CRLF line ends,
               for the text editor of a Japanese Windows;
  LICENSE      the repository's licence, with CRLF line ends;
  SHA256SUMS   "<hex>  <name>" for the three files above, CRLF too.

Before writing anything it checks its inputs and refuses, naming every problem:
a guide character that CP932 cannot hold exactly (line, column and character),
a menu caption of resources/tavelin.rc that the guide does not name, a
frames-that-fit table that is not the sizing code's, a version that differs
between plugin/version.h, the DLL's version block and its information string,
a licence that does not name the maker, a missing file. The archive is written
under a temporary name and renamed only when it is complete. Entries carry one
fixed date (SOURCE_DATE_EPOCH, else the DLL's link time), so two releases of
the same build are identical.
"""

import argparse
import hashlib
import io
import os
import re
import struct
import sys
import tempfile
import time
import unicodedata
import zipfile

sys.dont_write_bytecode = True  # keep the source tree clean
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "product"))
sys.path.insert(0, os.path.join(ROOT, "tools", "frames_that_fit"))
import pe  # noqa: E402
import update_guide  # noqa: E402

DLL, GUIDE, LICENSE, SUMS = "tavelin.dll", "tavelin.txt", "LICENSE", "SHA256SUMS"
ARCHIVE_FILES = (DLL, GUIDE, LICENSE, SUMS)
VERSION_HEADER = os.path.join("plugin", "version.h")
GUIDE_SOURCE = os.path.join("docs", "guide.ja.md")
RESOURCE_SCRIPT = os.path.join("resources", "tavelin.rc")
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
ZIP_EPOCH = 315532800  # 1980-01-01, the earliest date a zip entry can carry


class ReleaseError(Exception):
    pass


# --- plugin/version.h ----------------------------------------------------------------------------------

def read_version_header(path):
    """The version and names defined in plugin/version.h."""
    with open(path, encoding="utf-8") as f:
        text = f.read()

    def define(name, pattern):
        found = re.search(r"^#define\s+%s\s+%s\s*$" % (name, pattern), text, re.M)
        if not found:
            raise ReleaseError("%s: no #define %s" % (path, name))
        return found.group(1)

    return {
        "text": define("TAVELIN_VERSION_TEXT", r'"([^"]*)"'),
        "major": int(define("TAVELIN_VERSION_MAJOR", r"(\d+)")),
        "minor": int(define("TAVELIN_VERSION_MINOR", r"(\d+)")),
        "name": define("TAVELIN_DISPLAY_NAME", r'"([^"]*)"'),
        "maker": define("TAVELIN_MAKER", r'"([^"]*)"'),
    }


def header_problems(header, where):
    # The version text is major.minor with two digits: 0.03 is 0, 3 in the version block's numbers.
    expected = "%d.%02d" % (header["major"], header["minor"])
    if header["text"] != expected:
        return ["%s: TAVELIN_VERSION_TEXT is %r, but TAVELIN_VERSION_MAJOR %d and TAVELIN_VERSION_MINOR %d "
                "make %r" % (where, header["text"], header["major"], header["minor"], expected)]
    return []


# --- the DLL -----------------------------------------------------------------------------------------------

def _align4(at):
    return (at + 3) & ~3


def _utf16z(data, at, end):
    stop = at
    while stop + 1 < end and data[stop:stop + 2] != b"\0\0":
        stop += 2
    if stop + 1 >= end:
        raise pe.PeError("version block: a key runs past its node")
    return data[at:stop].decode("utf-16-le"), stop + 2


def _version_nodes(data, at, end):
    """(key, type, value bytes, children start, node end) of the nodes between at and end."""
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        if length < 6 or at + length > end:
            raise pe.PeError("version block: a node of %d bytes at %d does not fit" % (length, at))
        key, after_key = _utf16z(data, at + 6, at + length)
        value_at = _align4(after_key)
        value_size = 2 * value_length if kind == 1 else value_length  # text values count UTF-16 units
        yield key, kind, data[value_at:value_at + value_size], _align4(value_at + value_size), at + length
        at = _align4(at + length)


def dll_versions(data, display_name):
    """What the DLL says about its version: the fixed file info's file and product
    versions as (major, minor, build, revision), the version block's strings, and
    every (version, maker) of an information string "<name> version V by M"."""
    image = pe.PeFile(data)
    blocks = [r for r in image.resources() if r.type == pe.RT_VERSION]
    if len(blocks) != 1:
        raise pe.PeError("%d version blocks instead of one" % len(blocks))
    block = image.resource_data(blocks[0])
    key, _, fixed, children, end = next(_version_nodes(block, 0, len(block)))
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or struct.unpack_from("<I", fixed, 0)[0] != FIXED_FILE_INFO_SIGNATURE:
        raise pe.PeError("the version block does not start with VS_VERSION_INFO and its fixed file info")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", fixed, 8)

    strings = {}

    def walk(at, stop):
        for key, kind, value, child_at, node_end in _version_nodes(block, at, stop):
            if kind == 1 and value:
                strings[key] = value.decode("utf-16-le").rstrip("\0")
            walk(child_at, node_end)

    walk(children, end)
    informations = re.findall(rb"%s version ([\x20-\x7e]*?) by ([\x20-\x7e]*?)\0" % re.escape(display_name.encode()),
                              data)
    return {
        "file": (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
        "product": (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF),
        "strings": strings,
        "informations": [(v.decode(), m.decode()) for v, m in informations],
    }


def version_problems(header, dll, where):
    """Where the DLL's version disagrees with plugin/version.h."""
    problems = []
    text, numbers = header["text"], (header["major"], header["minor"], 0, 0)
    for field, label in (("file", "FILEVERSION"), ("product", "PRODUCTVERSION")):
        if dll[field] != numbers:
            problems.append("%s: the version block's fixed file info has %s %s, plugin/version.h says %s (%s)"
                            % (where, label, ".".join(map(str, dll[field])), ".".join(map(str, numbers)), text))
    for key in ("FileVersion", "ProductVersion"):
        value = dll["strings"].get(key)
        if value != text:
            problems.append("%s: the version block's %s string is %r, plugin/version.h says %r"
                            % (where, key, value, text))
    informations = dll["informations"]
    expected = (text, header["maker"])
    if informations != [expected]:
        found = ", ".join("%r" % ("%s version %s by %s" % (header["name"], v, m)) for v, m in informations) or "none"
        problems.append("%s: the information string should be %r; found %s"
                        % (where, "%s version %s by %s" % (header["name"], text, header["maker"]), found))
    return problems


# --- the guide ------------------------------------------------------------------------------------------

def read_text_lines(path):
    """The lines of a UTF-8 text file; a decoding error names its line."""
    with open(path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        line = raw[:error.start].count(b"\n") + 1
        raise ReleaseError("%s:%d: not UTF-8 (byte 0x%02x)" % (path, line, raw[error.start]))
    return text.replace("\r\n", "\n").replace("\r", "\n").split("\n")


def guide_to_cp932(lines, where):
    """(CP932 bytes with CRLF line ends, problems). The marker lines around the
    frames-that-fit table are left out. A character is taken only when CP932
    holds it exactly: Python's codec also accepts look-alikes such as U+301C
    WAVE DASH and U+2212 MINUS SIGN, writing the bytes of U+FF5E and U+FF0D,
    which read back as those and not as what the guide says."""
    if lines and lines[-1] == "":
        lines = lines[:-1]
    problems, out = [], []
    for number, line in enumerate(lines, 1):
        if line.strip() in update_guide.MARKERS:
            continue
        encoded = bytearray()
        for column, char in enumerate(line, 1):
            name = unicodedata.name(char, "no name")
            try:
                code = char.encode("cp932")
            except UnicodeEncodeError:
                problems.append("%s:%d:%d: U+%04X %s has no code in CP932" % (where, number, column, ord(char), name))
                continue
            back = code.decode("cp932")
            if back != char:
                problems.append("%s:%d:%d: U+%04X %s is not in CP932; its bytes would read as U+%04X %s: write %s"
                                % (where, number, column, ord(char), name, ord(back),
                                   unicodedata.name(back, "no name"), back))
                continue
            encoded += code
        out.append(bytes(encoded))
    return b"".join(line + b"\r\n" for line in out), problems


def menu_captions(rc_path):
    with open(rc_path, encoding="utf-8") as f:
        return re.findall(r'^\s*(?:MENUITEM|POPUP)\s+"([^"]+)"', f.read(), re.M)


def caption_problems(lines, captions, where):
    text = "\n".join(lines)
    return ["%s does not name the menu item 「%s」 of %s" % (where, caption, RESOURCE_SCRIPT)
            for caption in dict.fromkeys(captions) if "「%s」" % caption not in text]


# --- the licence and the sums --------------------------------------------------------------------------------

def license_problems(text, maker, where):
    problems = []
    text = text.replace("\r\n", "\n")  # the archive's copy has CRLF
    if "MIT License" not in text:
        problems.append("%s is not the MIT License" % where)
    if not re.search(r"^Copyright \(c\) \d{4}(-\d{4})? %s$" % re.escape(maker), text, re.M):
        problems.append("%s has no line 'Copyright (c) <year> %s', the maker named in plugin/version.h"
                        % (where, maker))
    return problems


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def sha256sums(files):
    # CRLF like the other texts, for a text editor on Windows; sha256sum -c reads it as well.
    return "".join("%s  %s\r\n" % (hashlib.sha256(data).hexdigest(), name) for name, data in files).encode("ascii")


# --- the archive ------------------------------------------------------------------------------------------------

def entry_date(dll_data):
    """The one date of every entry: SOURCE_DATE_EPOCH, else the DLL's link time."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        seconds = int(os.environ["SOURCE_DATE_EPOCH"])
    else:
        seconds = pe.PeFile(dll_data).timestamp
    seconds = max(seconds, ZIP_EPOCH)
    return time.gmtime(seconds)[:6]


def archive_bytes(files, date):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=date)
            info.create_system = 0  # MS-DOS: no Unix owner or mode bits
            info.external_attr = 0x20  # the archive attribute, as Windows' own zip tool sets it
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)
    return buffer.getvalue()


def write_atomically(path, data):
    """Writes under a temporary name in the same folder, then renames: a reader
    never sees a part of an archive."""
    folder = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".%s." % os.path.basename(path), suffix=".part")
    umask = os.umask(0)
    os.umask(umask)
    try:
        os.chmod(temporary, 0o666 & ~umask)  # mkstemp's 0600 would keep the archive from others
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        with zipfile.ZipFile(temporary) as check:
            bad = check.testzip()
            if bad is not None:
                raise ReleaseError("%s: %s reads back damaged" % (temporary, bad))
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


# --- the release ---------------------------------------------------------------------------------------------

def relative(path, root):
    full = os.path.abspath(path)
    return os.path.relpath(full, root) if full.startswith(os.path.abspath(root) + os.sep) else path


def read_bytes(path, where, problems):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as error:
        problems.append("%s is missing or unreadable: %s" % (where, error.strerror or error))
        return None


def make_release(args):
    """Returns (archive path, [(name, bytes)]) or raises ReleaseError naming every problem."""
    root = args.root
    problems = []

    header = None
    try:
        header = read_version_header(os.path.join(root, VERSION_HEADER))
        problems += header_problems(header, VERSION_HEADER)
    except (OSError, ReleaseError) as error:
        problems.append(str(error) if isinstance(error, ReleaseError) else "%s is missing or unreadable: %s"
                        % (VERSION_HEADER, error.strerror))

    dll_where = relative(args.dll, root)
    dll = read_bytes(args.dll, dll_where, problems)
    if dll is not None and header is not None:
        try:
            problems += version_problems(header, dll_versions(dll, header["name"]), dll_where)
        except pe.PeError as error:
            problems.append("%s: cannot read its version: %s" % (dll_where, error))
            dll = None

    guide = None
    try:
        lines = read_text_lines(os.path.join(root, GUIDE_SOURCE))
        guide, encoding_problems = guide_to_cp932(lines, GUIDE_SOURCE)
        problems += encoding_problems
        problems += caption_problems(lines, menu_captions(os.path.join(root, RESOURCE_SCRIPT)), GUIDE_SOURCE)
        diff = update_guide.differences(lines, update_guide.program_table(args.table_program), GUIDE_SOURCE)
        if diff:
            problems.append("the frames-that-fit table in %s is not the sizing code's; "
                            "tools/frames_that_fit/update_guide.py --update writes it:\n%s"
                            % (GUIDE_SOURCE, "\n".join(diff)))
    except OSError as error:
        problems.append("%s is missing or unreadable: %s" % (relative(error.filename or GUIDE_SOURCE, root),
                                                             error.strerror))
    except (ReleaseError, update_guide.TableError) as error:
        problems.append(str(error))

    licence = read_bytes(os.path.join(root, LICENSE), LICENSE, problems)
    if licence is not None and header is not None:
        problems += license_problems(licence.decode("utf-8", "replace"), header["maker"], LICENSE)

    if problems:
        raise ReleaseError("\n".join(problems))

    files = [(DLL, dll), (GUIDE, guide), (LICENSE, crlf(licence))]
    files.append((SUMS, sha256sums(files)))
    path = os.path.join(args.out_dir, "tavelin-%s.zip" % header["text"])
    os.makedirs(args.out_dir, exist_ok=True)
    write_atomically(path, archive_bytes(files, entry_date(dll)))
    return path, files


def main(argv):
    parser = argparse.ArgumentParser(description="Makes the release archive tavelin-<version>.zip.")
    parser.add_argument("--root", default=ROOT, help="the source tree (default: this repository)")
    parser.add_argument("--dll", help="the DLL to ship (default: ROOT/dist/tavelin.dll)")
    parser.add_argument("--out-dir", help="where the archive goes (default: ROOT/dist)")
    parser.add_argument("--table-program", help="the build's frames_that_fit (default: ROOT/build/frames_that_fit)")
    args = parser.parse_args(argv)
    args.dll = args.dll or os.path.join(args.root, "dist", DLL)
    args.out_dir = args.out_dir or os.path.join(args.root, "dist")
    args.table_program = args.table_program or os.path.join(args.root, "build", "frames_that_fit")
    try:
        path, files = make_release(args)
    except ReleaseError as error:
        for problem in str(error).split("\n"):
            print("release: %s" % problem)
        print("release: refused; no archive written")
        return 1
    print("release: wrote %s" % path)
    for name, data in files:
        print("  %-12s %8d bytes  sha256 %s" % (name, len(data), hashlib.sha256(data).hexdigest()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
