// A tiny test harness for the programs that run under Wine. One program per
// file; this header supplies main() (define WINE_TEST_NO_MAIN to write your own
// and call wine_test::RunAll).
//
//   WINE_TEST(LoadsAndPlays) {
//       CHECK(host.Start());
//       CHECK_EQ(host.Title(), std::string("Tavelin"));
//       REQUIRE(ptr != nullptr);   // ends this case on failure
//   }
//
// Checks print "FAIL file:line: expression" (CHECK_EQ/CHECK_NE add both values)
// and the case goes on; REQUIRE ends the case. An exception thrown out of a
// case fails it. At the end: "<program>: N passed, N failed" (cases), and the
// exit code is 1 when any case failed. Arguments: substrings of case names to
// run only those; --untimed leaves out the cases that judge real time
// (WINE_TIMED_TEST), naming them; --system-sound plays the sound on the
// system's device instead of the test's own (tests/wine/sound_support.h);
// --setting KEY=VALUE stores a setting in the host of every case that applies
// PresetSettings (the same tests again with another setting); --check-pictures
// asks the cases that can to compare every picture a playback draws with the
// host's. A watchdog (standin::Watchdog) kills the
// program with a message naming the case, and the Notes of the table row,
// that hung. It guards each step, re-armed at every case and every Note:
// seconds from the environment variable WINE_TEST_WATCHDOG_SECONDS, else 120
// times standin::GuardScale() (below ctest's time-out on this machine, far
// above any honest step).
#pragma once

#include "host/watchdog.h"
#include "tests/wine/sound_support.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace wine_test {

struct Case {
    const char* name;
    void (*run)();
    bool timed;  // judges real time: meaningless where the code runs emulated
};

inline std::vector<Case>& Cases() {
    static std::vector<Case> cases;
    return cases;
}

struct Registrar {
    Registrar(const char* name, void (*run)(), bool timed = false) { Cases().push_back({name, run, timed}); }
};

struct Totals {
    int checks = 0;
    int failedChecks = 0;  // in the running case
    standin::Watchdog* watchdog = nullptr;  // while RunAll runs
    std::string running;  // "<program> case <name>"
};
inline Totals& Current() {
    static Totals totals;
    return totals;
}

// Thrown by REQUIRE to leave the case.
struct RequireFailed {};

template <typename T>
std::string Show(const T& value) {
    std::ostringstream out;
    if constexpr (std::is_same_v<T, bool>) {
        out << (value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                         std::is_same_v<T, unsigned char>) {
        out << static_cast<int>(value);
    } else if constexpr (std::is_enum_v<T>) {
        out << static_cast<long long>(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string> && std::is_pointer_v<T>) {
        if (value) out << '"' << value << '"';
        else out << "(null)";
    } else if constexpr (std::is_convertible_v<const T&, std::string> && !std::is_null_pointer_v<T>) {
        out << '"' << std::string(value) << '"';
    } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
        out << static_cast<const void*>(value);
    } else {
        out << value;
    }
    return out.str();
}

inline bool Report(bool ok, const char* file, int line, const std::string& what) {
    ++Current().checks;
    if (!ok) {
        ++Current().failedChecks;
        std::printf("  FAIL %s:%d: %s\n", file, line, what.c_str());
        std::fflush(stdout);
    }
    return ok;
}

template <typename A, typename B>
bool ReportCompare(bool ok, const char* file, int line, const char* expression, const A& a, const B& b,
                   const std::string& note) {
    if (ok) return Report(true, file, line, "");
    std::string what = std::string(expression) + "  (" + Show(a) + " vs " + Show(b) + ")";
    if (!note.empty()) what += "  [" + note + "]";
    return Report(false, file, line, what);
}

// Extra context for every failure message of the current scope, e.g. the case
// of a table: `wine_test::Note note("frame " + std::to_string(i));`.
inline std::vector<std::string>& Notes() {
    static std::vector<std::string> notes;
    return notes;
}
inline std::string NoteText();
// A new step for the watchdog: the running case and its notes, with the full time again.
inline void Rearm() {
    if (!Current().watchdog) return;
    const std::string note = NoteText();
    Current().watchdog->SetWhat(note.empty() ? Current().running : Current().running + " [" + note + "]");
}
struct Note {
    explicit Note(std::string text) {
        Notes().push_back(std::move(text));
        Rearm();
    }
    ~Note() { Notes().pop_back(); }
    Note(const Note&) = delete;
    Note& operator=(const Note&) = delete;
};
inline std::string NoteText() {
    std::string text;
    for (const auto& n : Notes()) text += (text.empty() ? "" : "; ") + n;
    return text;
}
inline std::string WithNote(std::string what) {
    const std::string note = NoteText();
    return note.empty() ? what : what + "  [" + note + "]";
}

// UTF-8 source text in the ANSI code page the plug-in's resources come out in.
inline std::string Ansi(const char* utf8) {
    wchar_t wide[512];
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 512);
    char out[1024];
    WideCharToMultiByte(CP_ACP, 0, wide, n, out, sizeof out, nullptr, nullptr);
    return out;
}

// A message-only window of this thread whose procedure is `proc`: where a
// test posts what it wants run inside a loop of the plug-in's (a playback's
// wait, a dialog's modal loop).
inline HWND MessageOnlyWindow(WNDPROC proc, const char* className) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    return CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

inline const char* ProgramName(const char* argv0) {
    const char* name = argv0;
    for (const char* p = argv0; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Xvfb runs no window manager, and Wine's X11 driver waits up to 2 s for one
// to acknowledge every hidden managed window: each closed dialog or message
// box, each hidden window. This program's windows are made unmanaged instead
// (the driver's per-program "Managed" option, read when it first loads, so
// call this before any window exists). What the plug-in does is unchanged;
// only the waits go, which lets a run hold hundreds of dialogs.
inline void UnmanagedWindows() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string name(path, length);
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const std::string key = "Software\\Wine\\AppDefaults\\" + name + "\\X11 Driver";
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExA(handle, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
    RegCloseKey(handle);
}

// The pointer where no window of a test ever lies (the stand-in host puts
// its window at 40, 40): the mouse moves the system makes up at the pointer
// (Wine's, at each ReleaseCapture and when a window comes to lie under it)
// then reach no window of the test, which drives the mouse with messages of
// its own. A drag whose capture took them would scrub to the pointer.
inline void ParkPointer() { SetCursorPos(0, 0); }

// --setting KEY=VALUE, in the order given.
inline std::vector<std::pair<std::string, int>>& PresetSettingList() {
    static std::vector<std::pair<std::string, int>> settings;
    return settings;
}
// Stores them in a host's settings, before it starts.
template <typename Host>
void PresetSettings(Host& host) {
    for (const auto& [key, value] : PresetSettingList()) host.SetSetting(key, value);
}
// --check-pictures.
inline bool& CheckPictures() {
    static bool check = false;
    return check;
}

inline int RunAll(int argc, char** argv) {
    const char* program = argc > 0 ? ProgramName(argv[0]) : "test";
    ParkPointer();
    unsigned seconds = 120 * standin::GuardScale();
    if (const char* env = std::getenv("WINE_TEST_WATCHDOG_SECONDS")) {
        const long value = std::strtol(env, nullptr, 10);
        if (value > 0) seconds = static_cast<unsigned>(value);
    }
    standin::ExitOnFault();  // a fault fails the program at once instead of waiting in Wine's debugger
    standin::Watchdog watchdog(seconds, program);
    Current().watchdog = &watchdog;
    // --untimed: leave out the cases that judge real time, naming them.
    bool untimed = false;
    bool systemSound = false;
    std::vector<std::string> filters;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--untimed") untimed = true;
        else if (std::string(argv[i]) == "--system-sound") systemSound = true;
        else if (std::string(argv[i]) == "--check-pictures") CheckPictures() = true;
        else if (std::string(argv[i]) == "--setting" && i + 1 < argc) {
            const std::string setting = argv[++i];
            const size_t equals = setting.find('=');
            if (equals == std::string::npos) {
                std::printf("%s: --setting wants KEY=VALUE, not %s\n", program, setting.c_str());
                return 1;
            }
            PresetSettingList().emplace_back(setting.substr(0, equals),
                                             static_cast<int>(std::strtol(setting.c_str() + equals + 1, nullptr, 10)));
        }
        else filters.push_back(argv[i]);
    }
    // The player's sound goes to a device of the test's own, which plays at
    // the real rate on any machine, unless the system's is asked for: no
    // outcome then hangs on a sound card, a server or a null device's speed.
    if (!systemSound) g_soundDevice = sound_support::StandIn();
    int passed = 0, failed = 0;
    std::vector<std::string> notRun;
    for (const Case& c : Cases()) {
        bool selected = filters.empty();
        for (const std::string& filter : filters)
            if (std::string(c.name).find(filter) != std::string::npos) selected = true;
        if (!selected) continue;
        if (untimed && c.timed) {
            std::printf("[ NOT RUN ] %s: it judges real time\n", c.name);
            notRun.push_back(c.name);
            continue;
        }
        Current().failedChecks = 0;
        Notes().clear();
        Current().running = std::string(program) + " case " + c.name;
        Rearm();
        std::printf("[ RUN  ] %s\n", c.name);
        std::fflush(stdout);
        const ULONGLONG started = GetTickCount64();
        try {
            c.run();
        } catch (const RequireFailed&) {
        } catch (const std::exception& e) {
            Report(false, __FILE__, __LINE__, std::string("exception: ") + e.what());
        } catch (...) {
            Report(false, __FILE__, __LINE__, "unknown exception");
        }
        const bool ok = Current().failedChecks == 0;
        std::printf("[%s] %s (%.1f s)\n", ok ? "  OK  " : " FAIL ", c.name, (GetTickCount64() - started) / 1000.0);
        std::fflush(stdout);
        (ok ? passed : failed)++;
    }
    Current().watchdog = nullptr;
    std::printf("%s: %d passed, %d failed (%d checks)", program, passed, failed, Current().checks);
    if (!notRun.empty()) {
        std::printf("; not run, as they judge real time:");
        for (const std::string& name : notRun) std::printf(" %s", name.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
    return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace wine_test

#define WINE_TEST_CONCAT2(a, b) a##b
#define WINE_TEST_CONCAT(a, b) WINE_TEST_CONCAT2(a, b)

#define WINE_TEST(name)                                                               \
    static void WINE_TEST_CONCAT(wine_case_, name)();                                 \
    static const ::wine_test::Registrar WINE_TEST_CONCAT(wine_registrar_, name)(      \
        #name, &WINE_TEST_CONCAT(wine_case_, name));                                  \
    static void WINE_TEST_CONCAT(wine_case_, name)()

// A case whose checks judge real time (a pass's length, frames drawn in
// time): left out, by name, where the code runs emulated (--untimed).
#define WINE_TIMED_TEST(name)                                                         \
    static void WINE_TEST_CONCAT(wine_case_, name)();                                 \
    static const ::wine_test::Registrar WINE_TEST_CONCAT(wine_registrar_, name)(      \
        #name, &WINE_TEST_CONCAT(wine_case_, name), true);                            \
    static void WINE_TEST_CONCAT(wine_case_, name)()

#define CHECK(cond) \
    ::wine_test::Report(static_cast<bool>(cond), __FILE__, __LINE__, ::wine_test::WithNote("CHECK(" #cond ")"))

#define CHECK_EQ(a, b)                                                                                          \
    [&](const auto& wine_a_, const auto& wine_b_) {                                                             \
        return ::wine_test::ReportCompare(static_cast<bool>(wine_a_ == wine_b_), __FILE__, __LINE__,            \
                                          "CHECK_EQ(" #a ", " #b ")", wine_a_, wine_b_, ::wine_test::NoteText()); \
    }((a), (b))

#define CHECK_NE(a, b)                                                                                          \
    [&](const auto& wine_a_, const auto& wine_b_) {                                                             \
        return ::wine_test::ReportCompare(static_cast<bool>(wine_a_ != wine_b_), __FILE__, __LINE__,            \
                                          "CHECK_NE(" #a ", " #b ")", wine_a_, wine_b_, ::wine_test::NoteText()); \
    }((a), (b))

#define REQUIRE(cond)                                              \
    do {                                                           \
        if (!CHECK(cond)) throw ::wine_test::RequireFailed{};      \
    } while (0)

#ifndef WINE_TEST_NO_MAIN
int main(int argc, char** argv) {
    ::wine_test::UnmanagedWindows();
    return ::wine_test::RunAll(argc, argv);
}
#endif
