#!/usr/bin/env python3
"""The import check must catch what it is there for: each case below damages a
copy of the DLL, of a document or of the table the way a change can go wrong,
and check_imports.py must fail on it, at the line that names the fault.

Usage: check_imports_detects_faults.py PATH/tavelin.dll
"""

import contextlib
import io
import os
import struct
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_imports  # noqa: E402
import pe  # noqa: E402

# An import the product has, whose name is longer than any put in its place.
VICTIM = ("KERNEL32.dll", "InitializeCriticalSection")
SOUND = ("WINMM.DLL", "waveOutWrite")


def import_offsets(image):
    """{(DLL, function): (file offset of its name, file offset of its lookup
    entry)}, and {DLL: file offset of its name}."""
    rva, _ = image.directory(pe.DIR_IMPORT)
    functions, dlls = {}, {}
    size = image.pointer_size
    for i in range(len(image.imported_dlls())):
        lookup_rva, _, _, name_rva, address_rva = struct.unpack("<IIIII", image.read(rva + 20 * i, 20))
        dll = image.cstring(name_rva).decode("latin-1")
        dlls[dll] = image.file_offset(name_rva)
        at = lookup_rva or address_rva
        for j in range(65536):
            thunk = image.pointer(at + size * j)
            if not thunk:
                break
            if thunk >> (8 * size - 1):
                continue  # by ordinal: no name
            hint_rva = thunk & 0x7FFFFFFF
            name = image.cstring(hint_rva + 2).decode("latin-1")
            functions[(dll, name)] = (image.file_offset(hint_rva + 2), image.file_offset(at + size * j))
    return functions, dlls


def patch(data, offset, new):
    out = bytearray(data)
    out[offset:offset + len(new)] = new
    return bytes(out)


def rename(data, offset, old, new):
    """The NUL-terminated name old at offset, replaced by new (no longer)."""
    assert len(new) <= len(old)
    return patch(data, offset, new.encode().ljust(len(old), b"\0"))


def header_versions(data, os_version, subsystem):
    """The optional header's OS and subsystem versions replaced."""
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    data = patch(data, optional + 40, struct.pack("<HH", *os_version))
    return patch(data, optional + 48, struct.pack("<HH", *subsystem))


def run_check(folder, data, **tables):
    """check_imports on these bytes, with the tables given: (exit code, text)."""
    path = os.path.join(folder, "tavelin.dll")
    with open(path, "wb") as f:
        f.write(data)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        code = check_imports.check(path, **tables)
    return code, out.getvalue()


def documents_with(folder, label, old, new):
    """The documents, the one labelled label copied with old replaced by new."""
    documents = []
    for name, path, pattern, part in check_imports.DOCUMENTS:
        if name == label:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            assert old in text, "%s no longer holds %r" % (path, old)
            path = os.path.join(folder, os.path.basename(path))
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace(old, new))
        documents.append((name, path, pattern, part))
    return documents


def main(argv):
    if len(argv) != 2:
        print("usage: check_imports_detects_faults.py PATH/tavelin.dll")
        return 2
    with open(argv[1], "rb") as f:
        original = f.read()
    image = pe.PeFile(original)
    functions, dlls = import_offsets(image)
    name_at, lookup_at = functions[VICTIM]
    vista = ("KERNEL32.dll", "GetTickCount64", "Vista", "a test's row")
    guide, readme, readme_ja = (label for label, _, _, _ in check_imports.DOCUMENTS)
    floor = check_imports.windows_name(tuple(image.os_version))
    ordinal = struct.pack("<Q" if image.is_pe32_plus else "<I", (1 << (8 * image.pointer_size - 1)) | 17)

    with tempfile.TemporaryDirectory() as folder:
        code, text = run_check(folder, original)
        if code != 0:
            print(text)
            print("FAIL the product itself does not pass check_imports.py; nothing to damage")
            return 1
        cases = [
            # (what, the DLL's bytes, the tables changed, text expected in a failed line)
            ("an import no row lists", rename(original, name_at, VICTIM[1], "SuspendThread"), {},
             "SuspendThread: imported, yet no row"),
            ("an import by ordinal", patch(original, functions[SOUND][1], ordinal), {}, "#17: imported"),
            ("a function from another DLL", rename(original, dlls[SOUND[0]], SOUND[0], "WINMX.DLL"), {},
             "WINMX.DLL waveOutWrite"),
            ("the timer imported instead of looked up",
             rename(original, name_at, VICTIM[1], "CreateWaitableTimerExW"), {}, "looked up at run time: "),
            ("a listed import newer than the header's Windows", rename(original, name_at, VICTIM[1], vista[1]),
             {"rows": check_imports.IMPORTS + [vista]}, "newer than the Windows %s" % floor),
            ("a row whose import is gone", original, {"rows": check_imports.IMPORTS + [vista]},
             "GetTickCount64: listed, yet not imported"),
            ("a row naming no known Windows", original,
             {"rows": check_imports.IMPORTS[:-1] + [check_imports.IMPORTS[-1][:2] + ("Windows 98", "")]},
             "every row names a Windows"),
            ("the header declaring Windows 2000", header_versions(original, (5, 0), (5, 0)), {},
             "newer than the Windows 2000"),
            ("the header declaring Windows 7, the documents not", header_versions(original, (6, 1), (6, 1)), {},
             "in README.md is the header's"),
            ("OS and subsystem versions that differ", header_versions(original, image.os_version, (4, 0)), {},
             "subsystem version agree"),
            ("a version that names no Windows", header_versions(original, (5, 7), (5, 7)), {},
             "declares a Windows"),
            ("the guide naming another Windows", original,
             {"documents": documents_with(folder, guide, "- Windows %s 以降" % floor, "- Windows 7 以降")},
             "in %s is the header's" % guide),
            ("README.md naming none", original,
             {"documents": documents_with(folder, readme, "runs on Windows %s and later" % floor, "runs on Windows")},
             "in README.md is the header's"),
            ("README.ja.md naming it twice", original,
             {"documents": documents_with(folder, readme_ja, "Windows %s 以降で動きます" % floor,
                                          "Windows %s 以降で動きます。Windows 7 以降で動きます" % floor)},
             "in README.ja.md is the header's"),
        ]
        failures = 0
        for name, damaged, tables, expected in cases:
            code, text = run_check(folder, damaged, **tables)
            failed_lines = [line for line in text.splitlines() if line.startswith("FAIL")]
            caught = code != 0 and any(expected in line for line in failed_lines)
            print("%s %s%s" % ("ok  " if caught else "FAIL", "detects: " + name,
                               "" if caught else " (exit %d; failures: %s)" % (code, failed_lines or "none")))
            failures += not caught
    print("check_imports_detects_faults: %d cases, %d not detected" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
