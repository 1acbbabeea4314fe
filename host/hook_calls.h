// How the stand-in host calls the plug-in's hook, as hosts built by other
// compilers do. Only a 32-bit host can differ in either: on 64-bit Windows no
// double goes through the x87 unit and the stack is always aligned to 16
// bytes. Pure: no windows.h.
#pragma once

namespace standin {

struct HookCalls {
    int x87Precision = 0;  // 0: as the thread has it; 24, 53 or 64: the x87 unit's precision during each call
    int stackOffset = 0;   // 0, 4, 8 or 12: the stack pointer that many bytes off 16 at each call
};

}  // namespace standin
