#!/usr/bin/env bash
# The Windows legs: cross-builds cbusctl.exe and its tests with MinGW-w64 for 64-bit and for 32-bit
# x86 Windows, and runs them under Wine (the 32-bit ones under Debian's 32-bit Wine, in a 32-bit
# prefix).
# Usage: scripts/test-windows.sh [build-folder]   (default: build/windows; the legs build in its
# subfolders win64 and win32). Both legs always run; exits with 0 only when both passed. On a machine
# that can't run 32-bit x86 programs the 32-bit leg is only built, and a warning says so.
# The tests build GoogleTest for Windows from the sources that Debian's libgtest-dev ships.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")

source "$root/scripts/packages.sh"
install_packages "${windows_test_packages[@]}" || exit 1

# The same Wine environment as the tests have in CTest: a private prefix per leg and no windows,
# crash dialogs or debugger output.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY

run_leg() {  # folder, toolchain file, build type, wineserver, WINEARCH
    local dir=$1 toolchain=$2 build_type=$3 wineserver=$4
    echo "== windows ${dir##*/} ($build_type)"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE="$build_type" -DCBUSCTL_WERROR=ON >/dev/null &&
        cmake --build "$dir" || return 1
    export WINEPREFIX="$dir/wineprefix" WINEARCH=$5
    mkdir -p "$WINEPREFIX"
    # One persistent server for the leg: a server started by a test's own wine process would hold
    # that test's output open for seconds after it ends. A server left running by an interrupted
    # earlier run would make -p fail.
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -p >/dev/null 2>&1
    local status=0
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" || status=$?
    "$wineserver" -k >/dev/null 2>&1 || true
    return "$status"
}

# Whether this machine runs 32-bit x86 Linux programs, which Debian's 32-bit Wine is. Some kernels
# and virtual machines don't (the loader fails with "Exec format error", status 126).
runs_32_bit_programs() {
    /usr/lib/wine/wine --version >/dev/null 2>&1
    [[ $? -ne 126 ]]
}

failed=()
not_run=()
run_leg "$build/win64" toolchain-mingw64.cmake Debug /usr/lib/wine/wineserver64 win64 ||
    failed+=(win64)
# Optimized: without a frame pointer to restore the stack, a call whose convention differs from the
# stand-in DLL's (cdecl against stdcall) breaks the run instead of passing unnoticed.
if runs_32_bit_programs || [[ ${CBUSCTL_REQUIRE_WIN32:-} == 1 ]]; then
    run_leg "$build/win32" toolchain-mingw32.cmake RelWithDebInfo /usr/lib/wine/wineserver32 win32 ||
        failed+=(win32)
else
    # Still built with warnings as errors: the convention checks of the driver are made there.
    echo "== windows win32 (RelWithDebInfo): built only"
    cmake -S "$root" -B "$build/win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCBUSCTL_WERROR=ON >/dev/null &&
        cmake --build "$build/win32" || failed+=(win32)
    not_run+=(win32)
fi
if ((${#not_run[@]})); then
    echo "WARNING: Windows legs built but NOT RUN: ${not_run[*]}: this machine does not run 32-bit" \
        "x86 programs (the 32-bit Wine loader fails with Exec format error); CBUSCTL_REQUIRE_WIN32=1" \
        "makes that a failure"
fi
if ((${#failed[@]})); then
    echo "failed Windows legs: ${failed[*]}"
    exit 1
fi
