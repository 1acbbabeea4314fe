// What the parts of the stand-in host share: the state behind a StandinHost,
// the registry of live hosts through which the services find theirs, and the
// few helpers more than one part uses. Internal to host/.
#pragma once

#include "host/standin_host.h"

#include <atomic>
#include <climits>
#include <deque>
#include <mutex>

namespace standin {

struct StandinHost::State {
    // The plug-in.
    HMODULE module = nullptr;
    FilterTable* table = nullptr;
    std::string error;
    HostServices services{};

    // The window, on the thread that made the host.
    DWORD windowThread = GetCurrentThreadId();
    HWND window = nullptr;
    bool windowWritten = false;
    HMENU placeholderMenu = nullptr;
    bool initSent = false;
    bool exitSent = false;
    bool closeRequested = false;
    int quits = 0;  // WM_QUIT messages Pump took, as the host's own loop
    int lastQuitCode = 0;
    std::map<UINT, int> messageCounts;
    int nonZeroHookResults = 0;
    HookCalls hookCalls;
    int hookDepth = 0;  // calls of the hook under way on the window thread

    // Services that handle queued messages (PumpInServices), on the window
    // thread only: how many each handles, and how many such handlings are
    // under way (a service called inside one handles none past the bound).
    int servicePump = 0;
    int servicePumpDepth = 0;

    // The project, shared with the plug-in's loader thread.
    mutable std::mutex projectLock;
    Project project;
    std::function<void(int)> renderHook;

    // The gate that holds the loader (HoldPicturesFrom): a picture of a frame
    // at or past gateFrame waits before it is rendered until gateOpen is set
    // or gateRelease() is true. gateFrame and gateRelease under projectLock.
    int gateFrame = INT_MAX;
    std::function<bool()> gateRelease;
    HANDLE gateOpen = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    std::atomic<int> heldAtGate{0};
    std::atomic<int> heldFrame{-1};  // the frame whose render waits there

    // Threads that rendered a picture (the plug-in's loaders), with a handle
    // that tells whether each still runs; and renders made while another of
    // them still ran.
    std::mutex renderersLock;
    std::vector<std::pair<DWORD, HANDLE>> renderers;
    std::atomic<int> loadersAtOnce{0};

    // Counters, bumped from any thread.
    std::atomic<int> isEditing{0}, currentFrame{0}, frameCount{0}, sourceInfo{0}, pixelCalls{0}, pixelRenders{0},
        audioCalls{0}, audioRenders{0}, selection{0}, loadSetting{0}, saveSetting{0}, offThreadCalls{0},
        lastRenderedFrame{-1};

    // Settings.
    mutable std::mutex settingsLock;
    std::string iniPath;  // empty: in memory
    std::string iniSection;
    std::map<std::string, int> memorySettings;
    std::vector<SettingWrite> saves;
    std::vector<std::string> loads;

    UINT classStyle = 0;      // besides the host's own, for the window's class
    bool classBrush = true;   // the class erases with the button face

    // Dialog automation.
    bool automateDialogs = true;
    std::vector<std::pair<std::string, int>> standingAnswers;  // text, button
    UINT_PTR dialogTimer = 0;
    std::deque<DialogAction> dialogActions;
    std::vector<DialogRecord> dialogs;
    bool inDialogTimer = false;

    void Count(std::atomic<int>& counter) {
        ++counter;
        if (GetCurrentThreadId() != windowThread) ++offThreadCalls;
    }
    std::string Section() const {
        if (!iniSection.empty()) return iniSection;
        if (table && table->name) return table->name;
        return "Plugin";
    }
};

using State = StandinHost::State;

// --- Live hosts (services.cpp) -----------------------------------------------------
// Every live host, so that a service can tell a real EditHandle or record from
// a stray one and answer "nothing" to it instead of crashing.
void RegisterHost(State* state);
void UnregisterHost(State* state);
State* HostOfEdit(const void* edit);
State* HostOfTable(const FilterTable* table);
// The host on this thread whose dialog timer this is.
State* HostOfDialogTimer(UINT_PTR timer);

// --- Services and the settings store (services.cpp) -------------------------------
void FillServices(HostServices& services);
std::optional<int> ReadSetting(const State& s, const std::string& key);
bool WriteSetting(State& s, const std::string& key, int value);

// --- The window (window.cpp) -------------------------------------------------------
std::string WindowText(HWND hwnd);

// --- Dialog automation (dialogs.cpp) ------------------------------------------------
// A thread timer of the host's window thread: answers the modal dialogs that
// have appeared since its last run.
void CALLBACK DialogTimerProc(HWND, UINT, UINT_PTR timer, DWORD);

}  // namespace standin
