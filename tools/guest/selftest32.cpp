// The guest's own check, not a test of the plug-in: a 32-bit program that
// proves what the project's 32-bit tests rely on (32-bit code, a window on the
// virtual display, code page 932, a DLL beside the program, a sound device),
// and that crashes or hangs on request, so that the suite's verdicts on those
// can be checked too. Built twice: as the program and, with
// SELFTEST32_HELPER, as the DLL it loads from its own folder.
#include <windows.h>
#include <mmsystem.h>
#include <cstdio>
#include <cstring>

#ifdef SELFTEST32_HELPER
extern "C" __attribute__((dllexport)) int selftest32_answer() { return 42; }
#else
static int failed(const char* what) {
  std::printf("selftest32: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--crash") == 0) {
    std::printf("selftest32: writing through a null pointer\n");
    std::fflush(stdout);
    *static_cast<volatile int*>(nullptr) = 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "--hang") == 0) {
    std::printf("selftest32: hanging\n");
    std::fflush(stdout);
    for (;;) Sleep(1000);
  }
  std::printf("selftest32: pointer size %u, code page %u\n", unsigned(sizeof(void*)), GetACP());
  if (sizeof(void*) != 4) return failed("the 32-bit check");
  if (GetACP() != 932) return failed("the code page check");

  HWND window = CreateWindowExW(0, L"STATIC", L"\u30c6\u30b9\u30c8", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                0, 0, 320, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return failed("CreateWindowExW");
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  DestroyWindow(window);

  HMODULE helper = LoadLibraryW(L"selftest32_helper.dll");
  if (!helper) return failed("loading the DLL beside the program");
  auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(helper, "selftest32_answer")));
  if (!answer || answer() != 42) return failed("calling the DLL");

  WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  HWAVEOUT out;
  if (waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return failed("waveOutOpen");
  waveOutClose(out);

  std::printf("selftest32: ok\n");
  return 0;
}
#endif
