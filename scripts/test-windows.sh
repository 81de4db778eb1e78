#!/usr/bin/env bash
# The Windows leg: cross-builds cbusctl.exe and its tests with MinGW-w64 and runs them under Wine.
# Usage: scripts/test-windows.sh [build-folder]   (default: build/windows). Exits with ctest's status.
# The tests build GoogleTest for Windows from the sources that Debian's libgtest-dev ships.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")

source "$root/scripts/packages.sh"
install_packages cmake ninja-build libgtest-dev g++-mingw-w64-x86-64-posix wine64

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DCBUSCTL_WERROR=ON
cmake --build "$build"

# The same Wine environment as the tests have in CTest: a private prefix and no windows, crash
# dialogs or debugger output.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
# One persistent server for the whole run: a server started by a test's own wine process would
# hold that test's output open for seconds after it ends.
# A server left running by an interrupted earlier run would make -p fail.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -p >/dev/null 2>&1
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)") || status=$?
exit "$status"
