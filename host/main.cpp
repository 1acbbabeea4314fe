// The stand-in host program: runs a plug-in DLL in a window as the host editor
// would, over a synthetic project. See kUsage for the command line.
#include "host/command_line.h"
#include "host/standin_host.h"
#include "host_api/commands.h"
#include "host_api/frame_rate.h"
#include "host_api/setting_keys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace standin;

namespace {

const char* PatternName(Pattern pattern) { return pattern == Pattern::Coded ? "coded" : "demo"; }

void PrintSetting(const StandinHost& host, const std::string& plugin, const HookCalls& calls) {
    const FilterTable* table = host.Table();
    std::printf("standin_host: plug-in \"%s\" (%s) from %s\n", table->name ? table->name : "",
                table->information ? table->information : "", plugin.c_str());
    if (calls.x87Precision)
        std::printf("standin_host: calls the plug-in with the x87 unit at %d-bit precision\n", calls.x87Precision);
    if (calls.stackOffset)
        std::printf("standin_host: calls the plug-in with the stack %d bytes off 16\n", calls.stackOffset);
    const Project p = host.GetProject();
    if (!p.open) {
        std::printf("standin_host: no project open\n");
        return;
    }
    const std::string sound = p.audioRate > 0 ? std::to_string(p.channels) + " channels at " +
                                                    std::to_string(p.audioRate) + " Hz"
                                              : std::to_string(p.channels) + " channels x " +
                                                    std::to_string(p.samplesPerFrame) + " samples per frame";
    std::printf("standin_host: project of %d frames, %dx%d at %d/%d fps, %s, render cost %d ms, %s pattern\n",
                p.frameCount, p.width, p.height, p.videoRate, p.videoScale, sound.c_str(), p.renderCostMs,
                PatternName(p.pattern));
}

// Taken from a thread timer, which the plug-in's playback pump dispatches
// while the play command is still running.
struct Snapshot {
    StandinHost* host = nullptr;
    std::string path;
    bool taken = false;
    bool ok = true;
    std::string title;
};
Snapshot g_snapshot;

void CALLBACK TakeSnapshot(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    if (g_snapshot.taken) return;
    g_snapshot.taken = true;
    g_snapshot.title = g_snapshot.host->Title();
    if (!g_snapshot.path.empty()) g_snapshot.ok = g_snapshot.host->SaveWindowPng(g_snapshot.path);
}

// The demo: loads a run through the plug-in's own load command, plays it,
// takes the screenshot halfway through the playback, asks the plug-in's
// information box what it holds, ends the plug-in and prints a summary.
int RunDemo(StandinHost& host, const Options& options) {
    host.PumpFor(200);
    host.SendCommand(CMD_VIEW_640);  // a window large enough to watch
    host.PumpFor(200);

    const DWORD loadStart = GetTickCount();
    host.SendCommand(CMD_LOAD);
    // A hang guard only: a run of thousands of frames loads for minutes in an emulated 32-bit machine.
    constexpr unsigned kLoadGuardMs = 30 * 60 * 1000;
    if (!host.PumpUntilMessage(WM_LOAD_DONE, 1, kLoadGuardMs)) return 1;
    const int loaded = host.MessageCount(WM_LOAD_PROGRESS);
    const DWORD loadMs = GetTickCount() - loadStart;

    std::string information;
    host.OnDialog([&](Dialog& box) {
        information = box.Text();
        box.Press(IDOK);
    });
    host.SendCommand(CMD_INFORMATION);

    const Project project = host.GetProject();
    const double fps = FrameRate{project.videoRate, project.videoScale}.PerSecond();
    g_snapshot.host = &host;
    g_snapshot.path = options.screenshot;
    const UINT halfway = fps > 0 ? static_cast<UINT>(loaded * 500.0 / fps) : 500;
    SetTimer(nullptr, 0, halfway > 0 ? halfway : 1, TakeSnapshot);
    const int titlesBefore = host.MessageCount(WM_SETTEXT);
    const DWORD playStart = GetTickCount();
    host.SendCommand(CMD_PLAY);  // returns when the playback has ended
    const DWORD playMs = GetTickCount() - playStart;
    // Every drawn frame sets the title once; so does the first frame shown at the end.
    const int drawn = host.MessageCount(WM_SETTEXT) - titlesBefore - 1;
    const int dropped = loaded > drawn ? loaded - drawn : 0;
    host.PumpFor(200);
    if (!g_snapshot.taken) TakeSnapshot(nullptr, 0, 0, 0);

    host.SendExit();
    host.Pump();

    std::printf("standin_host: loaded %d frames in %lu ms\n", loaded, static_cast<unsigned long>(loadMs));
    std::string text = Utf8FromAnsi(information);
    for (char& c : text)
        if (c == '\t') c = ' ';
    std::printf("standin_host: the plug-in's information box:\n");
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::printf("  %s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
    std::printf("standin_host: played %d frames at %.3f fps in %lu ms (ideal %.0f ms): %d drawn, %d dropped\n",
                loaded, fps, static_cast<unsigned long>(playMs), fps > 0 ? loaded * 1000.0 / fps : 0.0, drawn,
                dropped);
    std::printf("standin_host: title during playback: %s\n", Utf8FromAnsi(g_snapshot.title).c_str());
    if (!options.screenshot.empty()) {
        if (g_snapshot.ok) std::printf("standin_host: screenshot %s\n", options.screenshot.c_str());
        else std::fprintf(stderr, "standin_host: cannot write the screenshot %s\n", options.screenshot.c_str());
    }
    if (host.NonZeroHookResults() > 0)
        std::printf("standin_host: the hook returned non-zero %d times\n", host.NonZeroHookResults());
    return g_snapshot.ok && loaded > 0 ? 0 : 1;
}

// Until the user closes the window.
int RunInteractive(StandinHost& host) {
    while (!host.CloseRequested()) {
        host.Pump();
        if (!host.CloseRequested()) WaitMessage();
    }
    host.SendExit();
    host.Pump();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const std::string error = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!error.empty()) {
        std::fprintf(stderr, "standin_host: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::printf("%s", kUsage);
        return 0;
    }

    const std::string plugin = options.plugin.empty() ? BesideExe("tavelin.dll") : options.plugin;
    ExitOnFault();
    StandinHost host(options.project);
    if (options.doubleClicks) host.SetClassStyle(CS_DBLCLKS);
    // A user's own session: the dialogs are the user's to answer.
    if (!options.demo) host.LeaveDialogsToTheUser();
    host.SetHookCalls(options.hookCalls);
    host.UseSettingsFile(options.settings.empty() ? BesideExe(SettingsFileName(options)) : options.settings);
    if (!host.Load(plugin)) {
        std::fprintf(stderr, "standin_host: %s\n", host.Error().c_str());
        return 1;
    }
    PrintSetting(host, plugin, options.hookCalls);
    // A first demo caches five seconds of the default project: more than the
    // plug-in's default 4 MiB hold at full quality. (The store's section is
    // the plug-in's name, known once it is loaded.)
    if (options.demo && !host.Setting(setting_keys::kUseMemory)) host.SetSetting(setting_keys::kUseMemory, 64);
    // Without --demo the host waits for the user to close its window: in a
    // display nobody sees (tools/wine-run.sh starts one when there is none)
    // it would wait for ever.
    if (!options.demo && std::getenv("TAVELIN_VIRTUAL_DISPLAY")) {
        std::fprintf(stderr,
                     "standin_host: there is no display to show the window in, so it would wait unseen for ever.\n"
                     "Run it where DISPLAY names a display, or add --demo.\n");
        return 2;
    }
    if (!host.Start()) {
        std::fprintf(stderr, "standin_host: %s\n", host.Error().c_str());
        return 1;
    }
    return options.demo ? RunDemo(host, options) : RunInteractive(host);
}
