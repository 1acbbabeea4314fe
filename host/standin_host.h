// The stand-in host: plays the host video editor's part for the plug-in, so
// that it can be run, tested and shown without the editor.
//
// What it does, as the editor does:
//  - loads the plug-in DLL by path and calls GetFilterTable (Load), or takes a
//    record directly for white-box tests that link the plug-in's code in
//    (Attach(GetFilterTableRecord()));
//  - writes its service table, the instance (the DLL's module, or the exe's
//    for a linked-in record) and, before the hook sees its first message, the
//    plug-in window into the record;
//  - creates the plug-in window (client size from the record, the style and
//    extended style of host_api/plugin_window.h, a placeholder menu bar that the
//    plug-in replaces), hands every message of it to the record's hook with
//    the current EditHandle and the record, then to DefWindowProcA;
//  - sends HostMsgInit after creating the window, and HostMsgFileClose,
//    HostMsgExit, HostMsgWindowChanged on request;
//  - serves the nine services over a synthetic Project (thread-safe, so the
//    plug-in's loader may call IsEditing, GetFilteredPixels and
//    GetFilteredAudio from its thread; every service is in fact safe).
//
// For tests it also drives the window as a user would (commands, buttons,
// keys), waits for conditions with a time-out that fails instead of hanging,
// reads the title and the pixels, captures PNG files and answers the modal
// dialogs and message boxes the plug-in opens.
//
// Threads: create and use a StandinHost on one thread (the "window thread");
// only the services may be called from elsewhere. One host at a time per
// process is the normal case; several work as long as each has its own record.
//
// A typical white-box test:
//
//   StandinHost host;                       // default project, in-memory settings
//   host.Attach(GetFilterTableRecord());
//   CHECK(host.Start());                    // window + HostMsgInit
//   host.SendCommand(CMD_LOAD);             // the load command
//   CHECK(host.PumpUntil([] { return !g_previewCache->loading; }, 60000, "load"));
//   CHECK_EQ(host.ClientPixel(10, 10), CodedPixel(...));
#pragma once

#include "host/hook_calls.h"
#include "host/patterns.h"
#include "host/png.h"
#include "host/project.h"
#include "host/watchdog.h"
#include "host_api/filter_table.h"
#include "host_api/host_services.h"
#include "host_api/plugin_window.h"

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// Default time-out of the waits: generous, since machines are shared. A wait
// that runs out fails the test; it is a hang guard, not a speed goal, and
// every wait (PumpUntil, RunChild) multiplies its time-out by GuardScale().
inline constexpr unsigned kDefaultWaitMs = 60000;

// How the services answer (all under the project lock, from any thread):
//  IsEditing          editingValue while open, else 0.
//  GetCurrentFrame    cursor while open, else 0.
//  GetFrameCount      frameCount while open, else 0.
//  GetSourceInfo      open: zeroes the 64 bytes, writes rate, scale, channels, returns 1;
//                     closed: writes nothing, returns 0.
//  GetFilteredPixels  closed, or frame outside [0, frameCount): writes nothing, returns 0.
//                     Otherwise writes the frame's size to each non-null size pointer
//                     and, when pixels is given and the size is positive, sleeps
//                     renderCostMs, waits at the gate if it holds the frame,
//                     calls the render hook and renders the frame; returns 1.
//  GetFilteredAudio   closed or out of range: 0, nothing written. Otherwise returns
//                     SamplesOf(frame) and, with a buffer and a positive count, writes
//                     them interleaved.
//  GetSelection       open with a selection: writes start and end, returns 1; else 0.
//  LoadSettingInt     the stored integer, or the default (also for unparseable text
//                     in the file store).
//  SaveSettingInt     stores the integer, returns 1 (0 if the file cannot be written).
// With PumpInServices(n), every service the plug-in calls on the window thread
// first handles up to n of the thread's queued messages.

// Number of calls of each service since the host was made (or ResetCounts).
struct ServiceCounts {
    int isEditing = 0;
    int currentFrame = 0;
    int frameCount = 0;
    int sourceInfo = 0;
    int pixelCalls = 0;     // every GetFilteredPixels call
    int pixelRenders = 0;   // calls that wrote a picture
    int audioCalls = 0;     // every GetFilteredAudio call
    int audioRenders = 0;   // calls that wrote samples
    int selection = 0;
    int loadSetting = 0;
    int saveSetting = 0;
    int offThreadCalls = 0;  // calls from a thread other than the window thread
    int lastRenderedFrame = -1;
    // Renders made while another thread that had rendered still ran: two
    // loaders at once (a loader is joined before the next one starts).
    int loadersAtOnce = 0;
};

struct SettingWrite {
    std::string key;
    int value = 0;
};

// A modal dialog or message box of the window thread, as found by the
// automation. Valid only inside a DialogAction.
class Dialog {
public:
    explicit Dialog(HWND hwnd) : hwnd_(hwnd) {}
    HWND Handle() const { return hwnd_; }
    std::string Title() const;
    // The texts of its static controls, joined by '\n': a message box's message.
    std::string Text() const;
    std::string ItemText(int id) const;
    bool SetItemText(int id, const std::string& text);
    // As a click on the button with this id (IDOK, IDCANCEL, ...). Posted: the
    // dialog closes once its modal loop runs again.
    void Press(int id);

private:
    HWND hwnd_;
};

struct DialogItem {
    int id = 0;
    std::string className;
    std::string text;
};

// What the automation saw, in order of appearance (taken before the action ran).
struct DialogRecord {
    std::string title;
    std::string text;  // as Dialog::Text
    std::vector<DialogItem> items;
    bool expected = false;  // false: no action was queued and the host pressed Cancel
};

using DialogAction = std::function<void(Dialog&)>;

// Any window's client area as on the screen (a test's check from inside a
// playback, where it holds no host).
Image CaptureClientOf(HWND window);

class StandinHost {
public:
    StandinHost();
    explicit StandinHost(const Project& project);
    // Sends HostMsgExit if HostMsgInit was sent and Exit was not, destroys the
    // window, sets the three host fields of the record back to 0 and unloads the DLL.
    ~StandinHost();
    StandinHost(const StandinHost&) = delete;
    StandinHost& operator=(const StandinHost&) = delete;

    // --- The plug-in ---------------------------------------------------------
    // LoadLibraryA + GetProcAddress("GetFilterTable") + call. False, with
    // Error() saying why, if the DLL does not load, has no GetFilterTable, or
    // returns a null record.
    bool Load(const std::string& dllPath);
    // A record linked into this program; the instance becomes GetModuleHandle(NULL).
    void Attach(FilterTable* table);
    const std::string& Error() const;
    FilterTable* Table() const;
    HMODULE Module() const;  // the loaded DLL; null after Attach
    EditHandle Edit() const;  // what the hook receives with every message
    const HostServices* Services() const;  // the table written into the record

    // --- The window and the host messages -----------------------------------
    // Writes services and instance into the record and creates the window (the
    // hook sees messages from the first on; the window field is written before
    // the first). False, with Error(), if there is no record or creation fails.
    bool CreatePluginWindow();
    // Styles the window's class has besides the host's own (none: no
    // CS_HREDRAW, CS_VREDRAW or CS_DBLCLKS), such as CS_DBLCLKS, with which
    // the system turns the second press of a quick pair into
    // WM_LBUTTONDBLCLK. Set before CreatePluginWindow.
    void SetClassStyle(UINT style);
    // Whether the class has a background brush (the button face); a host
    // that paints its whole window itself has none, and the system's erase
    // then leaves what was there. Set before CreatePluginWindow.
    void SetClassBackground(bool brush);
    void SendInit();  // HostMsgInit
    bool Start();     // CreatePluginWindow() then SendInit()
    void SendFileClose();
    void SendExit();
    void SendWindowChanged();
    // Shows or hides the window, then sends HostMsgWindowChanged.
    void Show(bool visible);
    // Resizes the window so that its client is width x height, as a user
    // dragging its frame would (the menu bar may take more lines in a narrow
    // window: the height is then less), and pumps the messages that follow.
    void ResizeClient(int width, int height);
    HWND Window() const;
    // The user closed the window (WM_CLOSE: the host hid it and sent
    // HostMsgWindowChanged instead of destroying it), or Pump met WM_QUIT.
    bool CloseRequested() const;
    // WM_QUIT messages that Pump took, as the host's own loop takes them, and
    // the exit code of the last one.
    int QuitsSeen() const;
    int LastQuitCode() const;

    // --- The project ----------------------------------------------------------
    Project GetProject() const;
    void SetProject(const Project& project);  // no message; for set-up
    void UpdateProject(const std::function<void(Project&)>& change);  // under the lock
    void OpenProject(const Project& project);  // sets it, open
    void CloseProject();                        // HostMsgFileClose, then closed
    void ReplaceProject(const Project& project);  // CloseProject, then OpenProject
    void SetCursor(int frame);
    void SetSelection(int start, int end);
    void ClearSelection();
    // Called on the rendering thread (the loader's) before each picture is
    // rendered, outside the project lock. Set it before the load starts.
    void SetRenderHook(std::function<void(int frame)> hook);
    // A gate that holds the loader, so that "the load is still running at
    // frame N" is a state the test makes rather than races for. From now on
    // GetFilteredPixels, asked for the picture of `frame` or of a later frame,
    // waits (after the render cost, before the render hook) until OpenGate(),
    // or until release() is true, polled every millisecond on the loader's
    // thread. Give release the plug-in's own sign that its loader is being
    // ended (its loading flag cleared): a command that ends the load and waits
    // for the loader's thread would otherwise wait for ever. The destructor
    // opens the gate. Called again with a later frame while a render waits,
    // it moves the gate: that render goes on, and the next waits there.
    void HoldPicturesFrom(int frame, std::function<bool()> release = nullptr);
    void OpenGate();
    bool HeldAtGate() const;  // a render waits at the gate now
    // Pumps until a render waits at the gate; the loader has then counted
    // exactly the frames before it, and the window has handled what the
    // loader posted for them.
    bool PumpUntilHeld(unsigned timeoutMs = kDefaultWaitMs);
    // From now on every message reaches the hook this way.
    void SetHookCalls(const HookCalls& calls);
    // A host that keeps its interface alive during long work, as editors do:
    // from now on every service the plug-in calls on the window thread (from
    // inside the hook) first handles up to `messages` of the thread's queued
    // messages, so that any message, the plug-in's own commands and its
    // loader's messages among them, may reach the hook inside a service. A
    // quit is put back for the host's own loop and ends the handling. A
    // service called inside such a handling handles messages too, at most
    // two handlings deep. 0 (the default): services handle no messages.
    void PumpInServices(int messages);

    // --- Settings ---------------------------------------------------------------
    // In memory by default. With a path, an INI file (kept between runs) whose
    // section is the record's display name, or `section` if given. The path is
    // made absolute.
    void UseSettingsFile(const std::string& path, const std::string& section = "");
    void UseSettingsMemory();
    void SetSetting(const std::string& key, int value);  // in the current store, not logged
    std::optional<int> Setting(const std::string& key) const;
    std::vector<SettingWrite> SettingSaves() const;  // every SaveSettingInt, in order
    std::vector<std::string> SettingLoads() const;   // keys of every LoadSettingInt, in order
    void ClearSettingLog();

    // --- Driving, as a user ---------------------------------------------------
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    void SendCommand(int id);  // WM_COMMAND id, lParam 0 (a menu item), synchronously
    void PostCommand(int id);  // the same, posted; pump to deliver it
    // BM_CLICK on the child button with this control id: the button sends
    // WM_COMMAND (BN_CLICKED, its handle) as a real click does. False if there is no such child.
    bool ClickButton(int id);
    void SendKey(int virtualKey);  // WM_KEYDOWN then WM_KEYUP, synchronously
    void PostKey(int virtualKey);  // the same, posted
    // A mouse message as the system sends it: the point in client pixels
    // (negative past the left or top edge while the mouse is captured), the
    // buttons and keys held in wParam (MK_LBUTTON ...).
    void SendMouse(UINT message, int x, int y, WPARAM keys = 0);
    void PostMouse(UINT message, int x, int y, WPARAM keys = 0);
    // One wheel message: delta in 120ths of a notch, positive away from the user.
    void SendWheel(int delta);

    // Dispatches every message waiting for this thread.
    void Pump();
    // Pumps for about ms milliseconds.
    void PumpFor(unsigned ms);
    // Pumps until condition() is true: true. After timeoutMs, prints
    // "time-out after N ms waiting for: <what>" to stdout and returns false,
    // so the test fails instead of hanging.
    bool PumpUntil(const std::function<bool()>& condition, unsigned timeoutMs = kDefaultWaitMs,
                   const std::string& what = "condition");
    // Pumps until the hook has been handed `message` at least `count` times in
    // all (e.g. WM_LOAD_DONE for a finished load).
    bool PumpUntilMessage(UINT message, int count = 1, unsigned timeoutMs = kDefaultWaitMs);

    // --- Observing ---------------------------------------------------------------
    int MessageCount(UINT message) const;  // times the hook was handed it
    int NonZeroHookResults() const;        // the hook should always return 0
    ServiceCounts Counts() const;
    void ResetCounts();
    // Threads other than the window thread that rendered a picture and still
    // run: after the plug-in has joined its loader, none.
    int LiveRenderers() const;
    std::string Title() const;  // the window text in ANSI code page bytes, read without a message
    SIZE ClientSize() const;
    Bgr ClientPixel(int x, int y) const;  // GetPixel on the client area, x/y from the top left
    Image CaptureClient() const;           // the client area as on the screen
    Image CaptureWindow() const;           // the whole window, frame and menu bar included
    bool SaveClientPng(const std::string& path) const;
    bool SaveWindowPng(const std::string& path) const;

    // --- Dialogs -----------------------------------------------------------------
    // Queues the action for the next modal dialog or message box that appears
    // on this thread (class "#32770"). A dialog with no action queued is
    // recorded as unexpected and cancelled, so a test never hangs on one.
    // The automation runs from a thread timer, i.e. inside the dialog's own
    // modal loop, while the command that opened it is still running.
    void OnDialog(DialogAction action);
    // From now on every dialog or message box whose text (as Dialog::Text)
    // contains `text` is answered with `button` and recorded as expected,
    // before any queued action: for a message that may come at any time.
    void AnswerEvery(const std::string& text, int button);
    // A user's session: the host leaves the dialogs to the user (no
    // automation, nothing cancelled). Set before CreatePluginWindow.
    void LeaveDialogsToTheUser();
    std::vector<DialogRecord> Dialogs() const;
    int PendingDialogActions() const;
    int UnexpectedDialogs() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// --- Helpers for tests ---------------------------------------------------------

// The folder of the running exe, with a trailing backslash.
std::string ExeDirectory();
// ExeDirectory() + name: for the DLL and programs built beside the tests.
std::string BesideExe(const std::string& name);

// Runs a command line as a child process, capturing its stdout and stderr
// together. Returns its exit code; -1 if it could not start; -2 if it ran
// past timeoutMs (it is then killed).
int RunChild(const std::string& commandLine, std::string* output, unsigned timeoutMs = kDefaultWaitMs);

// A message for GetLastError-style codes: "code N: text".
std::string SystemErrorText(DWORD code);

// Text from the plug-in or a dialog (the ANSI code page) as UTF-8, for a
// terminal or a log.
std::string Utf8FromAnsi(const std::string& text);

}  // namespace standin
