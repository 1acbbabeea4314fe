#!/usr/bin/env bash
# Installs everything the build, the demo and the tests need on a Debian 12 machine.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  cmake make g++ libgtest-dev python3
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32  # the product DLLs: no thread library linked in
  wine64 xvfb xauth
  locales fonts-ipafont-gothic
  sox cppcheck
  pulseaudio  # a null sink that plays at the real rate, where there is no sound card
)

"$(cd "$(dirname "$0")" && pwd)/install-missing.sh" setup "${packages[@]}"

# Wine takes its ANSI code page from the locale; the Japanese user interface is tested under code page 932.
# (The list is read whole first: grep -q would stop at the first match and,
# under pipefail, the writer's SIGPIPE would fail the test.)
locales=$(locale -a 2>/dev/null || true)
if ! grep -qix 'ja_JP\.sjis' <<<"$locales"; then
  echo "setup: generating the ja_JP.SJIS locale"
  localedef -f SHIFT_JIS -i ja_JP ja_JP.SJIS 2>/dev/null || test $? -eq 1
fi
