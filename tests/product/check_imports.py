#!/usr/bin/env python3
"""Checks what the 32-bit product file imports, and the oldest Windows it states.

Usage: check_imports.py PATH/tavelin.dll

- every function that the DLL imports is a row of IMPORTS, which names the
  code that needs it; an import without a row fails and names itself, and so
  does a row whose import is gone;
- the PE header declares the oldest Windows the DLL runs on, as OS version and
  as subsystem version (the two agree); no import is newer than it. A newer
  function is looked up at run time instead (LOOKED_UP), with a fallback;
- the guide's requirements and the two READMEs name that same Windows.

Prints every check; exits 1 if any fails.
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import pe  # noqa: E402
from check_product import Report  # noqa: E402

# The Windows versions by the name the documents use, as a PE header states them.
WINDOWS = {"2000": (5, 0), "XP": (5, 1), "Vista": (6, 0), "7": (6, 1), "8": (6, 2), "8.1": (6, 3), "10": (10, 0)}

# Who needs what, in a few words.
WINDOW = "plugin/window.cpp"
DIALOGS = "plugin/dialogs_win32.cpp"
DISPLAY = "playback/display_win32.cpp"
PLATFORM = "playback/platform_win32.cpp"
LOADER = "cache/loader_thread_win32.cpp"
SOUND = "playback/sound_device_win32.cpp: the sound, streamed to the device"
FEEDER = "playback/sound_feeder_win32.cpp: the thread that feeds the sound device"
SECTION = "cache/section_memory_win32.cpp"
BACKING = "cache/page_backing_win32.cpp: a section's pages backed before the loader writes them"
PAGES = "cache/page_memory_win32.cpp"
CLIPBOARD = "plugin/clipboard_win32.cpp: the frame shown, copied to the clipboard"
START_UP = "the C run-time's start-up"
RELOCATION = "the C run-time's start-up: pseudo-relocations, a page made writable and put back"
FRAMES = "libgcc's start-up: registers the exception tables"
THREADS = "libgcc's Win32 threads: the guard of a function-local static, per-thread data of exceptions"
AT_EXIT = "the C run-time: destructors at thread and process exit"
PRINTF = "MinGW's printf behind snprintf: multibyte text, the decimal point"
CODE_PAGE = "the C run-time: finds the locale's code page"
TERMINATE = "libstdc++'s terminate handler and the start-up's relocation error: a message to stderr"
HEAP = "operator new and delete, the C run-time"
STRINGS = "memory and string functions of the code, libstdc++ and the run-time"

# Each import: the DLL, the function, the oldest Windows on which Microsoft's
# documentation lists it (its minimum supported client; for msvcrt.dll, whose
# functions the documentation gives no Windows for, the one whose msvcrt.dll
# surely has them), and the code that needs it. One row per function.
IMPORTS = [
    ("GDI32.dll", "CreatePen", "2000", DISPLAY),
    ("GDI32.dll", "CreateSolidBrush", "2000", DISPLAY),
    ("GDI32.dll", "DeleteObject", "2000", DISPLAY),
    ("GDI32.dll", "GetStockObject", "2000", DISPLAY),
    ("GDI32.dll", "LineTo", "2000", DISPLAY),
    ("GDI32.dll", "MoveToEx", "2000", DISPLAY),
    ("GDI32.dll", "Rectangle", "2000", DISPLAY),
    ("GDI32.dll", "SelectObject", "2000", DISPLAY),
    ("GDI32.dll", "SetStretchBltMode", "2000", DISPLAY),
    ("GDI32.dll", "StretchDIBits", "2000", DISPLAY),
    ("KERNEL32.dll", "AddVectoredExceptionHandler", "XP", BACKING),
    ("KERNEL32.dll", "CloseHandle", "2000", LOADER + ", " + SECTION + ", " + PLATFORM + ", " + FEEDER + "; " + THREADS),
    ("KERNEL32.dll", "CreateEventW", "2000", FEEDER + ": its stop"),
    ("KERNEL32.dll", "CreateFileMappingA", "XP", SECTION),
    ("KERNEL32.dll", "CreateSemaphoreW", "XP", THREADS),
    ("KERNEL32.dll", "DeleteCriticalSection", "XP", AT_EXIT + "; " + FEEDER),
    ("KERNEL32.dll", "EnterCriticalSection", "XP", AT_EXIT + "; " + FEEDER),
    ("KERNEL32.dll", "FreeLibrary", "XP", FRAMES + "; " + FEEDER),
    ("KERNEL32.dll", "GetCurrentThread", "2000", FEEDER + ": its priority"),
    ("KERNEL32.dll", "GetCurrentThreadId", "XP", BACKING + "; " + THREADS),
    ("KERNEL32.dll", "GetLastError", "XP", THREADS + "; " + RELOCATION),
    ("KERNEL32.dll", "GetModuleHandleA", "XP", FRAMES),
    ("KERNEL32.dll", "GetModuleHandleW", "XP", PLATFORM + ": looks up the timer; " + CODE_PAGE),
    ("KERNEL32.dll", "GetProcAddress", "XP", PLATFORM + ": looks up the timer; " + CODE_PAGE + "; " + FRAMES + "; " + FEEDER),
    ("KERNEL32.dll", "GetSystemInfo", "2000", SECTION + "; " + BACKING),
    ("KERNEL32.dll", "GlobalAlloc", "2000", CLIPBOARD),
    ("KERNEL32.dll", "GlobalFree", "2000", CLIPBOARD),
    ("KERNEL32.dll", "GlobalLock", "2000", CLIPBOARD),
    ("KERNEL32.dll", "GlobalSize", "2000", CLIPBOARD + ": what it held, copied to be put back"),
    ("KERNEL32.dll", "GlobalMemoryStatusEx", "2000", SECTION),
    ("KERNEL32.dll", "GlobalUnlock", "2000", CLIPBOARD),
    ("KERNEL32.dll", "InitializeCriticalSection", "XP", AT_EXIT + "; " + FEEDER),
    ("KERNEL32.dll", "IsDBCSLeadByteEx", "2000", PRINTF),
    ("KERNEL32.dll", "LeaveCriticalSection", "XP", AT_EXIT + "; " + FEEDER),
    ("KERNEL32.dll", "LoadLibraryA", "XP", FRAMES),
    ("KERNEL32.dll", "LoadLibraryW", "2000", FEEDER + ": the multimedia scheduler, where there is one"),
    ("KERNEL32.dll", "MapViewOfFile", "XP", PAGES),
    ("KERNEL32.dll", "MultiByteToWideChar", "2000", PRINTF),
    ("KERNEL32.dll", "QueryPerformanceCounter", "2000", PLATFORM + ": the clock"),
    ("KERNEL32.dll", "QueryPerformanceFrequency", "2000", PLATFORM + ": the clock"),
    ("KERNEL32.dll", "ReleaseSemaphore", "XP", THREADS),
    ("KERNEL32.dll", "RemoveVectoredExceptionHandler", "XP", BACKING),
    ("KERNEL32.dll", "SetEvent", "2000", FEEDER + ": its stop"),
    ("KERNEL32.dll", "SetLastError", "XP", THREADS),
    ("KERNEL32.dll", "SetThreadPriority", "2000", FEEDER + ": the priority of sound threads"),
    ("KERNEL32.dll", "SetWaitableTimer", "XP", PLATFORM + ": the wait between frames"),
    ("KERNEL32.dll", "Sleep", "XP", PLATFORM + ": the polling wait; " + START_UP + "; " + THREADS),
    ("KERNEL32.dll", "TlsAlloc", "XP", THREADS),
    ("KERNEL32.dll", "TlsFree", "XP", THREADS),
    ("KERNEL32.dll", "TlsGetValue", "XP", THREADS + "; " + AT_EXIT),
    ("KERNEL32.dll", "TlsSetValue", "XP", THREADS),
    ("KERNEL32.dll", "UnmapViewOfFile", "XP", PAGES),
    ("KERNEL32.dll", "VirtualAlloc", "XP", PAGES),
    ("KERNEL32.dll", "VirtualFree", "XP", PAGES),
    ("KERNEL32.dll", "VirtualProtect", "XP", RELOCATION),
    ("KERNEL32.dll", "VirtualQuery", "XP", RELOCATION),
    ("KERNEL32.dll", "WaitForSingleObject", "XP", LOADER + ": joins the loader; " + FEEDER + ": its turns, its end; " + THREADS),
    ("KERNEL32.dll", "WideCharToMultiByte", "2000", PRINTF),
    ("msvcrt.dll", "__mb_cur_max", "XP", PRINTF),
    ("msvcrt.dll", "_amsg_exit", "XP", START_UP),
    ("msvcrt.dll", "_beginthreadex", "XP", LOADER + "; " + FEEDER),
    ("msvcrt.dll", "_endthreadex", "XP", LOADER),
    ("msvcrt.dll", "_errno", "XP", PRINTF),
    ("msvcrt.dll", "_initterm", "XP", START_UP),
    ("msvcrt.dll", "_iob", "XP", TERMINATE),
    ("msvcrt.dll", "_lock", "XP", AT_EXIT),
    ("msvcrt.dll", "_unlock", "XP", AT_EXIT),
    ("msvcrt.dll", "abort", "XP", TERMINATE),
    ("msvcrt.dll", "atoi", "XP", CODE_PAGE),
    ("msvcrt.dll", "calloc", "XP", HEAP),
    ("msvcrt.dll", "fputc", "XP", TERMINATE),
    ("msvcrt.dll", "fputs", "XP", TERMINATE),
    ("msvcrt.dll", "free", "XP", HEAP),
    ("msvcrt.dll", "fwrite", "XP", TERMINATE),
    ("msvcrt.dll", "localeconv", "XP", PRINTF),
    ("msvcrt.dll", "malloc", "XP", HEAP),
    ("msvcrt.dll", "memcpy", "XP", STRINGS),
    ("msvcrt.dll", "memmove", "XP", "plugin/clipboard_win32.cpp: a copied frame's rows, padded in place"),
    ("msvcrt.dll", "memset", "XP", STRINGS),
    ("msvcrt.dll", "realloc", "XP", HEAP),
    ("msvcrt.dll", "setlocale", "XP", CODE_PAGE),
    ("msvcrt.dll", "strchr", "XP", CODE_PAGE),
    ("msvcrt.dll", "strcmp", "XP", STRINGS),
    ("msvcrt.dll", "strerror", "XP", PRINTF),
    ("msvcrt.dll", "strlen", "XP", STRINGS),
    ("msvcrt.dll", "strncmp", "XP", STRINGS),
    ("msvcrt.dll", "vfprintf", "XP", TERMINATE),
    ("msvcrt.dll", "wcslen", "XP", PRINTF),
    ("USER32.dll", "AdjustWindowRectEx", "2000", DISPLAY),
    ("USER32.dll", "CallNextHookEx", "2000", WINDOW + ": the drag cursor, set after the host's own WM_SETCURSOR handling"),
    ("USER32.dll", "CheckMenuRadioItem", "2000", WINDOW),
    ("USER32.dll", "CloseClipboard", "2000", CLIPBOARD),
    ("USER32.dll", "CreateWindowExA", "2000", WINDOW),
    ("USER32.dll", "DestroyIcon", "2000", WINDOW + ": the buttons' icons given back at exit"),
    ("USER32.dll", "DestroyMenu", "2000", WINDOW),
    ("USER32.dll", "DestroyWindow", "2000", WINDOW),
    ("USER32.dll", "DialogBoxParamA", "2000", WINDOW),
    ("USER32.dll", "DispatchMessageA", "2000", PLATFORM),
    ("USER32.dll", "DrawMenuBar", "2000", WINDOW),
    ("USER32.dll", "EmptyClipboard", "2000", CLIPBOARD),
    ("USER32.dll", "EnumClipboardFormats", "2000", CLIPBOARD + ": what it held, copied to be put back"),
    ("USER32.dll", "EndDialog", "2000", DIALOGS),
    ("USER32.dll", "GetCapture", "2000", WINDOW + ": a drag on the position bar holds the mouse"),
    ("USER32.dll", "GetClipboardData", "2000", CLIPBOARD + ": what it held, copied to be put back"),
    ("USER32.dll", "GetClientRect", "2000", DISPLAY + ", " + WINDOW),
    ("USER32.dll", "GetCursorPos", "2000", WINDOW + ": the drag cursor, set after the host's own WM_SETCURSOR handling"),
    ("USER32.dll", "GetDC", "2000", DISPLAY),
    ("USER32.dll", "GetDlgItem", "2000", DIALOGS),
    ("USER32.dll", "GetKeyState", "2000", WINDOW + ": Shift, Ctrl and a held K with the shuttle's keys"),
    ("USER32.dll", "GetMenu", "2000", WINDOW),
    ("USER32.dll", "GetParent", "2000", WINDOW),
    ("USER32.dll", "GetSysColor", "2000", DISPLAY),
    ("USER32.dll", "GetWindowTextA", "2000", DIALOGS),
    ("USER32.dll", "InvalidateRect", "2000", WINDOW + ": a resize repaints the whole video area"),
    ("USER32.dll", "IsWindow", "2000", WINDOW),
    ("USER32.dll", "LoadCursorA", "2000", WINDOW + ": the cursor over the position bar"),
    ("USER32.dll", "LoadImageA", "2000", WINDOW),
    ("USER32.dll", "LoadMenuA", "2000", WINDOW),
    ("USER32.dll", "LoadStringA", "2000", DIALOGS + ", " + WINDOW + ": the title's speed"),
    ("USER32.dll", "MessageBeep", "2000", CLIPBOARD + ": a clipboard that stays held"),
    ("USER32.dll", "MessageBoxA", "2000", DIALOGS),
    ("USER32.dll", "MoveWindow", "2000", WINDOW),
    ("USER32.dll", "MsgWaitForMultipleObjectsEx", "2000", PLATFORM + ": the wait between frames"),
    ("USER32.dll", "OpenClipboard", "2000", CLIPBOARD),
    ("USER32.dll", "PeekMessageA", "2000", PLATFORM),
    ("USER32.dll", "PostMessageA", "2000", LOADER),
    ("USER32.dll", "PostQuitMessage", "2000", PLATFORM),
    ("USER32.dll", "ReleaseCapture", "2000", WINDOW + ": a drag on the position bar holds the mouse"),
    ("USER32.dll", "ReleaseDC", "2000", DISPLAY),
    ("USER32.dll", "ScreenToClient", "2000", WINDOW + ": the drag cursor, set after the host's own WM_SETCURSOR handling"),
    ("USER32.dll", "SendMessageA", "2000", WINDOW),
    ("USER32.dll", "SetCapture", "2000", WINDOW + ": a drag on the position bar holds the mouse"),
    ("USER32.dll", "SetClipboardData", "2000", CLIPBOARD),
    ("USER32.dll", "SetCursor", "2000", WINDOW + ": the cursor over the position bar"),
    ("USER32.dll", "SetFocus", "2000", WINDOW),
    ("USER32.dll", "SetMenu", "2000", WINDOW),
    ("USER32.dll", "SetMenuItemInfoA", "2000", WINDOW),
    ("USER32.dll", "SetWindowPos", "2000", DISPLAY),
    ("USER32.dll", "SetWindowTextA", "2000", DISPLAY + ", " + DIALOGS),
    ("USER32.dll", "SetWindowsHookExA", "2000", WINDOW + ": the drag cursor, set after the host's own WM_SETCURSOR handling"),
    ("USER32.dll", "TranslateMessage", "2000", PLATFORM),
    ("USER32.dll", "UnhookWindowsHookEx", "2000", WINDOW + ": the drag cursor, set after the host's own WM_SETCURSOR handling"),
    ("WINMM.DLL", "waveOutClose", "2000", SOUND),
    ("WINMM.DLL", "waveOutGetPosition", "2000", SOUND + ": its played count is playback's clock"),
    ("WINMM.DLL", "waveOutOpen", "2000", SOUND),
    ("WINMM.DLL", "waveOutPrepareHeader", "2000", SOUND),
    ("WINMM.DLL", "waveOutReset", "2000", SOUND),
    ("WINMM.DLL", "waveOutUnprepareHeader", "2000", SOUND),
    ("WINMM.DLL", "waveOutWrite", "2000", SOUND),
]

# Functions newer than the oldest Windows, looked up by name at run time with
# a fallback where they are missing: never imports. The same columns.
LOOKED_UP = [
    ("KERNEL32.dll", "CreateWaitableTimerExW", "Vista", PLATFORM + ": the high-resolution timer; polls without it"),
    ("AVRT.dll", "AvSetMmThreadCharacteristicsW", "Vista", FEEDER + ": the sound threads' class; their priority without it"),
    ("AVRT.dll", "AvRevertMmThreadCharacteristics", "Vista", FEEDER + ": the class given back"),
]

# Where each document names the oldest Windows: (label, path, pattern with the
# name as its group, the part of the text to search in as (start, end) regexes
# or None for the whole text). Each names it exactly once.
DOCUMENTS = [
    ("the guide's requirements (docs/guide.ja.md)", os.path.join(ROOT, "docs", "guide.ja.md"), r"^- Windows (\S+) 以降$",
     (r"^## 動作環境$", r"^## ")),
    ("README.md", os.path.join(ROOT, "README.md"), r"runs on Windows (\S+) and later", None),
    ("README.ja.md", os.path.join(ROOT, "README.ja.md"), r"Windows (\S+) 以降で動きます", None),
]


def windows_name(version):
    return next((name for name, v in WINDOWS.items() if v == version), None)


def declared_floor(image, report):
    """The Windows the header declares as its oldest, or None."""
    os_version, subsystem = tuple(image.os_version), tuple(image.subsystem_version)
    report.check(os_version == subsystem, "the header's OS version and subsystem version agree",
                 "OS %d.%d, subsystem %d.%d" % (os_version + subsystem))
    name = windows_name(os_version)
    report.check(name is not None, "the header declares a Windows by its OS version %d.%d%s" %
                 (os_version + (": Windows " + name if name else "",)),
                 "" if name else "none of Windows %s" % ", ".join(WINDOWS))
    return name


def check_rows(rows, report):
    unknown = ["%s %s: %r" % (dll, function, windows) for dll, function, windows, _ in rows if windows not in WINDOWS]
    report.check(not unknown, "every row names a Windows of the list", "; ".join(unknown))


def check_imports(image, floor, rows, looked_up, report):
    imported = {}  # (DLL in lower case, function): the DLL as the file names it
    for dll, functions in image.imports().items():
        imported.update(((dll.lower(), function), dll) for function in functions)
    listed = dict(((dll.lower(), function), (windows, needs)) for dll, function, windows, needs in rows)
    for key in sorted(imported):
        row = listed.get(key)
        dll, function = imported[key], key[1]
        if row is None:
            report.check(False, "%s %s" % (dll, function), "imported, yet no row says which code needs it")
            continue
        windows, needs = row
        newer = floor is not None and windows in WINDOWS and WINDOWS[windows] > WINDOWS[floor]
        report.check(not newer, "%s %s, Windows %s: %s" % (dll, function, windows, needs),
                     "newer than the Windows %s that the header declares: look it up at run time, with a "
                     "fallback" % floor if newer else "")
    for dll, function, _, _ in rows:
        if (dll.lower(), function) not in imported:
            report.check(False, "%s %s" % (dll, function), "listed, yet not imported: remove its row")
    for dll, function, windows, needs in looked_up:
        is_import = (dll.lower(), function) in imported
        named = function.encode() + b"\0" in image.data
        report.check(not is_import and named, "%s %s, Windows %s, looked up at run time: %s" %
                     (dll, function, windows, needs),
                     "imported" if is_import else "" if named else "its name is not in the file: remove its row")
    for dll in image.delay_imported_dlls():
        report.check(False, "%s is delay-loaded" % dll, "no row covers delay-loaded imports")


def named_windows(text, pattern, part):
    """The names the text gives where the pattern matches."""
    if part is not None:
        start, end = (re.compile(p, re.M) for p in part)
        begin = start.search(text)
        if not begin:
            return []
        finish = end.search(text, begin.end())
        text = text[begin.end():finish.start() if finish else len(text)]
    return re.findall(pattern, text, re.M)


def check_documents(floor, documents, report):
    for label, path, pattern, part in documents:
        try:
            with open(path, encoding="utf-8") as f:
                names = named_windows(f.read(), pattern, part)
        except OSError as error:
            report.check(False, "%s can be read" % label, str(error))
            continue
        same = names == [floor]
        report.check(same, "the oldest Windows in %s is the header's, Windows %s" % (label, floor),
                     "" if same else "names %s" % (", ".join("Windows " + n for n in names) or "none"))


def check(path, rows=IMPORTS, looked_up=LOOKED_UP, documents=DOCUMENTS):
    """Runs every check on the DLL at path; returns the exit code."""
    print("checking the imports of %s" % path)
    report = Report()
    try:
        image = pe.PeFile.load(path)
        check_rows(rows + looked_up, report)
        floor = declared_floor(image, report)
        check_imports(image, floor, rows, looked_up, report)
        check_documents(floor, documents, report)
    except OSError as error:
        report.check(False, "the file can be read", str(error))
    except pe.PeError as error:
        report.check(False, "the file is a well-formed PE image", str(error))
    print("check_imports: %d checks, %d failed" % (report.checks, report.failures))
    return 1 if report.failures else 0


def main(argv):
    if len(argv) != 2:
        print("usage: check_imports.py PATH/tavelin.dll")
        return 2
    return check(argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
