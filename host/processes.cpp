// The folder of the running program, system error texts, and child
// processes with their output.
#include "host/standin_host.h"

#include <algorithm>

namespace standin {

// Returns the running program's folder with its trailing separator, or ".\\" when the module path
// has none. The length is capped at the buffer in case the path fills it.
std::string ExeDirectory() {
    char path[MAX_PATH * 2] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string directory(path, std::min<DWORD>(length, sizeof path));
    const size_t slash = directory.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".\\") : directory.substr(0, slash + 1);
}

std::string BesideExe(const std::string& name) { return ExeDirectory() + name; }

std::string Utf8FromAnsi(const std::string& text) {
    if (text.empty()) return text;
    // Each ANSI byte yields at most one UTF-16 unit, and each unit at most four UTF-8 bytes, so
    // both buffers are large enough. Each is then cut to the length its conversion reports, which
    // is 0 on failure.
    std::wstring wide(text.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                    static_cast<int>(wide.size())));
    std::string out(wide.size() * 4, '\0');
    out.resize(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0],
                                   static_cast<int>(out.size()), nullptr, nullptr));
    return out;
}

std::string SystemErrorText(DWORD code) {
    char* buffer = nullptr;
    // English where the system has it: the message goes to a log, not to a user.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text and store its address in
    // buffer, which is why LocalFree follows. When English fails, the call is retried with
    // language 0, the system's default search.
    DWORD length = FormatMessageA(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  reinterpret_cast<char*>(&buffer), 0, nullptr);
    if (!length) length = FormatMessageA(flags, nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // The code always leads, so an unknown code still gives "code 1234". Trailing line breaks and
    // spaces are trimmed before ": message" is added.
    std::string text = "code " + std::to_string(code);
    if (length && buffer) {
        std::string message(buffer, length);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
        if (!message.empty()) text += ": " + message;
    }
    if (buffer) LocalFree(buffer);
    return text;
}

// Runs a command line with stdout and stderr sharing one pipe. It returns the child's exit code,
// -1 when the pipe or the process cannot be made, or -2 after killing the child at the timeout,
// which is timeoutMs times GuardScale(). output receives whatever was captured, also on timeout.
int RunChild(const std::string& commandLine, std::string* output, unsigned timeoutMs) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
    // Only the write end is handed to the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::string mutableLine = commandLine;
    const BOOL started = CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    // Without closing the host's own write end, the pipe could never break while the host lives.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    std::string captured;
    const ULONGLONG limit = ULONGLONG{timeoutMs} * GuardScale();
    const ULONGLONG start = GetTickCount64();
    bool timedOut = false;
    for (;;) {
        DWORD available = 0;
        const BOOL alive = PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr);
        if (alive && available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) && got > 0)
                captured.append(buffer, got);
            // Reads again before checking the clock, so a chatty child is drained before any
            // timeout.
            continue;
        }
        if (!alive) break;  // every writer has closed its end
        if (GetTickCount64() - start >= limit) {
            timedOut = true;
            TerminateProcess(process.hProcess, 1);
            break;
        }
        if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
            // Drain what is left, then stop: a grandchild may hold the pipe open.
            while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
                char buffer[4096];
                DWORD got = 0;
                if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || !got)
                    break;
                captured.append(buffer, got);
            }
            break;
        }
    }
    // Gives a terminated child time to end before its exit code is read.
    WaitForSingleObject(process.hProcess, 5000);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(readEnd);
    if (output) *output = captured;
    return timedOut ? -2 : static_cast<int>(exitCode);
}

}  // namespace standin
