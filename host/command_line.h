// The stand-in host program's command line. Pure: no windows.h.
#pragma once

#include "host/hook_calls.h"
#include "host/project.h"

#include <string>
#include <vector>

namespace standin {

struct Options {
    std::string plugin;  // the plug-in DLL; empty: tavelin.dll beside the program
    Project project;     // the synthetic project (the program defaults to the demo pattern)
    std::string settings;    // INI file of the settings store; empty: SettingsFileName() beside the program
    std::string screenshot;  // PNG of the window, taken during the demo
    HookCalls hookCalls;     // how the hook is called (32-bit only)
    bool demo = false;       // run the demo flow and exit, instead of waiting for the user to close the window
    bool doubleClicks = false;  // the window's class has CS_DBLCLKS
    bool help = false;
};

// Fills options from the arguments (without the program name). Returns an
// empty string on success, else what is wrong.
std::string ParseCommandLine(const std::vector<std::string>& arguments, Options& options);

// The settings file beside the program when none is given: the demo keeps
// its own, so that a user's own session starts as a new user's would.
const char* SettingsFileName(const Options& options);

extern const char kUsage[];

}  // namespace standin
