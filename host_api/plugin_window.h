// The plug-in window as the host and the plug-in both know it: the style the
// host creates it with, and the messages it gets besides the system's.
#pragma once

#include <cstdint>

// Visible, clip siblings, caption, system menu, sizing frame; and a tool
// window with an edge. The plug-in converts client sizes to window sizes
// with these, not with the window's own.
inline constexpr uint32_t kPluginWindowStyle = 0x14CC0000;
inline constexpr uint32_t kPluginWindowExStyle = 0x180;

// From the host.
inline constexpr unsigned HostMsgFileClose = 0x466;      // the project was closed
inline constexpr unsigned HostMsgInit = 0x467;           // the plug-in window was created
inline constexpr unsigned HostMsgExit = 0x468;           // the plug-in is about to be unloaded
inline constexpr unsigned HostMsgWindowChanged = 0x46E;  // the window's display state changed

// From the plug-in's loader thread, posted to the plug-in window.
inline constexpr unsigned WM_LOAD_DONE = 0x400;      // wParam: frames loaded
inline constexpr unsigned WM_LOAD_PROGRESS = 0x401;  // wParam: the project frame stored, lParam: its slot
