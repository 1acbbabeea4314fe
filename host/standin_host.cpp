// The stand-in host itself: its life, the plug-in it loads, the project it
// serves, the settings it keeps and what a test can observe. The services,
// the window, the dialogs, the capture and the child processes have files of
// their own.
#include "host/host_state.h"

#include <algorithm>

namespace standin {

StandinHost::StandinHost() : StandinHost(Project{}) {}

// The State's own address is the edit handle (see Edit), so registering it lets each service find
// this host from the handle the plug-in passes back.
StandinHost::StandinHost(const Project& project) : state_(std::make_unique<State>()) {
    state_->project = project;
    FillServices(state_->services);
    RegisterHost(state_.get());
}

StandinHost::~StandinHost() {
    State& s = *state_;
    OpenGate();  // a loader held there would keep the exit below waiting for ever
    // Exit goes only to a plug-in that got init and still has its window.
    if (s.initSent && !s.exitSent && s.window) SendExit();
    if (s.dialogTimer) KillTimer(nullptr, s.dialogTimer);
    if (s.window) {
        // A menu still attached to the window is destroyed along with it; otherwise the
        // placeholder is destroyed here, so it is freed either way.
        const bool placeholderAttached = GetMenu(s.window) == s.placeholderMenu;
        DestroyWindow(s.window);
        if (!placeholderAttached && s.placeholderMenu) DestroyMenu(s.placeholderMenu);
        // Handles the messages the destruction left queued, before the plug-in is freed.
        Pump();
    } else if (s.placeholderMenu) {
        DestroyMenu(s.placeholderMenu);
    }
    if (s.table) {
        // Clears the table's pointers into this host, which are invalid once it is gone.
        s.table->services = nullptr;
        s.table->window = nullptr;
        s.table->instance = nullptr;
    }
    // Unregistered before the module is freed, so from here on no service call resolves to this
    // state.
    UnregisterHost(state_.get());
    if (s.module) FreeLibrary(s.module);
    CloseHandle(s.gateOpen);
    for (const auto& renderer : s.renderers) CloseHandle(renderer.second);
}

// Allows one plug-in per host. Every failure sets Error() and frees the module it loaded, and
// success clears the error.
bool StandinHost::Load(const std::string& dllPath) {
    State& s = *state_;
    if (s.table) {
        s.error = "a plug-in is already loaded";
        return false;
    }
    HMODULE module = LoadLibraryA(dllPath.c_str());
    if (!module) {
        s.error = "cannot load the plug-in \"" + dllPath + "\": " + SystemErrorText(GetLastError());
        return false;
    }
    auto entry = reinterpret_cast<GetFilterTableFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
    if (!entry) {
        s.error = "\"" + dllPath + "\" is not a plug-in: it has no export GetFilterTable";
        FreeLibrary(module);
        return false;
    }
    FilterTable* table = entry();
    if (!table) {
        s.error = "\"" + dllPath + "\": GetFilterTable returned no record";
        FreeLibrary(module);
        return false;
    }
    s.module = module;
    s.table = table;
    s.error.clear();
    return true;
}

// Uses a table that is already in memory; with no module set, the destructor frees no library.
void StandinHost::Attach(FilterTable* table) {
    state_->table = table;
    state_->module = nullptr;
}

const std::string& StandinHost::Error() const { return state_->error; }
FilterTable* StandinHost::Table() const { return state_->table; }
HMODULE StandinHost::Module() const { return state_->module; }
EditHandle StandinHost::Edit() const { return state_.get(); }
const HostServices* StandinHost::Services() const { return &state_->services; }

Project StandinHost::GetProject() const {
    std::lock_guard<std::mutex> guard(state_->projectLock);
    return state_->project;
}

void StandinHost::SetProject(const Project& project) {
    std::lock_guard<std::mutex> guard(state_->projectLock);
    state_->project = project;
}

// change runs under projectLock, which is not recursive, so it must not call host methods that
// take that lock, such as GetProject.
void StandinHost::UpdateProject(const std::function<void(Project&)>& change) {
    std::lock_guard<std::mutex> guard(state_->projectLock);
    change(state_->project);
}

// Unlike SetProject, this always leaves the project open, whatever project.open says.
void StandinHost::OpenProject(const Project& project) {
    std::lock_guard<std::mutex> guard(state_->projectLock);
    state_->project = project;
    state_->project.open = true;
}

void StandinHost::CloseProject() {
    // The editor tells the plug-in first, while the project can still be read.
    SendFileClose();
    UpdateProject([](Project& p) { p.open = false; });
}

// The plug-in hears of the close while the old project is still readable, and the new one is then
// open.
void StandinHost::ReplaceProject(const Project& project) {
    CloseProject();
    OpenProject(project);
}

void StandinHost::SetCursor(int frame) {
    UpdateProject([frame](Project& p) { p.cursor = frame; });
}

void StandinHost::SetSelection(int start, int end) {
    UpdateProject([start, end](Project& p) {
        p.hasSelection = true;
        p.selectionStart = start;
        p.selectionEnd = end;
    });
}

void StandinHost::ClearSelection() {
    UpdateProject([](Project& p) { p.hasSelection = false; });
}

void StandinHost::SetHookCalls(const HookCalls& calls) { state_->hookCalls = calls; }

// A count of 0 or less turns pumping off. Pumping only happens on the window thread while a hook
// call is running.
void StandinHost::PumpInServices(int messages) { state_->servicePump = messages; }

void StandinHost::SetRenderHook(std::function<void(int frame)> hook) {
    std::lock_guard<std::mutex> guard(state_->projectLock);
    state_->renderHook = std::move(hook);
}

// Pictures at this frame or later then wait in the render service until OpenGate runs, the gate
// moves past them, or release returns true. The event is reset under the same lock the service
// reads gateFrame under.
void StandinHost::HoldPicturesFrom(int frame, std::function<bool()> release) {
    std::lock_guard<std::mutex> guard(state_->projectLock);
    state_->gateFrame = frame;
    state_->gateRelease = std::move(release);
    ResetEvent(state_->gateOpen);
}

void StandinHost::OpenGate() {
    {
        std::lock_guard<std::mutex> guard(state_->projectLock);
        // No frame a project serves reaches INT_MAX, so no later render is held, and the event
        // then frees those already waiting.
        state_->gateFrame = INT_MAX;
    }
    SetEvent(state_->gateOpen);
}

bool StandinHost::HeldAtGate() const {
    // A render at an earlier frame, whose gate has just moved on, is not held.
    std::lock_guard<std::mutex> guard(state_->projectLock);
    return state_->heldAtGate.load() > 0 && state_->heldFrame.load() >= state_->gateFrame;
}

bool StandinHost::PumpUntilHeld(unsigned timeoutMs) {
    int frame;
    {
        std::lock_guard<std::mutex> guard(state_->projectLock);
        // Read only to name the frame in the timeout message.
        frame = state_->gateFrame;
    }
    if (!PumpUntil([this] { return HeldAtGate(); }, timeoutMs,
                   "the loader to wait at the gate before frame " + std::to_string(frame)))
        return false;
    // The loader may reach the gate between the pump and the check, with its
    // progress for the frames before still queued: hand those over too.
    Pump();
    return true;
}

// Profile calls look up a bare file name in the Windows folder, so the path is made full. When the
// result does not fit or the call fails, the path is kept as given.
void StandinHost::UseSettingsFile(const std::string& path, const std::string& section) {
    char full[MAX_PATH * 2] = {};
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    std::lock_guard<std::mutex> guard(state_->settingsLock);
    state_->iniPath = length > 0 && length < sizeof full ? std::string(full) : path;
    state_->iniSection = section;
}

void StandinHost::UseSettingsMemory() {
    std::lock_guard<std::mutex> guard(state_->settingsLock);
    // An empty path selects the in-memory map, which keeps whatever it held before.
    state_->iniPath.clear();
}

void StandinHost::SetSetting(const std::string& key, int value) {
    std::lock_guard<std::mutex> guard(state_->settingsLock);
    // Writes without adding to the save log, which holds only the plug-in's calls.
    WriteSetting(*state_, key, value);
}

std::optional<int> StandinHost::Setting(const std::string& key) const {
    std::lock_guard<std::mutex> guard(state_->settingsLock);
    return ReadSetting(*state_, key);
}

std::vector<SettingWrite> StandinHost::SettingSaves() const {
    std::lock_guard<std::mutex> guard(state_->settingsLock);
    return state_->saves;
}

std::vector<std::string> StandinHost::SettingLoads() const {
    std::lock_guard<std::mutex> guard(state_->settingsLock);
    return state_->loads;
}

void StandinHost::ClearSettingLog() {
    std::lock_guard<std::mutex> guard(state_->settingsLock);
    state_->saves.clear();
    state_->loads.clear();
}

int StandinHost::MessageCount(UINT message) const {
    auto it = state_->messageCounts.find(message);
    return it == state_->messageCounts.end() ? 0 : it->second;
}

int StandinHost::NonZeroHookResults() const { return state_->nonZeroHookResults; }

// Each counter is read on its own, so while services run the snapshot need not be consistent
// across fields.
ServiceCounts StandinHost::Counts() const {
    const State& s = *state_;
    ServiceCounts c;
    c.isEditing = s.isEditing;
    c.currentFrame = s.currentFrame;
    c.frameCount = s.frameCount;
    c.sourceInfo = s.sourceInfo;
    c.pixelCalls = s.pixelCalls;
    c.pixelRenders = s.pixelRenders;
    c.audioCalls = s.audioCalls;
    c.audioRenders = s.audioRenders;
    c.selection = s.selection;
    c.loadSetting = s.loadSetting;
    c.saveSetting = s.saveSetting;
    c.offThreadCalls = s.offThreadCalls;
    c.lastRenderedFrame = s.lastRenderedFrame;
    c.loadersAtOnce = s.loadersAtOnce;
    return c;
}

// Counts the threads that rendered and still run. Ended ones stay in the list until the next
// off-thread render removes them.
int StandinHost::LiveRenderers() const {
    State& s = *state_;
    std::lock_guard<std::mutex> guard(s.renderersLock);
    int live = 0;
    for (const auto& renderer : s.renderers)
        if (WaitForSingleObject(renderer.second, 0) == WAIT_TIMEOUT) ++live;
    return live;
}

void StandinHost::ResetCounts() {
    State& s = *state_;
    for (std::atomic<int>* counter :
         {&s.isEditing, &s.currentFrame, &s.frameCount, &s.sourceInfo, &s.pixelCalls, &s.pixelRenders, &s.audioCalls,
          &s.audioRenders, &s.selection, &s.loadSetting, &s.saveSetting, &s.offThreadCalls, &s.loadersAtOnce})
        *counter = 0;
    // -1 stands for no picture rendered since the reset.
    s.lastRenderedFrame = -1;
}

std::string StandinHost::Title() const {
    if (!state_->window) return std::string();
    // As the default procedure keeps it, with no WM_GETTEXT through the hook:
    // looking must not hand the plug-in a message (whose host call may then
    // handle queued ones, PumpInServices).
    char text[1024] = {};
    // A title longer than the buffer comes back cut to 1023 characters.
    DefWindowProcA(state_->window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

SIZE StandinHost::ClientSize() const {
    RECT client{};
    if (state_->window) GetClientRect(state_->window, &client);
    // The client rectangle starts at 0,0, so right and bottom give the size; without a window both
    // are 0.
    return SIZE{client.right, client.bottom};
}

}  // namespace standin
