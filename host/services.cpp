// The stand-in host's nine services over its synthetic project, and the
// settings store behind the last two. Every service may be called from any
// thread (the plug-in's loader calls three of them from its own).
#include "host/host_state.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace standin {

namespace {

std::mutex g_hostsLock;
std::vector<State*> g_hosts;

}  // namespace

void RegisterHost(State* state) {
    std::lock_guard<std::mutex> guard(g_hostsLock);
    g_hosts.push_back(state);
}

void UnregisterHost(State* state) {
    std::lock_guard<std::mutex> guard(g_hostsLock);
    g_hosts.erase(std::remove(g_hosts.begin(), g_hosts.end(), state), g_hosts.end());
}

State* HostOfEdit(const void* edit) {
    std::lock_guard<std::mutex> guard(g_hostsLock);
    for (State* s : g_hosts)
        if (s == edit) return s;
    return nullptr;
}

State* HostOfTable(const FilterTable* table) {
    std::lock_guard<std::mutex> guard(g_hostsLock);
    for (State* s : g_hosts)
        if (s->table && s->table == table) return s;
    return nullptr;
}

State* HostOfDialogTimer(UINT_PTR timer) {
    std::lock_guard<std::mutex> guard(g_hostsLock);
    for (State* h : g_hosts)
        if (h->dialogTimer == timer && h->windowThread == GetCurrentThreadId()) return h;
    return nullptr;
}

namespace {

// How deep handlings of queued messages inside services may nest.
constexpr int kServicePumpDepth = 2;

// An editor that keeps its interface alive during long work handles the
// window thread's queued messages inside its services: the plug-in's own
// window messages may then reach its hook inside any service it calls there.
void PumpInService(State& s) {
    if (GetCurrentThreadId() != s.windowThread) return;  // never on the plug-in's loader
    if (s.servicePump <= 0 || s.hookDepth == 0 || s.servicePumpDepth >= kServicePumpDepth) return;
    ++s.servicePumpDepth;
    MSG message;
    for (int handled = 0; handled < s.servicePump && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++handled) {
        if (message.message == WM_QUIT) {
            // Not this loop's to take: back for the host's own loop.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    --s.servicePumpDepth;
}

// A thread renders a picture: two loaders at once when another thread that
// rendered still runs. The window thread's own renders (a copy of the frame
// shown) are no loader's.
void NoteRenderer(State& s) {
    const DWORD self = GetCurrentThreadId();
    if (self == s.windowThread) return;
    std::lock_guard<std::mutex> guard(s.renderersLock);
    bool known = false, another = false;
    for (auto it = s.renderers.begin(); it != s.renderers.end();) {
        if (WaitForSingleObject(it->second, 0) != WAIT_TIMEOUT) {  // ended (its id may be reused)
            CloseHandle(it->second);
            it = s.renderers.erase(it);
            continue;
        }
        (it->first == self ? known : another) = true;
        ++it;
    }
    if (another) ++s.loadersAtOnce;
    if (!known)
        if (HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, self)) s.renderers.emplace_back(self, thread);
}

// The host of a service's handle, its call counted; first it handles queued
// messages, where PumpInServices asks for it.
State* Serve(EditHandle edit, std::atomic<int> State::*counter) {
    State* s = HostOfEdit(edit);
    if (!s) return nullptr;
    s->Count(s->*counter);
    PumpInService(*s);
    return s;
}

int TAVELIN_CDECL ServiceIsEditing(EditHandle edit) {
    State* s = Serve(edit, &State::isEditing);
    if (!s) return 0;
    std::lock_guard<std::mutex> guard(s->projectLock);
    return s->project.open ? s->project.editingValue : 0;
}

int TAVELIN_CDECL ServiceGetCurrentFrame(EditHandle edit) {
    State* s = Serve(edit, &State::currentFrame);
    if (!s) return 0;
    std::lock_guard<std::mutex> guard(s->projectLock);
    return s->project.open ? s->project.cursor : 0;
}

int TAVELIN_CDECL ServiceGetFrameCount(EditHandle edit) {
    State* s = Serve(edit, &State::frameCount);
    if (!s) return 0;
    std::lock_guard<std::mutex> guard(s->projectLock);
    return s->project.open ? s->project.frameCount : 0;
}

int TAVELIN_CDECL ServiceGetSourceInfo(EditHandle edit, SourceInfo* info) {
    if (!info) return 0;
    State* s = Serve(edit, &State::sourceInfo);
    if (!s) return 0;
    std::lock_guard<std::mutex> guard(s->projectLock);
    if (!s->project.open) return 0;
    std::memset(info, 0, sizeof *info);
    info->videoRate = s->project.videoRate;
    info->videoScale = s->project.videoScale;
    info->audioChannels = s->project.channels;
    return 1;
}

// The loader waits here, with the picture of `frame`, until the test opens
// the gate or moves it past the frame, or until release() (polled every
// millisecond) says that the plug-in is ending its loader and waits for it.
void WaitAtGate(State& s, int frame, const std::function<bool()>& release) {
    s.heldFrame = frame;
    ++s.heldAtGate;
    while (WaitForSingleObject(s.gateOpen, 1) == WAIT_TIMEOUT) {
        if (release && release()) break;
        std::lock_guard<std::mutex> guard(s.projectLock);
        if (frame < s.gateFrame) break;
    }
    --s.heldAtGate;
}

int TAVELIN_CDECL ServiceGetFilteredPixels(EditHandle edit, int frame, void* pixels, int* width, int* height) {
    State* s = Serve(edit, &State::pixelCalls);
    if (!s) return 0;
    Pattern pattern;
    int w, h, cost, lap;
    std::function<void(int)> hook;
    std::function<bool()> release;
    bool gated = false;
    {
        std::lock_guard<std::mutex> guard(s->projectLock);
        const Project& p = s->project;
        if (!p.open || frame < 0 || frame >= p.frameCount) return 0;
        std::tie(w, h) = p.SizeOf(frame);
        pattern = p.pattern;
        cost = p.renderCostMs;
        lap = p.framesPerLap;
        if (pixels) hook = s->renderHook;
        gated = pixels && frame >= s->gateFrame;
        if (gated) release = s->gateRelease;
    }
    if (width) *width = w;
    if (height) *height = h;
    if (pixels && w > 0 && h > 0) {
        if (cost > 0) Sleep(static_cast<DWORD>(cost));
        if (gated) WaitAtGate(*s, frame, release);
        if (hook) hook(frame);
        NoteRenderer(*s);
        RenderPixels(pattern, frame, w, h, lap, static_cast<uint8_t*>(pixels));
        s->Count(s->pixelRenders);
        s->lastRenderedFrame = frame;
    }
    return 1;
}

int TAVELIN_CDECL ServiceGetFilteredAudio(EditHandle edit, int frame, short* samples) {
    State* s = Serve(edit, &State::audioCalls);
    if (!s) return 0;
    Pattern pattern;
    int count, channels;
    int64_t first;
    double rate;
    bool placed;
    {
        std::lock_guard<std::mutex> guard(s->projectLock);
        const Project& p = s->project;
        if (!p.open || frame < 0 || frame >= p.frameCount) return 0;
        count = p.SamplesOf(frame);
        pattern = p.pattern;
        channels = p.channels;
        first = p.FirstSampleOf(frame);
        rate = p.SampleRate();
        placed = p.audioRate > 0;
    }
    if (samples && count > 0 && channels > 0) {
        RenderSamples(pattern, frame, first, count, channels, rate, placed, samples);
        s->Count(s->audioRenders);
    }
    return count;
}

int TAVELIN_CDECL ServiceGetSelection(EditHandle edit, int* start, int* end) {
    State* s = Serve(edit, &State::selection);
    if (!s) return 0;
    std::lock_guard<std::mutex> guard(s->projectLock);
    if (!s->project.open || !s->project.hasSelection) return 0;
    if (start) *start = s->project.selectionStart;
    if (end) *end = s->project.selectionEnd;
    return 1;
}

// Whole-string decimal integer in int range; anything else is not a stored value.
std::optional<int> ParseInt(const char* text) {
    if (!text || !*text) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (errno != 0 || !end || *end != '\0' || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<int> ReadSetting(const State& s, const std::string& key) {
    if (s.iniPath.empty()) {
        auto it = s.memorySettings.find(key);
        if (it == s.memorySettings.end()) return std::nullopt;
        return it->second;
    }
    char buffer[64] = {};
    GetPrivateProfileStringA(s.Section().c_str(), key.c_str(), "", buffer, sizeof buffer, s.iniPath.c_str());
    return ParseInt(buffer);
}

bool WriteSetting(State& s, const std::string& key, int value) {
    if (s.iniPath.empty()) {
        s.memorySettings[key] = value;
        return true;
    }
    return WritePrivateProfileStringA(s.Section().c_str(), key.c_str(), std::to_string(value).c_str(),
                                      s.iniPath.c_str()) != 0;
}

namespace {

int TAVELIN_CDECL ServiceLoadSettingInt(FilterTable* table, const char* key, int defaultValue) {
    State* s = HostOfTable(table);
    if (!s || !key) return defaultValue;
    s->Count(s->loadSetting);
    PumpInService(*s);
    std::lock_guard<std::mutex> guard(s->settingsLock);
    s->loads.push_back(key);
    return ReadSetting(*s, key).value_or(defaultValue);
}

int TAVELIN_CDECL ServiceSaveSettingInt(FilterTable* table, const char* key, int value) {
    State* s = HostOfTable(table);
    if (!s || !key) return 0;
    s->Count(s->saveSetting);
    PumpInService(*s);
    std::lock_guard<std::mutex> guard(s->settingsLock);
    s->saves.push_back({key, value});
    return WriteSetting(*s, key, value) ? 1 : 0;
}

}  // namespace

void FillServices(HostServices& services) {
    services.IsEditing = ServiceIsEditing;
    services.GetCurrentFrame = ServiceGetCurrentFrame;
    services.GetFrameCount = ServiceGetFrameCount;
    services.GetSourceInfo = ServiceGetSourceInfo;
    services.GetFilteredPixels = ServiceGetFilteredPixels;
    services.GetFilteredAudio = ServiceGetFilteredAudio;
    services.GetSelection = ServiceGetSelection;
    services.LoadSettingInt = ServiceLoadSettingInt;
    services.SaveSettingInt = ServiceSaveSettingInt;
}

}  // namespace standin
