// The plug-in window as the stand-in host makes and drives it: its class and
// procedure, which hand every message to the plug-in's hook, the host's
// messages, and the user's commands, keys and the message pump.
#include "host/host_state.h"

#include <algorithm>
#include <cstdio>

namespace standin {

std::string WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthA(hwnd);
    std::string text(static_cast<size_t>(std::max(0, length)) + 1, '\0');
    const int got = GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(0, got)));
    return text;
}

namespace {

#if defined(__i386__)
// Calls the hook with the stack pointer `offset` bytes below a 16-byte
// boundary at the call instruction, as code built for 4-byte alignment may:
// the arguments are stored, not pushed, so the offset is exact.
int CallWithStackOffset(FilterWindowHook hook, void* const (&arguments)[6], uint32_t offset) {
    const void* block[7] = {arguments[0], arguments[1], arguments[2],
                            arguments[3], arguments[4], arguments[5], reinterpret_cast<void*>(offset)};
    int result;
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "subl $64, %%esp\n\t"
        "andl $-16, %%esp\n\t"
        "subl 24(%[block]), %%esp\n\t"
        "movl 0(%[block]), %%eax\n\tmovl %%eax, 0(%%esp)\n\t"
        "movl 4(%[block]), %%eax\n\tmovl %%eax, 4(%%esp)\n\t"
        "movl 8(%[block]), %%eax\n\tmovl %%eax, 8(%%esp)\n\t"
        "movl 12(%[block]), %%eax\n\tmovl %%eax, 12(%%esp)\n\t"
        "movl 16(%[block]), %%eax\n\tmovl %%eax, 16(%%esp)\n\t"
        "movl 20(%[block]), %%eax\n\tmovl %%eax, 20(%%esp)\n\t"
        "call *%[hook]\n\t"
        "movl %%edi, %%esp"
        : "=&a"(result)
        : [hook] "r"(hook), [block] "r"(block)
        // All that a called function may change besides eax: edi holds our
        // stack pointer, and the plug-in's SSE and x87 registers are its own.
        : "edi", "ecx", "edx", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
          "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7", "st", "st(1)", "st(2)", "st(3)", "st(4)",
          "st(5)", "st(6)", "st(7)");
    return result;
}

// The x87 precision control: bits 8 and 9 of the control word.
uint16_t X87ControlFor(uint16_t control, int precision) {
    const uint16_t bits = precision == 24 ? 0x000 : precision == 53 ? 0x200 : 0x300;
    return static_cast<uint16_t>((control & ~0x300) | bits);
}
#endif

// Hands one message to the plug-in's hook the way this host calls it.
int CallHook(State& s, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    FilterWindowHook hook = s.table->hook;
#if defined(__i386__)
    const HookCalls calls = s.hookCalls;
    uint16_t saved = 0;
    if (calls.x87Precision) {
        __asm__ volatile("fnstcw %0" : "=m"(saved) : : "memory");
        const uint16_t wanted = X87ControlFor(saved, calls.x87Precision);
        __asm__ volatile("fldcw %0" : : "m"(wanted) : "memory");
    }
    int result;
    if (calls.stackOffset) {
        void* const arguments[6] = {hwnd, reinterpret_cast<void*>(static_cast<uintptr_t>(message)),
                                    reinterpret_cast<void*>(wParam), reinterpret_cast<void*>(lParam), &s, s.table};
        result = CallWithStackOffset(hook, arguments, static_cast<uint32_t>(calls.stackOffset));
    } else {
        result = hook(hwnd, message, wParam, lParam, &s, s.table);
    }
    if (calls.x87Precision) __asm__ volatile("fldcw %0" : : "m"(saved) : "memory");
    return result;
#else
    return hook(hwnd, message, wParam, lParam, &s, s.table);
#endif
}

constexpr char kWindowClass[] = "TavelinStandinHost";
thread_local State* t_creating = nullptr;  // the host whose window is being created on this thread

LRESULT CALLBACK PluginWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<State*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!s && t_creating) {
        // Messages arrive from inside CreateWindowExA, WM_GETMINMAXINFO even before WM_NCCREATE.
        s = t_creating;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    }
    if (!s) return DefWindowProcA(hwnd, message, wParam, lParam);
    if (!s->windowWritten) {
        // The plug-in relies on the window field from the very first message.
        s->windowWritten = true;
        s->window = hwnd;
        if (s->table) s->table->window = hwnd;
    }
    if (message == WM_PAINT) {
        // The plug-in draws on WM_PAINT without a paint cycle of its own, so the
        // host erases and validates first and lets the hook draw on top; the
        // default handling after the hook would erase what the hook just drew.
        PAINTSTRUCT paint;
        BeginPaint(hwnd, &paint);
        EndPaint(hwnd, &paint);
    }
    if (message == WM_ERASEBKGND && s->classBrush) {
        // Without a brush nothing is erased, as the default handling does.
        // The window has no WS_CLIPCHILDREN, and Wine may paint the plug-in's
        // buttons before their parent is erased: the erase leaves them out.
        HDC dc = reinterpret_cast<HDC>(wParam);
        for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (!IsWindowVisible(child)) continue;
            RECT r;
            GetWindowRect(child, &r);
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
            ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
        }
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    if (s->table && s->table->hook) {
        ++s->messageCounts[message];
        ++s->hookDepth;
        const int result = CallHook(*s, hwnd, message, wParam, lParam);
        --s->hookDepth;
        if (result != 0) ++s->nonZeroHookResults;
    }
    if (message == WM_CLOSE) {
        // A tool window of the editor is hidden, not destroyed, when the user closes it.
        s->closeRequested = true;
        ShowWindow(hwnd, SW_HIDE);
        SendMessageA(hwnd, HostMsgWindowChanged, 0, 0);
        return 0;
    }
    const LRESULT result = DefWindowProcA(hwnd, message, wParam, lParam);
    if (message == WM_GETMINMAXINFO) {
        // A tool window may be made as small as its frame: the plug-in must
        // cope with a client one pixel wide, or of no height.
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = POINT{0, 0};
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        s->window = nullptr;
    }
    return result;
}

// The window class for a set of class styles and a background: one class
// per set, each registered once.
std::string RegisterWindowClass(UINT style, bool brush) {
    const std::string name = std::string(kWindowClass) + (style ? "_" + std::to_string(style) : "") +
                             (brush ? "" : "_nobrush");
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = PluginWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = brush ? reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1) : nullptr;
    wc.lpszClassName = name.c_str();
    const bool registered = RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return registered ? name : std::string();
}

LPARAM KeyLParam(int virtualKey, bool up) {
    const UINT scan = MapVirtualKeyA(static_cast<UINT>(virtualKey), MAPVK_VK_TO_VSC);
    LPARAM lParam = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16);
    if (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) lParam |= LPARAM(1) << 24;  // extended key
    if (up) lParam |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
    return lParam;
}

}  // namespace

bool StandinHost::CreatePluginWindow() {
    State& s = *state_;
    if (!s.table) {
        s.error = "no plug-in record: call Load or Attach first";
        return false;
    }
    if (s.window) {
        s.error = "the plug-in window exists already";
        return false;
    }
    const std::string windowClass = RegisterWindowClass(s.classStyle, s.classBrush);
    if (windowClass.empty()) {
        s.error = "cannot register the window class: " + SystemErrorText(GetLastError());
        return false;
    }
    s.table->services = &s.services;
    s.table->instance = s.module ? s.module : GetModuleHandleA(nullptr);
    s.windowWritten = false;

    const int clientWidth = s.table->width, clientHeight = s.table->height;
    // Room for a one-line menu bar: the placeholder may take none, the
    // plug-in's menu will, and then the client area has the record's size.
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, kPluginWindowStyle, TRUE, kPluginWindowExStyle);
    s.placeholderMenu = CreateMenu();  // the plug-in attaches its own at HostMsgInit
    const char* title = s.table->name ? s.table->name : "";
    t_creating = &s;
    HWND window = CreateWindowExA(kPluginWindowExStyle, windowClass.c_str(), title, kPluginWindowStyle, 40, 40,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, s.placeholderMenu,
                                  GetModuleHandleA(nullptr), nullptr);
    t_creating = nullptr;
    if (!window) {
        s.error = "cannot create the plug-in window: " + SystemErrorText(GetLastError());
        DestroyMenu(s.placeholderMenu);
        s.placeholderMenu = nullptr;
        return false;
    }
    s.window = window;
    if (!s.dialogTimer && s.automateDialogs) s.dialogTimer = SetTimer(nullptr, 0, 20, DialogTimerProc);
    return true;
}

void StandinHost::SetClassStyle(UINT style) { state_->classStyle = style; }
void StandinHost::SetClassBackground(bool brush) { state_->classBrush = brush; }

void StandinHost::SendInit() {
    state_->initSent = true;
    Send(HostMsgInit);
}

bool StandinHost::Start() {
    if (!CreatePluginWindow()) {
        // In the test's log, beside the check that failed.
        std::printf("  stand-in host: %s\n", state_->error.c_str());
        std::fflush(stdout);
        return false;
    }
    SendInit();
    return true;
}

void StandinHost::SendFileClose() { Send(HostMsgFileClose); }

void StandinHost::SendExit() {
    state_->exitSent = true;
    Send(HostMsgExit);
}

void StandinHost::SendWindowChanged() { Send(HostMsgWindowChanged); }

void StandinHost::Show(bool visible) {
    if (!state_->window) return;
    ShowWindow(state_->window, visible ? SW_SHOW : SW_HIDE);
    if (visible) state_->closeRequested = false;
    SendWindowChanged();
}

void StandinHost::ResizeClient(int width, int height) {
    if (!state_->window) return;
    RECT outer{0, 0, width, height};
    AdjustWindowRectEx(&outer, kPluginWindowStyle, TRUE, kPluginWindowExStyle);
    SetWindowPos(state_->window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    Pump();
}

HWND StandinHost::Window() const { return state_->window; }
bool StandinHost::CloseRequested() const { return state_->closeRequested; }
int StandinHost::QuitsSeen() const { return state_->quits; }
int StandinHost::LastQuitCode() const { return state_->lastQuitCode; }

LRESULT StandinHost::Send(UINT message, WPARAM wParam, LPARAM lParam) {
    return state_->window ? SendMessageA(state_->window, message, wParam, lParam) : 0;
}

void StandinHost::Post(UINT message, WPARAM wParam, LPARAM lParam) {
    if (state_->window) PostMessageA(state_->window, message, wParam, lParam);
}

void StandinHost::SendCommand(int id) { Send(WM_COMMAND, static_cast<WPARAM>(id), 0); }
void StandinHost::PostCommand(int id) { Post(WM_COMMAND, static_cast<WPARAM>(id), 0); }

bool StandinHost::ClickButton(int id) {
    HWND button = state_->window ? GetDlgItem(state_->window, id) : nullptr;
    if (!button) return false;
    SendMessageA(button, BM_CLICK, 0, 0);
    return true;
}



void StandinHost::SendKey(int virtualKey) {
    Send(WM_KEYDOWN, static_cast<WPARAM>(virtualKey), KeyLParam(virtualKey, false));
    Send(WM_KEYUP, static_cast<WPARAM>(virtualKey), KeyLParam(virtualKey, true));
}

void StandinHost::PostKey(int virtualKey) {
    Post(WM_KEYDOWN, static_cast<WPARAM>(virtualKey), KeyLParam(virtualKey, false));
    Post(WM_KEYUP, static_cast<WPARAM>(virtualKey), KeyLParam(virtualKey, true));
}

namespace {

// Client coordinates packed as the system packs them: two signed 16-bit halves.
LPARAM MousePoint(int x, int y) {
    return static_cast<LPARAM>(static_cast<DWORD>(static_cast<uint16_t>(x)) |
                               static_cast<DWORD>(static_cast<uint16_t>(y)) << 16);
}

}  // namespace

void StandinHost::SendMouse(UINT message, int x, int y, WPARAM keys) { Send(message, keys, MousePoint(x, y)); }

void StandinHost::PostMouse(UINT message, int x, int y, WPARAM keys) { Post(message, keys, MousePoint(x, y)); }

void StandinHost::SendWheel(int delta) {
    // The wheel's point is on the screen: the window's client centre.
    RECT client{};
    if (state_->window) GetClientRect(state_->window, &client);
    POINT centre{client.right / 2, client.bottom / 2};
    if (state_->window) ClientToScreen(state_->window, &centre);
    Send(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<int16_t>(delta))), MousePoint(centre.x, centre.y));
}

void StandinHost::Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            state_->closeRequested = true;
            ++state_->quits;
            state_->lastQuitCode = static_cast<int>(message.wParam);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void StandinHost::PumpFor(unsigned ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        Pump();
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 10)), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
}

bool StandinHost::PumpUntil(const std::function<bool()>& condition, unsigned timeoutMs, const std::string& what) {
    const ULONGLONG limit = ULONGLONG{timeoutMs} * GuardScale();
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        Pump();
        if (condition()) return true;
        const ULONGLONG elapsed = GetTickCount64() - start;
        if (elapsed >= limit) {
            std::printf("  time-out after %llu ms waiting for: %s\n", limit, what.c_str());
            std::fflush(stdout);
            return false;
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<ULONGLONG>(limit - elapsed, 10)),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

bool StandinHost::PumpUntilMessage(UINT message, int count, unsigned timeoutMs) {
    char what[64];
    std::snprintf(what, sizeof what, "message 0x%X handed to the hook %d time(s)", message, count);
    return PumpUntil([&] { return MessageCount(message) >= count; }, timeoutMs, what);
}

}  // namespace standin
